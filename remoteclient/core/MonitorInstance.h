// One monitor per user and settings file. The windowed monitor holds a lock file and listens on
// a local socket, both named after the user and the canonical path of its settings file; other
// programs (a second start, "--hide", "--show") send it a command there. A monitor that crashed
// leaves a lock of a process that is gone and a socket nobody answers on: neither blocks the
// next start.
#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

class TMonitorInstance : public QObject {
    Q_OBJECT
public:
    enum class TCommand { Ping, Hide, Show };
    enum class TClaim { Listening, HandedOver };

    // How long a sender waits for the running monitor to answer (ms); it retries meanwhile, so
    // that a monitor still starting up is reached too.
    static constexpr int AnswerTimeout = 5000;

    explicit TMonitorInstance(const QString& ASettingsPath, QObject* AParent = nullptr);
    ~TMonitorInstance() override;

    // The socket of the monitor for that settings file: in $XDG_RUNTIME_DIR when there is one,
    // else in the temporary folder with the user id in its name.
    static QString SocketPath(const QString& ASettingsPath);

    // Sends a command to the monitor running on the settings file; false when none answers.
    static bool Send(const QString& ASettingsPath, TCommand ACommand,
                     int ATimeoutMs = AnswerTimeout);

    // Becomes the monitor of the settings file and listens (Listening), or, when one already
    // runs, sends it ACommand (HandedOver). Raises Exception when neither works: another
    // monitor holds the file but does not answer, or the socket cannot be made.
    TClaim Claim(TCommand ACommand);

signals:
    // A command from another program, on the owning thread.
    void CommandReceived(TCommand ACommand);

private:
    void Accept();

    QString FSocketPath;
    QLockFile FLock;
    QLocalServer FServer;
};
