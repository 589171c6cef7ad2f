// Runs the built VigilonService program for a test: writes its settings file, starts it on a
// free port and waits until it listens; stops it with SIGTERM at the end.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

#ifdef VIGILON_BINARY_DIR
inline QString VigilonServiceProgram() {
    return QStringLiteral(VIGILON_BINARY_DIR "/service/VigilonService");
}
#endif

struct TestServiceSettings {
    bool UseSSL = false;
    QString Login = QStringLiteral("monitor");
    QString Password = QStringLiteral("s3cret:pass");
    // Lines added to the end of the settings file (other sections).
    QString ExtraText;
};

class TestVigilonService {
public:
    // Writes HarrowfieldVigilon.ini into a folder of its own (with the shared test certificate
    // for HTTPS) and starts the program with --config, --port 0 and AArguments. Wait with
    // WaitUntilListening() or WaitForLog().
    TestVigilonService(const QString& AProgram, const TestServiceSettings& ASettings,
                       const QStringList& AArguments = {});
    // Starts the program with exactly these arguments, in the given working folder.
    TestVigilonService(const QString& AProgram, const QStringList& AArguments,
                       const QString& AWorkingFolder);
    ~TestVigilonService();
    TestVigilonService(const TestVigilonService&) = delete;
    TestVigilonService& operator=(const TestVigilonService&) = delete;

    // Waits for the "Listening on port N" line; false when the program ended or timed out.
    bool WaitUntilListening(int ATimeoutMs = 15000);
    // Waits until the log holds AText (ACount times); false when the program ended first or
    // the time ran out. A request's line is written after its answer, so a client may see
    // the answer first.
    bool WaitForLog(const QString& AText, int ATimeoutMs = 15000, qsizetype ACount = 1);
    // Waits for the program to end; its exit code, or -1 when it crashed or did not end.
    int WaitForExit(int ATimeoutMs = 15000);
    // Sends the signal and waits for the end (see WaitForExit).
    int Stop(int ASignal = 15 /* SIGTERM */);

    int Port() const { return FPort; }
    // "http://127.0.0.1:<port>" or "https://...".
    QString BaseURL() const;
    // Everything the program wrote so far (stdout and stderr).
    QString Log();
    QString Folder() const { return FFolder.path(); }
    QString SettingsFile() const;

private:
    void ReadOutput();

    QTemporaryDir FFolder;
    QProcess FProcess;
    QString FOutput;
    bool FSecure = false;
    int FPort = 0;
};
