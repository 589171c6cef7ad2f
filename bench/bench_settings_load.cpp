// Loading the monitor's settings file: pugixml parsing the file alone against opening the store
// on it and loading the settings of every server, as the monitor does at start. Prints both
// times and their ratio for information: the target for start-up is the whole program against
// xmllint (bench/remote_client_checks.sh), not the store against the parser.
#include "common/XMLTools.h"
#include "common/XMLToolsPrivate.h"
#include "remoteclient/core/CheckSettings.h"
#include "remoteclient/core/RemoteClientMonitor.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <pugixml.hpp>

namespace {

constexpr int ServerCount = 10000;
// Each benchmark of the ratio runs this often; the fastest run of each counts, as the one least
// disturbed by other processes.
constexpr int Repetitions = 5;

QString& SettingsFile() {
    static QString fileName;
    return fileName;
}

QString ServerURL(int AIndex) {
    return QStringLiteral("https://server%1.example.net:8443/").arg(AIndex);
}

QByteArray ItemName(int AIndex) {
    return QByteArray("Item") +
           QByteArray::number(0x1000000 + AIndex, 16).toUpper().rightJustified(32, '0');
}

// A settings file as the monitor writes it, with ServerCount servers.
void WriteSettingsFile(const QString& AFileName) {
    auto store = std::make_shared<TXMLOptions>(AFileName);
    for (int i = 0; i < ServerCount; ++i) {
        TCheckServerSettings server(store, ItemName(i));
        server.SetActive(i % 3 != 0);
        server.SetURL(ServerURL(i));
        server.SetTimeIntervalMinutes(1 + i % 60);
        server.SetUsername(QStringLiteral("operator%1").arg(i % 7));
        server.SetPassword(QStringLiteral("secret-%1").arg(i * 7919));
        server.Save();
    }
    store->Save();
}

// For comparison: pugixml reading and parsing the same file with the flags the store uses.
void BM_PugixmlParse(benchmark::State& AState) {
    const QByteArray fileName = QFile::encodeName(SettingsFile());
    for (auto _ : AState) {
        pugi::xml_document document;
        const pugi::xml_parse_result result =
            document.load_file(fileName.constData(), TXMLStoreState::ParseFlags);
        if (!result)
            AState.SkipWithError("the settings file did not parse");
        benchmark::DoNotOptimize(document.first_child().internal_object());
    }
}
BENCHMARK(BM_PugixmlParse)->Unit(benchmark::kMillisecond)->Repetitions(Repetitions);

// Part of the work below: opening the store alone (reading, parsing, indexing).
void BM_StoreOpen(benchmark::State& AState) {
    for (auto _ : AState)
        benchmark::DoNotOptimize(std::make_shared<TXMLOptions>(SettingsFile()));
}
BENCHMARK(BM_StoreOpen)->Unit(benchmark::kMillisecond)->Repetitions(Repetitions);

// Opening the store, loading every server and making its status, as the monitor reads its
// settings file at start.
void BM_StoreLoadServers(benchmark::State& AState) {
    for (auto _ : AState) {
        const TRemoteClientMonitor::TSettingsFile file =
            TRemoteClientMonitor::ReadSettingsFile(SettingsFile(), TRequestOptions());
        if (file.Servers.size() != ServerCount ||
            file.Servers.back()->URL() != ServerURL(ServerCount - 1))
            AState.SkipWithError("the settings did not load");
        benchmark::DoNotOptimize(file.Servers.data());
    }
}
BENCHMARK(BM_StoreLoadServers)->Unit(benchmark::kMillisecond)->Repetitions(Repetitions);

// Not part of the ratio: how long the monitor's save of all servers takes (every entry deleted,
// every server written again, the file saved).
void BM_StoreSaveServers(benchmark::State& AState) {
    auto store = std::make_shared<TXMLOptions>(SettingsFile());
    std::vector<std::unique_ptr<TCheckServerSettings>> servers;
    for (int i = 0; i < ServerCount; ++i) {
        servers.push_back(std::make_unique<TCheckServerSettings>(store, ItemName(i)));
        servers.back()->Load();
    }
    for (auto _ : AState) {
        const QStringList entries = *store->GetAsStrings(QStringLiteral("Servers"));
        for (qsizetype i = entries.size() - 1; i >= 0; --i)
            store->DeleteItem(
                store->BuildPath({QStringLiteral("Servers"), entries[i].section(u'=', 0, 0)}));
        for (const auto& server : servers)
            server->Save();
        store->Save();
    }
}
BENCHMARK(BM_StoreSaveServers)->Unit(benchmark::kMillisecond);

// Keeps the least processor time of every benchmark over its repetitions, to print the ratios
// after the run. Processor time, not wall time: the work is single-threaded, and on a busy
// machine the wall time mostly measures the other processes.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& AReports) override {
        for (const Run& run : AReports)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                const auto [time, added] =
                    FTimes.try_emplace(run.run_name.function_name, run.GetAdjustedCPUTime());
                if (!added)
                    time->second = std::min(time->second, run.GetAdjustedCPUTime());
            }
        ConsoleReporter::ReportRuns(AReports);
    }
    std::map<std::string, double> FTimes;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QTemporaryDir folder;
    SettingsFile() = folder.filePath(QStringLiteral("Settings.xml"));
    WriteSettingsFile(SettingsFile());
    std::printf("Settings file: %d servers, %lld bytes\n", ServerCount,
                static_cast<long long>(QFile(SettingsFile()).size()));

    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto time = [&](const char* AName) {
        const auto found = reporter.FTimes.find(AName);
        return found == reporter.FTimes.end() ? 0.0 : found->second;
    };
    const double reference = time("BM_PugixmlParse");
    const double open = time("BM_StoreOpen");
    const double load = time("BM_StoreLoadServers");
    if (reference > 0 && load > 0)
        std::printf("Fastest of %d runs: pugixml parse: %.2f ms; store open: %.2f ms (ratio %.2f); "
                    "store open + %d server loads: %.2f ms, ratio %.2f\n",
                    Repetitions, reference, open, open / reference, ServerCount, load,
                    load / reference);
    return 0;
}
