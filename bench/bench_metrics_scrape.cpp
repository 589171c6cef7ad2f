// A Prometheus scrape of the monitor's metrics with 10,000 status rows: GET /metrics over
// loopback from the monitor's metrics server, against the reference of the same bytes served
// ready-made by a plain HTTP server (the transfer alone). Prints the scrape time (target: under
// 100 ms), the reference and their ratio.
#include "common/XMLTools.h"
#include "remoteclient/core/CheckBookkeeping.h"
#include "remoteclient/core/MetricsExporter.h"
#include "remoteclient/core/MonitoredItem.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <curl/curl.h>
#include <httplib.h>
#include <map>
#include <thread>

namespace {

// Every fifth item (i % 5 == 4) becomes a site, so the table holds 2,000 sites and 8,000 servers.
constexpr int ItemCount = 10000;
constexpr int Repetitions = 5;

// State built once in main and read by the benchmarks, which get nothing but their State. Table
// rows hold raw pointers to the objects that Items owns. ReferenceBody is the exporter's own
// answer, served again by Reference on ReferenceThread.
struct TFixture {
    TStatusTable Table{TRowTableBase::TSelectionMode::Single};
    std::vector<std::shared_ptr<TMonitoredItem>> Items;
    TMetricsRows Rows;
    std::unique_ptr<TMetricsExporter> Exporter;
    std::string ReferenceBody;
    httplib::Server Reference;
    int ReferencePort = 0;
    std::thread ReferenceThread;

