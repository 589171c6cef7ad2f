// The monitor's main window while a first pass of checks streams in: the real window and core
// (offscreen) watching N servers of one VigilonService, each pass in a process of its own so that
// its peak memory is its own.
//
//   stalls  the largest gap between the ticks of a 10 ms timer on the main thread, from the
//           start of the window until every row has completed and a second after (target <=
//           100 ms), next to the same window on no items for as long;
//   memory  the peak resident memory (VmHWM) of that process once every row has completed
//           (target <= 80 MiB), next to the window on no items.
//
// Usage: bench_remote_window BASE_URL LOGIN PASSWORD [SERVERS] (default 1000), with a
// VigilonService answering BASE_URL/<anything>/Report for that login; bench/remote_window.sh
// starts one. The exit status is 1 when a target is missed.
#include "common/ui/GuiApplication.h"
#include "remoteclient/ui/RemoteClientMain.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

namespace {

constexpr int TickMs = 10;
constexpr double StallLimitMs = 100;
constexpr double MemoryLimitMiB = 80;
// The ticks go on this long after the last row has completed, so that the work a pass of
// completions leaves behind (the notification, the tray hint, fitting the columns) counts too.
constexpr int SettleMs = 1000;
// A pass that has not completed by then has failed.
constexpr int PassTimeoutMs = 120000;

struct TPassResult {
    double LargestGapMs = 0;
    qint64 ElapsedMs = 0;
    int Rows = 0;
    int Completed = 0;
    int Well = 0;
    qint64 PeakKiB = 0;
};

// A settings file with that many active servers, checked every minute, each with its own path
// under the base URL.
void WriteSettings(const QString& APath, const QString& ABase, const QString& ALogin,
                   const QString& APassword, int ACount) {
    QByteArray text = "<Options><Servers>";
    for (int i = 0; i < ACount; ++i)
        text += QStringLiteral("<S%1><Active>True</Active><URL>%2/server%1</URL>"
                               "<CheckIntervalMinutes>1</CheckIntervalMinutes>"
                               "<Username>%3</Username><Password>%4</Password></S%1>")
                    .arg(i)
                    .arg(ABase, ALogin, APassword)
                    .toUtf8();
    text += "</Servers><Sites></Sites></Options>";
    QFile file(APath);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        qFatal("cannot write %s", qPrintable(APath));
}

qint64 StatusKiB(const char* AField) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(AField))
            return line.mid(qsizetype(qstrlen(AField))).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// One pass in this process: the window on the settings file until ARows rows have completed,
// or for AMinimumMs when the file has no items.
int RunPass(int argc, char** argv, const QString& ASettings, int ARows, int AMinimumMs) {
    TGuiApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    TRemoteClientMonitor::TOptions options;
    options.SettingsPath = ASettings;
    TfmRemoteClientMain window(options);

    TPassResult result;
    QElapsedTimer sinceStart;
    QElapsedTimer sinceTick;
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    ticks.setInterval(TickMs);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        result.LargestGapMs = std::max(result.LargestGapMs, sinceTick.nsecsElapsed() / 1e6);
        sinceTick.start();
        TStatusTable& table = window.Monitor().StatusTable();
        int completed = 0;
        int well = 0;
        // A status has a next check time once its first check has completed.
        for (int i = 0; i < table.Count(); ++i) {
            const TMonitoredItem* item = table.At(i)->Object();
            if (item == nullptr || !item->Record().NextCheckDT().isValid())
                continue;
            ++completed;
            well += item->CurrentTrayCount() == TMonitoredItem::TTrayCount::Well;
        }
        result.Rows = table.Count();
        result.Completed = completed;
        result.Well = well;
        const qint64 elapsed = sinceStart.elapsed();
        if (ARows > 0 && completed >= ARows && result.ElapsedMs == 0)
            result.ElapsedMs = elapsed;
        const bool done = ARows > 0 ? result.ElapsedMs > 0 && elapsed >= result.ElapsedMs + SettleMs
                                    : elapsed >= AMinimumMs;
        if (done || elapsed >= PassTimeoutMs)
            QCoreApplication::quit();
    });
    // The window starts (loads its settings, starts the checks, shows itself) from the event
    // loop, so that the first gap covers it.
    QTimer::singleShot(0, &window, [&] { window.Start(); });
    sinceStart.start();
    sinceTick.start();
    ticks.start();
    QApplication::exec();
    if (ARows == 0 || result.ElapsedMs == 0)
        result.ElapsedMs = sinceStart.elapsed();
    result.PeakKiB = StatusKiB("VmHWM:");
    std::printf("gap-ms=%.1f elapsed-ms=%lld rows=%d completed=%d well=%d hwm-kib=%lld\n",
                result.LargestGapMs, result.ElapsedMs, result.Rows, result.Completed, result.Well,
                result.PeakKiB);
    std::fflush(stdout);
    return 0;
}

