/*
 * Tests SaveFileAtomically. A save must leave the whole new content under the requested permission
 * bits, with no other file left in the folder. A save that fails part way must keep the earlier
 * content and raise an Exception. ReadAll and ModeOf read the result back through Qt and stat.
 * TFileSizeLimit forces the failure by lowering the process file-size limit for a single scope.
 */
#include "common/AtomicFile.h"
#include "common/Errors.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

QByteArray ReadAll(const QString& AFileName) {
    QFile file(AFileName);
    // A file that cannot be opened reads as an empty array, so a missing file and an empty one
    // compare the same here.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

mode_t ModeOf(const QString& AFileName) {
    struct stat info {};
    // Masking with 07777 drops the file-type bits and keeps only permission, setuid, setgid and
    // sticky bits, so the result compares directly with values like 0600; a failed stat yields 0.
    return ::stat(QFile::encodeName(AFileName).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Lowers the file-size limit for its lifetime; writes beyond it fail with EFBIG.
class TFileSizeLimit {
public:
    // SIGXFSZ is ignored before the limit drops, so a write past the limit fails with EFBIG
    // instead of ending the test process; the handler in place before is kept for the destructor.
    explicit TFileSizeLimit(rlim_t ABytes) : FSignal(std::signal(SIGXFSZ, SIG_IGN)) {
        ::getrlimit(RLIMIT_FSIZE, &FOriginal);
        rlimit limit = FOriginal;
        // Only the soft limit is lowered and the hard limit is left as it was, which is what lets
        // the destructor raise the soft limit back.
        limit.rlim_cur = ABytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Runs at scope exit even when the body throws, so later tests never inherit the lowered limit
    // or the ignored signal.
    ~TFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &FOriginal);
        std::signal(SIGXFSZ, FSignal);
    }

private:
    rlimit FOriginal{};
    void (*FSignal)(int);
};

} // namespace

TEST(SaveFileAtomically, ReplacesTheFileWholeWithTheGivenMode) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("file.txt"));
    struct Case {
        QByteArray Content;
        QFileDevice::Permissions Permissions;
        mode_t Mode;
    };
    const Case cases[] = {
        {"first", QFileDevice::ReadOwner | QFileDevice::WriteOwner, 0600},
        {QByteArray(100000, 'x'),
         QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
             QFileDevice::ReadOther,
         0644},
        {"", QFileDevice::ReadOwner, 0400},
    };
    // All cases save to one path, so each replaces the last: 100000 bytes then shrink to an empty
    // file, and 0644 tightens to 0400, showing that neither old bytes nor the old mode survive a
    // replacement.
    for (const Case& c : cases) {
        SaveFileAtomically(path, c.Content, c.Permissions);
        EXPECT_EQ(ReadAll(path), c.Content);
        EXPECT_EQ(ModeOf(path), c.Mode);
        // Exactly one entry means any file the save wrote beside the target is gone by the time it
        // returns.
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{"file.txt"});
    }
}

TEST(SaveFileAtomically, AFailedWriteLeavesThePreviousFileAndNoTemporaryFile) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Settings.xml"));
    SaveFileAtomically(path, "previous", QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    {
        // 4096 bytes against a 1024-byte limit makes the write fail after it has started.
        const TFileSizeLimit limit(1024);
        try {
            SaveFileAtomically(path, QByteArray(4096, 'x'),
                               QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            // ADD_FAILURE records the failure without returning, so the checks on the previous
            // file below still run.
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_TRUE(
                e.Message().startsWith(QStringLiteral("Cannot create file \"%1\". ").arg(path)))
                << e.Message().toStdString();
        }
    }
    // The limit is lifted by now, so this read sees whatever the failed save left.
    EXPECT_EQ(ReadAll(path), "previous");
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{"Settings.xml"});

    // A target whose folder does not exist must raise Exception rather than create the folder.
    EXPECT_THROW(SaveFileAtomically(folder.filePath(QStringLiteral("missing/file")), "x",
                                    QFileDevice::ReadOwner),
                 Exception);
}
