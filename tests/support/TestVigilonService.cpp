/*
 * Drives the service program as a child process for end-to-end tests. The settings constructor
 * writes an INI file with a Remote section into a temporary folder. It then starts the program
 * with --port 0 so the program picks its own port, which WaitUntilListening reads from the merged
 * stdout and stderr. ReadOutput gathers all output into FOutput and is called by every wait before
 * it checks. Stop sends a signal and waits, and the destructor falls back to kill when that wait
 * fails.
 */
#include "support/TestVigilonService.h"

#include "support/TestHttpServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <csignal>
#include <stdexcept>

TestVigilonService::TestVigilonService(const QString& AProgram,
                                       const TestServiceSettings& ASettings,
                                       const QStringList& AArguments)
    : FSecure(ASettings.UseSSL) {
    // Example: default settings give a Remote section with UseSSL=False and no certificate keys.
    // ExtraText comes after these keys, so it can add further sections.
    QString text = QStringLiteral("[Remote]\nEnabled=True\nLogin=%1\nPassword=%2\nUseSSL=%3\n")
                       .arg(ASettings.Login, ASettings.Password,
                            ASettings.UseSSL ? QStringLiteral("True") : QStringLiteral("False"));
    if (ASettings.UseSSL) {
        const TestCertificate& certificate = TestCertificate::Shared();
        text += QStringLiteral("CertFile=%1\nKeyFile=%2\n")
                    .arg(certificate.CertificateFile(), certificate.KeyFile());
    }
    text += ASettings.ExtraText;
    QFile file(SettingsFile());
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0)
        throw std::runtime_error("cannot write the service settings file");
    file.close();

    FProcess.setProcessChannelMode(QProcess::MergedChannels);
    FProcess.setWorkingDirectory(FFolder.path());
    FProcess.start(AProgram, QStringList{QStringLiteral("--config"), SettingsFile(),
                                         QStringLiteral("--port"), QStringLiteral("0")} +
                                 AArguments);
}

// FSecure stays false, and FPort stays 0 until WaitUntilListening finds a port line.
TestVigilonService::TestVigilonService(const QString& AProgram, const QStringList& AArguments,
                                       const QString& AWorkingFolder) {
    FProcess.setProcessChannelMode(QProcess::MergedChannels);
    FProcess.setWorkingDirectory(AWorkingFolder);
    FProcess.start(AProgram, AArguments);
}

TestVigilonService::~TestVigilonService() {
    // Stop returns -1 when the process crashed or did not end within its wait. kill then ends a
    // process that ignored the signal.
    if (FProcess.state() != QProcess::NotRunning && Stop() == -1) {
        FProcess.kill();
        FProcess.waitForFinished(5000);
    }
}

QString TestVigilonService::SettingsFile() const {
    return FFolder.filePath(QStringLiteral("HarrowfieldVigilon.ini"));
}

void TestVigilonService::ReadOutput() {
    FOutput += QString::fromUtf8(FProcess.readAll());
}

QString TestVigilonService::Log() {
    ReadOutput();
    return FOutput;
}

bool TestVigilonService::WaitForLog(const QString& AText, int ATimeoutMs, qsizetype ACount) {
    const QDeadlineTimer deadline(ATimeoutMs);
    for (;;) {
        ReadOutput();
        if (FOutput.count(AText) >= ACount)
            return true;
        if (FProcess.state() == QProcess::NotRunning || deadline.hasExpired())
            return false;
        // A timeout of -1 gives a deadline that never expires, and remainingTime then returns -1.
        // The clamp turns that into repeated 1 ms waits, so the process state is still checked on
        // each pass.
        FProcess.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1)));
    }
}

bool TestVigilonService::WaitUntilListening(int ATimeoutMs) {
    if (!WaitForLog(QStringLiteral("Listening on port "), ATimeoutMs))
        return false;
    static const QRegularExpression listening(QStringLiteral("Listening on port (\\d+)"));
    // The first match in the log gives the port. If no digits follow the text, the result is 0 and
    // the method returns false.
    FPort = listening.match(FOutput).captured(1).toInt();
    return FPort > 0;
}

int TestVigilonService::WaitForExit(int ATimeoutMs) {
    const bool ended =
        FProcess.state() == QProcess::NotRunning || FProcess.waitForFinished(ATimeoutMs);
    ReadOutput();
    if (!ended || FProcess.exitStatus() != QProcess::NormalExit)
        return -1;
    return FProcess.exitCode();
}

int TestVigilonService::Stop(int ASignal) {
    if (FProcess.state() != QProcess::NotRunning)
        ::kill(pid_t(FProcess.processId()), ASignal);
    return WaitForExit();
}

QString TestVigilonService::BaseURL() const {
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(FSecure ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(FPort);
}
