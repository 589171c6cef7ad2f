// VigilonClient started without root rights asks pkexec for an elevated copy of itself and ends
// without a window. pkexec is a stub that records its arguments; the program runs as "nobody"
// when the test runs as root.
#include "client_core/PrivateSystemBus.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

void WriteExecutable(const QString& APath, const QByteArray& AText) {
    QFile file(APath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(AText);
    file.close();
    ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                    QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                    QFile::ExeOther));
}

} // namespace

TEST(ElevationProgram, WithoutRootTheProgramRelaunchesThroughPkexecWithTheDisplayAndEnds) {
    const QString built =
        PrivateSystemBus::BuiltProgram(QStringLiteral("client/app/VigilonClient"));
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Everyone may enter the folder and write the record.
    ASSERT_TRUE(QFile::setPermissions(folder.path(), QFile::Permissions(0x7777)));
    const QString program = folder.filePath(QStringLiteral("VigilonClient"));
    ASSERT_TRUE(QFile::copy(built, program));
    ASSERT_TRUE(QFile::setPermissions(program, QFile::Permissions(0x7555)));
    const QString record = folder.filePath(QStringLiteral("pkexec-arguments"));
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("bin")));
    WriteExecutable(folder.filePath(QStringLiteral("bin/pkexec")),
                    QByteArray("#!/bin/sh\nprintf '%s\\n' \"$@\" > ") + record.toLocal8Bit() +
                        "\n");

    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"),
                       folder.filePath(QStringLiteral("bin")) + QStringLiteral(":/usr/bin:/bin"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-test"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QStringLiteral("/run/user/4242"));
    environment.insert(QStringLiteral("HOME"), folder.path());
    // A sanitizer build's leak check cannot stop the threads of a process that changed its user,
    // and would turn the exit code into its own.
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    QProcess client;
    client.setProcessEnvironment(environment);
    client.setWorkingDirectory(folder.path());
    if (::geteuid() == 0)
        client.start(QStringLiteral("setpriv"),
                     {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                      QStringLiteral("--clear-groups"), QStringLiteral("--"), program});
    else
        client.start(program, {});
    ASSERT_TRUE(client.waitForFinished(30000)) << "the program went on to a window";
    EXPECT_EQ(client.exitCode(), 0) << client.readAllStandardError().toStdString();

    // The stub ran detached: give it a moment to write.
    QFile recorded(record);
    for (int i = 0; i < 100 && !recorded.exists(); ++i)
        QThread::msleep(50);
    ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromLocal8Bit(recorded.readAll()),
              program + QStringLiteral("\n--env=WAYLAND_DISPLAY=wayland-test\n"
                                       "--env=XDG_RUNTIME_DIR=/run/user/4242\n"));
    EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("HarrowfieldVigilon.ini"))));
}
