// The two settings files that hold passwords survive a kill at any moment of a save: a helper
// program saves one generation after another and is killed with SIGKILL at a random moment,
// 1,000 times per kind of file (100 times with VIGILON_QUICK=1 in the environment, for daily
// work). After every kill the file must parse, hold either the last generation the helper
// reported or the one it was saving (never a mix of two), and be readable by its owner only.

#include "common/XMLTools.h"
#include "settings/MemIniFile.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <thread>

namespace {

const QString SaveLoopProgram =
    QStringLiteral(VIGILON_BINARY_DIR "/tests/fixtures/save-loop/save_loop");
int Kills() {
    return qEnvironmentVariableIntValue("VIGILON_QUICK") == 1 ? 100 : 1000;
}

// The payload the helper writes with a generation.
QString PayloadOf(qint64 AGeneration) {
    const qsizetype length = qsizetype((AGeneration * 7919) % 65536);
    return QString(length, QChar(char16_t(u'a' + AGeneration % 26)));
}

// A generation read back from a file: its number, or why the file is damaged.
struct TReadBack {
    qint64 Generation = 0;
    QString Damage;
};

TReadBack CheckedGeneration(const QString& AGeneration, const QString& APayload) {
    bool isNumber = false;
    const qint64 generation = AGeneration.toLongLong(&isNumber);
    if (!isNumber)
        return {0, QStringLiteral("generation \"%1\"").arg(AGeneration.left(40))};
    if (APayload != PayloadOf(generation))
        return {generation, QStringLiteral("payload of %1 characters does not belong to "
                                           "generation %2")
                                .arg(APayload.size())
                                .arg(generation)};
    return {generation, QString()};
}

TReadBack ReadXmlFile(const QString& APath) {
    const auto store = std::make_shared<TXMLOptions>(APath);
    if (!store->LastParseError().isEmpty())
        return {0, QStringLiteral("does not parse: %1").arg(store->LastParseError())};
    return CheckedGeneration(store->GetAsStringDef(QStringLiteral("Check/Generation"), {}),
                             store->GetAsStringDef(QStringLiteral("Check/Payload"), {}));
}

TReadBack ReadIniFile(const QString& APath) {
    const TMemIniFile store(APath);
    return CheckedGeneration(
        store.ReadString(QStringLiteral("Check"), QStringLiteral("Generation"), {}),
        store.ReadString(QStringLiteral("Check"), QStringLiteral("Payload"), {}));
}

// The last "saved <n>" line of the helper's output, or AFallback when there is none.
qint64 LastReportedGeneration(const QByteArray& AOutput, qint64 AFallback) {
    qint64 last = AFallback;
    for (const QByteArray& line : AOutput.split('\n'))
        if (line.startsWith("saved "))
            last = line.mid(6).toLongLong();
    return last;
}

// Kills the helper at random moments and checks the file after each kill.
void KillWhileSaving(const char* AKind, const QString& AFileName,
                     const std::function<TReadBack(const QString&)>& ARead) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = QDir(folder.path()).filePath(AFileName);
    const unsigned seed = std::random_device()();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delayMicroseconds(0, 20000);
    qint64 onDisk = 0;
    int damaged = 0;
    int caughtBetweenSaveAndReport = 0;
    const int kills = Kills();

    for (int kill = 0; kill < kills; ++kill) {
        QProcess helper;
        helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        helper.start(SaveLoopProgram, {QString::fromLatin1(AKind), path});
        ASSERT_TRUE(helper.waitForStarted()) << helper.errorString().toStdString();
        // Once the first save is reported, every kill falls among the saves.
        QByteArray output;
        while (!output.contains('\n') && helper.waitForReadyRead(30000))
            output += helper.readAllStandardOutput();
        ASSERT_TRUE(output.startsWith("saved ")) << "the helper did not save: " << output.data();
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds(random)));
        helper.kill();
        ASSERT_TRUE(helper.waitForFinished(30000));
        output += helper.readAllStandardOutput();
        const qint64 reported = LastReportedGeneration(output, onDisk);

        const TReadBack file = ARead(path);
        QString damage = file.Damage;
        if (damage.isEmpty() && file.Generation != reported && file.Generation != reported + 1)
            damage = QStringLiteral("holds generation %1 after %2 was reported")
                         .arg(file.Generation)
                         .arg(reported);
        struct stat status {};
        if (damage.isEmpty() && ::stat(path.toLocal8Bit().constData(), &status) != 0)
            damage = QStringLiteral("is gone");
        if (damage.isEmpty() && (status.st_mode & 07777) != 0600)
            damage = QStringLiteral("has mode %1").arg(status.st_mode & 07777, 4, 8, QChar(u'0'));
        if (!damage.isEmpty()) {
            if (++damaged <= 5)
                ADD_FAILURE() << AKind << " file after kill " << kill + 1 << " "
                              << damage.toStdString() << " (seed " << seed << ")";
        } else {
            caughtBetweenSaveAndReport += file.Generation == reported + 1 ? 1 : 0;
            onDisk = file.Generation;
        }
    }
    const qsizetype strayFiles = QDir(folder.path()).entryList(QDir::Files).size() - 1;
    std::printf("%s: %d kills, %d damaged files (%lld generations saved, %d kills between a "
                "save and its report, %lld temporary files left behind; seed %u)\n",
                AKind, kills, damaged, static_cast<long long>(onDisk), caughtBetweenSaveAndReport,
                static_cast<long long>(strayFiles), seed);
    EXPECT_EQ(damaged, 0);
}

} // namespace

TEST(CrashSafeSaves, XmlSettingsStoreSurvivesKills) {
    KillWhileSaving("xml", QStringLiteral("Settings.xml"), ReadXmlFile);
}

TEST(CrashSafeSaves, ServiceSettingsFileSurvivesKills) {
    KillWhileSaving("ini", QStringLiteral("HarrowfieldVigilon.ini"), ReadIniFile);
}