// Runs one pass in a child process and reads its figures.
TPassResult RunChild(const QString& ASettings, int ARows, qint64 AMinimumMs) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(
        QCoreApplication::applicationFilePath(),
        {QStringLiteral("--pass"), ASettings, QString::number(ARows), QString::number(AMinimumMs)});
    if (!child.waitForFinished(PassTimeoutMs + 30000) || child.exitCode() != 0)
        qFatal("the pass on %s failed", qPrintable(ASettings));
    TPassResult result;
    for (const QByteArray& field : child.readAllStandardOutput().trimmed().split(' ')) {
        const QList<QByteArray> pair = field.split('=');
        const QByteArray value = pair.value(1);
        if (pair[0] == "gap-ms")
            result.LargestGapMs = value.toDouble();
        else if (pair[0] == "elapsed-ms")
            result.ElapsedMs = value.toLongLong();
        else if (pair[0] == "rows")
            result.Rows = value.toInt();
        else if (pair[0] == "completed")
            result.Completed = value.toInt();
        else if (pair[0] == "well")
            result.Well = value.toInt();
        else if (pair[0] == "hwm-kib")
            result.PeakKiB = value.toLongLong();
    }
    return result;
}

const char* Verdict(double AValue, double ALimit) {
    return AValue <= ALimit ? "met" : "NOT MET";
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 5 && qstrcmp(argv[1], "--pass") == 0)
        return RunPass(argc, argv, QString::fromLocal8Bit(argv[2]), atoi(argv[3]), atoi(argv[4]));
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: %s BASE_URL LOGIN PASSWORD [SERVERS]\n", argv[0]);
        return 2;
    }
    QCoreApplication application(argc, argv);
    const int servers = argc == 5 ? atoi(argv[4]) : 1000;
    QTemporaryDir folder;
    const QString loaded = folder.filePath(QStringLiteral("servers.xml"));
    const QString empty = folder.filePath(QStringLiteral("empty.xml"));
    WriteSettings(loaded, QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]),
                  QString::fromLocal8Bit(argv[3]), servers);
    WriteSettings(empty, {}, {}, {}, 0);

    const TPassResult watched = RunChild(loaded, servers, 0);
    const TPassResult idle = RunChild(empty, 0, watched.ElapsedMs + SettleMs);
    const double watchedMiB = watched.PeakKiB / 1024.0;
    const double idleMiB = idle.PeakKiB / 1024.0;
    std::printf("window on %d servers (one VigilonService, checked every minute): %d rows, %d "
                "completed (%d well) in %lld ms\n",
                servers, watched.Rows, watched.Completed, watched.Well, watched.ElapsedMs);
    std::printf("  largest gap between %d ms ticks  %.1f ms (no items: %.1f ms; limit %.0f ms: "
                "%s)\n",
                TickMs, watched.LargestGapMs, idle.LargestGapMs, StallLimitMs,
                Verdict(watched.LargestGapMs, StallLimitMs));
    std::printf("  peak resident memory (VmHWM)    %.1f MiB (no items: %.1f MiB; limit %.0f MiB: "
                "%s)\n",
                watchedMiB, idleMiB, MemoryLimitMiB, Verdict(watchedMiB, MemoryLimitMiB));
    const bool complete = watched.Rows == servers && watched.Well == servers;
    if (!complete)
        std::printf("  FAILED: not every row completed well, so the figures measured less\n");
    return complete && watched.LargestGapMs <= StallLimitMs && watchedMiB <= MemoryLimitMiB ? 0 : 1;
}
