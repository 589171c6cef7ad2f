/*
 * Keeps one windowed monitor per user and settings file by pairing a lock file with a local
 * socket, both named after a hash of the user id and the canonical settings path. A starting
 * monitor calls Claim. Whoever takes the lock removes any leftover socket and listens; the others,
 * like the static Send, write one command line and wait for a line starting with "ok". Both retry
 * every 50 ms until a shared deadline. Whether the lock is still held tells a dead socket from a
 * monitor that is still starting. Accept answers each known line and emits CommandReceived for
 * hide and show.
 */
#include "remoteclient/core/MonitorInstance.h"

#include "common/Errors.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QThread>
#include <unistd.h>

namespace {

// Commands travel as one line; the monitor answers each with "ok".
QByteArray CommandLine(TMonitorInstance::TCommand ACommand) {
    // Ping, and any value outside the three listed, ends up as "ping".
    switch (ACommand) {
    case TMonitorInstance::TCommand::Hide:
        return QByteArrayLiteral("hide\n");
    case TMonitorInstance::TCommand::Show:
        return QByteArrayLiteral("show\n");
    case TMonitorInstance::TCommand::Ping:
        break;
    }
    return QByteArrayLiteral("ping\n");
}

// The settings file's path with every link and "." or ".." resolved, also for a file (or a
// folder) that does not exist yet.
QString CanonicalPath(const QString& APath) {
    // The path is made absolute and cleaned first, so relative names and ".." are resolved as text
    // before the file system is asked.
    QFileInfo info(QDir::cleanPath(QFileInfo(APath).absoluteFilePath()));
    QStringList missing;
    // Walks up to the nearest existing folder and remembers the missing names. For
    // /home/u/link/new/Settings.xml with no "new", missing becomes [new, Settings.xml] and info
    // becomes /home/u/link.
    while (!info.exists() && !info.isRoot() && info.fileName() != info.filePath()) {
        missing.prepend(info.fileName());
        info = QFileInfo(info.absolutePath());
    }
    // Only the existing part gets its links resolved; the missing names are appended as given, so
    // a file gives the same key before and after it is created.
    QString path = info.exists() ? info.canonicalFilePath() : info.absoluteFilePath();
    for (const QString& part : missing)
        path += QLatin1Char('/') + part;
    return QDir::cleanPath(path);
}

// One connect, write and read round. Each of the three waits may take up to ATimeoutMs, so a round
// can last about three times that.
bool TrySend(const QString& ASocketPath, const QByteArray& ALine, int ATimeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(ASocketPath);
    if (!socket.waitForConnected(ATimeoutMs))
        return false;
    socket.write(ALine);
    if (!socket.waitForBytesWritten(ATimeoutMs))
        return false;
    QByteArray answer;
    const QDeadlineTimer deadline(ATimeoutMs);
    // The answer may arrive in pieces, so reading goes on until a newline or the deadline;
    // anything not starting with "ok\n" counts as no answer.
    while (!answer.contains('\n') && !deadline.hasExpired()) {
        if (!socket.waitForReadyRead(int(deadline.remainingTime())))
            break;
        answer += socket.readAll();
    }
    return answer.startsWith("ok\n");
}

} // namespace

QString TMonitorInstance::SocketPath(const QString& ASettingsPath) {
    // The user id goes into the key, so two users on the same file get different sockets, while
    // two spellings of one path give the same socket.
    const QByteArray key =
        QString::number(::getuid()).toUtf8() + '\n' + CanonicalPath(ASettingsPath).toUtf8();
    // The first 24 hex digits (96 bits) of the SHA-256 keep the socket name short.
    const QString hash = QString::fromLatin1(
        QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(24));
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return QStringLiteral("%1/VigilonRemoteClient-%2.socket").arg(runtime, hash);
    return QStringLiteral("%1/VigilonRemoteClient-%2-%3.socket")
        .arg(QDir::tempPath())
        .arg(::getuid())
        .arg(hash);
}

TMonitorInstance::TMonitorInstance(const QString& ASettingsPath, QObject* AParent)
    : QObject(AParent), FSocketPath(SocketPath(ASettingsPath)),
      FLock(FSocketPath + QStringLiteral(".lock")) {
    // The lock is held for as long as the monitor runs: it must never count as stale by age.
    FLock.setStaleLockTime(0);
    FServer.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&FServer, &QLocalServer::newConnection, this, &TMonitorInstance::Accept);
}

TMonitorInstance::~TMonitorInstance() {
    FServer.close();
}

bool TMonitorInstance::Send(const QString& ASettingsPath, TCommand ACommand, int ATimeoutMs) {
    const QString socketPath = SocketPath(ASettingsPath);
    const QByteArray line = CommandLine(ACommand);
    const QDeadlineTimer deadline(ATimeoutMs);
    // A socket of a monitor that crashed refuses at once, and so does a monitor that has not
    // started listening yet. Only the lock tells them apart: while it is held, ask again until
    // the time is up.
    for (;;) {
        // The timeout is at least 1 ms: an expired deadline gives 0 remaining, and a last round
        // still runs instead of waiting with no limit.
        if (TrySend(socketPath, line, int(std::max<qint64>(deadline.remainingTime(), 1))))
            return true;
        QLockFile probe(socketPath + QStringLiteral(".lock"));
        probe.setStaleLockTime(0);
        // If the probe gets the lock, no monitor holds it, so none will ever answer; the lock is
        // released at once and the send fails without waiting.
        if (probe.tryLock(0)) {
            probe.unlock();
            return false;
        }
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
}

TMonitorInstance::TClaim TMonitorInstance::Claim(TCommand ACommand) {
    const QDeadlineTimer deadline(AnswerTimeout);
    for (;;) {
        if (FLock.tryLock(0)) {
            // Ours now: a socket left behind by a monitor that crashed goes.
            QLocalServer::removeServer(FSocketPath);
            if (!FServer.listen(FSocketPath))
                throw Exception(QStringLiteral("Failed to listen on %1: %2")
                                    .arg(FSocketPath, FServer.errorString()));
            return TClaim::Listening;
        }
        // Only LockFailedError means another process holds the lock; any other lock error will not
        // go away by retrying.
        if (FLock.error() != QLockFile::LockFailedError)
            throw Exception(QStringLiteral("Failed to lock %1").arg(FLock.fileName()));
        if (TrySend(FSocketPath, CommandLine(ACommand),
                    int(std::max<qint64>(deadline.remainingTime(), 1))))
            return TClaim::HandedOver;
        if (deadline.hasExpired())
            throw Exception(QStringLiteral("Another VigilonRemoteClient runs on this settings "
                                           "file but does not answer (%1)")
                                .arg(FSocketPath));
        QThread::msleep(50);
    }
}

void TMonitorInstance::Accept() {
    while (QLocalSocket* socket = FServer.nextPendingConnection()) {
        // The socket is freed after the peer disconnects, on the event loop.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // A read may hold several lines, or part of one; a partial line stays buffered until
            // the next readyRead.
            while (socket->canReadLine()) {
                const QByteArray line = socket->readLine().trimmed();
                if (line == "hide")
                    emit CommandReceived(TCommand::Hide);
                else if (line == "show")
                    emit CommandReceived(TCommand::Show);
                else if (line != "ping")
                    continue;
                socket->write("ok\n");
            }
        });
    }
}