    // Stops the reference server so that listen_after_bind returns on its thread, then joins it;
    // destroying a joinable std::thread calls std::terminate.
    ~TFixture() {
        Reference.stop();
        if (ReferenceThread.joinable())
            ReferenceThread.join();
    }
};

// Function-local static: made on the first call in main and destroyed only after main returns.
TFixture& Fixture() {
    static TFixture fixture;
    return fixture;
}

// Items as a fleet shows them: servers and sites, most well, some down for a while, each with
// a few checks behind it.
void MakeItems(TFixture& AFixture, const QString& AFolder) {
    auto store = std::make_shared<TXMLOptions>(AFolder + QStringLiteral("/Settings.xml"));
    TRowTableUpdate update(AFixture.Table);
    for (int i = 0; i < ItemCount; ++i) {
        // Unique names of 36 characters: for i = 0, 0x1000000 in upper-case hex is "1000000",
        // padded on the left with 25 zeros after "Item".
        const QByteArray name =
            "Item" + QByteArray::number(0x1000000 + i, 16).toUpper().rightJustified(32, '0');
        std::shared_ptr<TMonitoredItem> item;
        if (i % 5 == 4) {
            TCheckSiteSettings settings(store, name);
            settings.SetURL(
                QStringLiteral("https://www.shop%1.example.com/status?day={Today}").arg(i));
            auto site = std::make_shared<TMonitoredSite>(settings, TRequestOptions{});
            RecordCheckedOutcome(site->Status(), QStringLiteral("Code found"), true, 10);
            item = site;
        } else {
            TCheckServerSettings settings(store, name);
            settings.SetURL(QStringLiteral("https://server%1.example.net:3745/").arg(i));
            auto server = std::make_shared<TMonitoredServer>(settings, TRequestOptions{});
            // The third argument is false only for servers whose index divides by 17 (0, 17, 34,
            // ...).
            RecordCheckedOutcome(server->Status(), QStringLiteral("Bad response"), i % 17 != 0, 10);
            item = server;
        }
        // Four durations per item, scaled by 1, 2 or 3 after i % 3: item 5 observes 0.06, 0.21,
        // 0.9 and 3.6 s.
        for (const double seconds : {0.02, 0.07, 0.3, 1.2})
            item->CheckDurations.Observe(seconds * (1 + i % 3));
        AFixture.Table.AddRow()->SetObject(item.get());
        AFixture.Items.push_back(std::move(item));
    }
}

// libcurl write callback: appends each chunk to the std::string given as CURLOPT_WRITEDATA and
// reports every byte as taken; any other count makes libcurl abort the transfer.
size_t CollectBody(char* AData, size_t ASize, size_t ACount, void* AContext) {
    static_cast<std::string*>(AContext)->append(AData, ASize * ACount);
    return ASize * ACount;
}

// A fresh handle per call, so every GET opens its own loopback connection, for the scrape and the
// reference alike. A failed transfer returns whatever body arrived, possibly none; the callers
// judge the answer by its size.
std::string Get(int APort) {
    CURL* handle = curl_easy_init();
    std::string body;
    const std::string url = "http://127.0.0.1:" + std::to_string(APort) + "/metrics";
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &CollectBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    curl_easy_perform(handle);
    curl_easy_cleanup(handle);
    return body;
}

// The monitor's answer made alone, without HTTP.
void BM_RenderItemMetrics(benchmark::State& AState) {
    // Renders the Rows made once in main, so neither building the rows nor HTTP is timed.
    for (auto _ : AState)
        benchmark::DoNotOptimize(RenderItemMetrics(Fixture().Rows));
}
BENCHMARK(BM_RenderItemMetrics)->Unit(benchmark::kMillisecond)->Repetitions(Repetitions);

// The reference: the same bytes over the same loopback HTTP, ready-made.
void BM_ReferenceTransfer(benchmark::State& AState) {
    // The reference must come back at exactly its full size; a run with an error is left out of
    // the fastest times.
    for (auto _ : AState)
        if (Get(Fixture().ReferencePort).size() != Fixture().ReferenceBody.size())
            AState.SkipWithError("the reference answer is incomplete");
}
// Real time, because the server answers on another thread, whose work the benchmark thread's
// processor time would miss.
BENCHMARK(BM_ReferenceTransfer)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(Repetitions);

// A whole scrape: GET /metrics from the monitor's metrics server.
void BM_Scrape(benchmark::State& AState) {
    // The live answer is accepted from half the reference size up: with a 2,000,000-byte
    // reference, at least 1,000,000 bytes.
    for (auto _ : AState)
        if (Get(Fixture().Exporter->Port()).size() < Fixture().ReferenceBody.size() / 2)
            AState.SkipWithError("the scrape answer is incomplete");
}
BENCHMARK(BM_Scrape)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(Repetitions);

// Keeps the least wall time of every benchmark over its repetitions: a scrape crosses threads,
// and the fastest run is the one least disturbed by other processes.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    // Only per-repetition runs without error count; the aggregate rows of the repetitions are
    // skipped. Every run still goes on to the console.
    void ReportRuns(const std::vector<Run>& AReports) override {
        for (const Run& run : AReports)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                const auto [time, added] =
                    FTimes.try_emplace(run.run_name.function_name, run.GetAdjustedRealTime());
                if (!added)
                    time->second = std::min(time->second, run.GetAdjustedRealTime());
            }
        ConsoleReporter::ReportRuns(AReports);
    }
    // Function name to its least real time per iteration, in the benchmark's unit (milliseconds
    // here).
    std::map<std::string, double> FTimes;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    QTemporaryDir folder;
    TFixture& fixture = Fixture();
    MakeItems(fixture, folder.path());
    fixture.Rows = MetricsRows(fixture.Items);
    // Port 0 lets the system choose a free port, which Port() then reports.
    fixture.Exporter = std::make_unique<TMetricsExporter>(
        fixture.Table, TListenAddress{QStringLiteral("127.0.0.1"), 0});
    // The exporter's real answer, fetched once before any benchmark, is the body the reference
    // serves.
    fixture.ReferenceBody = Get(fixture.Exporter->Port());
    fixture.Reference.Get("/metrics", [&](const httplib::Request&, httplib::Response& AResponse) {
        AResponse.set_content(fixture.ReferenceBody, MetricsContentType);
    });
    // bind_to_any_port binds now and returns the chosen port; listen_after_bind only runs the
    // accept loop on the thread.
    fixture.ReferencePort = fixture.Reference.bind_to_any_port("127.0.0.1");
    fixture.ReferenceThread = std::thread([&] { fixture.Reference.listen_after_bind(); });
    // Waits for the accept loop, so the first reference run does not meet a server that is not yet
    // listening.
    while (!fixture.Reference.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::printf("Scrape answer: %d items, %zu bytes\n", ItemCount, fixture.ReferenceBody.size());

    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // 0 for a benchmark without a clean run, for example one left out by --benchmark_filter; for
    // the reference or the scrape that suppresses the summary.
    const auto time = [&](const char* AName) {
        const auto found = reporter.FTimes.find(AName);
        return found == reporter.FTimes.end() ? 0.0 : found->second;
    };
    const double render = time("BM_RenderItemMetrics");
    const double reference = time("BM_ReferenceTransfer");
    const double scrape = time("BM_Scrape");
    if (reference > 0 && scrape > 0)
        std::printf("Fastest of %d runs: scrape of %d items: %.1f ms (target: under 100 ms; "
                    "rendering alone %.1f ms); the same bytes ready-made: %.1f ms; ratio %.2f\n",
                    Repetitions, ItemCount, scrape, render, reference, scrape / reference);
    // Released here while the QCoreApplication on the stack still exists; the static fixture
    // itself is destroyed only after main returns.
    fixture.Exporter.reset();
    return 0;
}
