/*
 * Writes a whole file by way of a uniquely named temporary beside it: the temporary is created,
 * given its mode, filled, flushed and closed, then renamed over the target, and the folder is
 * flushed last. The helpers report failure through errno, and each failure path keeps errno from
 * the first failing call so that Fail's message gives that call's reason.
 */
#include "common/AtomicFile.h"

#include "common/Errors.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Only the owner, group and other flags are mapped; ReadOwner with WriteOwner, for example, gives
// 0600.
mode_t ModeOf(QFileDevice::Permissions APermissions) {
    const std::pair<QFileDevice::Permission, mode_t> bits[] = {
        {QFileDevice::ReadOwner, S_IRUSR},  {QFileDevice::WriteOwner, S_IWUSR},
        {QFileDevice::ExeOwner, S_IXUSR},   {QFileDevice::ReadGroup, S_IRGRP},
        {QFileDevice::WriteGroup, S_IWGRP}, {QFileDevice::ExeGroup, S_IXGRP},
        {QFileDevice::ReadOther, S_IROTH},  {QFileDevice::WriteOther, S_IWOTH},
        {QFileDevice::ExeOther, S_IXOTH}};
    mode_t mode = 0;
    for (const auto& [permission, bit] : bits)
        if (APermissions.testFlag(permission))
            mode |= bit;
    return mode;
}

// Raises the save's error with the system's reason for errno.
[[noreturn]] void Fail(const QString& APath) {
    throw Exception(QStringLiteral("Cannot create file \"%1\". %2")
                        .arg(APath, QString::fromLocal8Bit(std::strerror(errno))));
}

// A write may store fewer bytes than asked, so the loop resumes after the bytes already written,
// and an interrupted call is retried.
bool WriteAll(int AFile, QByteArrayView ABytes) {
    for (qsizetype written = 0; written < ABytes.size();) {
        const ssize_t count =
            ::write(AFile, ABytes.data() + written, size_t(ABytes.size() - written));
        if (count < 0 && errno == EINTR)
            continue;
        // A write of zero bytes leaves errno unset, so EIO gives the message a reason.
        if (count == 0)
            errno = EIO;
        if (count <= 0)
            return false;
        written += count;
    }
    return true;
}

// Flushes the folder's entries, so that a rename in it survives a crash of the machine.
bool SyncFolder(const QByteArray& AFolder) {
    const int folder = ::open(AFolder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return false;
    const bool synced = ::fsync(folder) == 0;
    // The result is true only when both the flush and the close succeed.
    return ::close(folder) == 0 && synced;
}

} // namespace

void SaveFileAtomically(const QString& APath, QByteArrayView ABytes,
                        QFileDevice::Permissions APermissions) {
    const QByteArray target = QFile::encodeName(APath);
    QByteArray temporary = target + ".XXXXXX";
    // The trailing X characters are replaced in place with a unique suffix, so the temporary sits
    // in the target's folder and the rename stays within one file system.
    const int file = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (file < 0)
        Fail(APath);
    const auto failAndRemove = [&] {
        // unlink may change errno, so the first failure's reason is saved across it.
        const int reason = errno;
        ::unlink(temporary.constData());
        errno = reason;
        Fail(APath);
    };
    // The mode is set before the first byte, so that no other user can ever read the content.
    if (::fchmod(file, ModeOf(APermissions)) != 0 || !WriteAll(file, ABytes) ||
        ::fsync(file) != 0) {
        // close may overwrite errno too.
        const int reason = errno;
        ::close(file);
        errno = reason;
        failAndRemove();
    }
    if (::close(file) != 0 || ::rename(temporary.constData(), target.constData()) != 0)
        failAndRemove();
    // The rename has already happened here, so there is no temporary left to remove.
    if (!SyncFolder(QFile::encodeName(QFileInfo(APath).absolutePath())))
        Fail(APath);
}
