// The VigilonRemoteClient program end to end: its console modes against real local servers and
// a real VigilonService.
#include "common/XMLTools.h"
#include "remote_core/MonitorTestSupport.h"
#include "remoteclient/core/HttpRequests.h"
#include "support/TestVigilonService.h"

#include <QProcess>
#include <QRegularExpression>
#include <csignal>
#include <gtest/gtest.h>
#include <map>

namespace {

// Path of the built client binary; the VIGILON_BINARY_DIR macro is spliced into the string literal
// at compile time.
QString RemoteClientProgram() {
    return QStringLiteral(VIGILON_BINARY_DIR "/remoteclient/app/VigilonRemoteClient");
}

// Outcome of one program run. ExitCode stays -1 and both streams stay empty when the run hung or
// crashed, so any expected exit code then fails.
struct TRun {
    int ExitCode = -1;
    QString Out;
    QString Err;
};

// Starts the program with the given arguments and waits up to 120000 ms for it to finish. Standard
// output and error are read only after a normal exit.
TRun RunProgram(const QStringList& AArguments) {
    QProcess process;
    process.start(RemoteClientProgram(), AArguments);
    TRun run;
    // A time-out or a crash returns the default TRun unchanged.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.ExitCode = process.exitCode();
    run.Out = QString::fromUtf8(process.readAllStandardOutput());
    run.Err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// Each test gets its own temporary directory for the settings file, and its own local servers.
class RemoteClientProgramTest : public ::testing::Test {
protected:
    QTemporaryDir Dir;
    // This member is initialised after Dir because members initialise in declaration order;
    // swapping the two would call filePath on a directory not yet built.
    QString SettingsPath = Dir.filePath("Settings.xml");
    TLocalServers Servers;
};

} // namespace

// A single check pass over one server and one site for each outcome. The printed table is then
// checked cell by cell.
TEST_F(RemoteClientProgramTest, CheckOncePrintsEveryRowAsTheTableShowsItAndFailsOnAFailure) {
    TestServiceSettings serviceSettings;
    // TLS is on so that the pass has a service key to pin.
    serviceSettings.UseSSL = true;
    TestVigilonService service(VigilonServiceProgram(), serviceSettings);
    ASSERT_TRUE(service.WaitUntilListening()) << service.Log().toStdString();
    const QString page = Servers.Base() + "/page";
    // The fifth server has its second field false and gets no row. That is why four server rows
    // follow the header.
    const std::vector<TServerSpec> servers = {
        {service.BaseURL() + "/", true, 10, serviceSettings.Login, serviceSettings.Password},
        {Servers.Refused()},
        {Servers.Base() + "/missing"},
        {Servers.Base() + "/text"},
        {"http://127.0.0.1:9/inactive", false}};
    // The first two sites search the page for a text. The last two give an XPath and the value its
    // result must equal.
    const std::vector<TSiteSpec> sites = {
        {page + "?found", true, 10, "Alpha"},
        {page + "?notfound", true, 10, "Gamma"},
        {page + "?valid", true, 10, "", "//p[@id='a']/text()", "Alpha"},
        {page + "?mismatch", true, 10, "", "//p", "Alpha"}};
    WriteSettingsFile(SettingsPath, servers, sites);

    const TRun run = RunProgram({"--check-once", "--settings", SettingsPath});
    // A single failed row is enough to make the exit code 1; stderr is shown if it is not.
    EXPECT_EQ(run.ExitCode, 1) << run.Err.toStdString();
    QStringList lines = run.Out.split('\n');
    // The output ends with a newline, so the last piece of the split is empty; it is checked and
    // dropped.
    ASSERT_EQ(lines.takeLast(), "");
    // The header plus eight rows: four servers and four sites.
    ASSERT_EQ(lines.size(), 9) << run.Out.toStdString();
    EXPECT_EQ(lines[0], "Type\tLink\tStatus\tLast check time\tLast success\tNext check time\t"
                        "Downtime");

    // Rows in table order: the servers in store order, then the sites.
    const QRegularExpression time("^\\d\\d:\\d\\d$");
    // Empty entries skip the status check. Row 0 is the service, whose report text is matched
    // below. Row 1 is the refused server, which is only checked against "Initial state".
    const QStringList expectedStatus = {"",
                                        "",
                                        "Failed to connect",
                                        "Bad response",
                                        "Code found",
                                        "Code not found",
                                        "Validated",
                                        "XPath mistmatch"};
    for (int i = 0; i < 8; ++i) {
        const QStringList cells = lines[i + 1].split('\t');
        ASSERT_EQ(cells.size(), 7) << lines[i + 1].toStdString();
        // The first four rows are servers; row i+1 matches servers[i], and row i+1 matches
        // sites[i-4] after that.
        const bool isServer = i < 4;
        EXPECT_EQ(cells[0], isServer ? "Server" : "Site");
        EXPECT_EQ(cells[1], isServer ? servers[size_t(i)].URL : sites[size_t(i - 4)].URL);
        if (!expectedStatus[i].isEmpty()) {
            EXPECT_EQ(cells[2], expectedStatus[i]) << cells[1].toStdString();
        }
        // These are the last check, last success and next check columns. An unset time prints
        // "00:00", which also matches.
        for (int column : {3, 4, 5})
            EXPECT_TRUE(time.match(cells[column]).hasMatch()) << cells[column].toStdString();
        // Zero downtime, blank-padded in the form FormatDowntime gives for 0 minutes.
        EXPECT_EQ(cells[6], "   0: 0");
    }
    const QStringList service1 = lines[1].split('\t');
    // The service row's status is its report: the service time, then free memory.
    EXPECT_TRUE(QRegularExpression("^.+: Physical free: .+ MB, Total free: .+ MB\\.$")
                    .match(service1[2])
                    .hasMatch())
        << service1[2].toStdString();
    // The one pass pinned the service's key over TLS in the settings file; the plain ones got none.
    const TXMLOptions file(SettingsPath);
    // The stored pin must equal the pin read from the service itself; "(none)" makes the test fail
    // if no pin could be read.
    EXPECT_EQ(file.GetAsWideStringDef("Servers/Server1/PinnedPublicKey", QString()).toLatin1(),
              ReadServerPublicKeyPin(service.BaseURL()).value_or("(none)"));
    // Server4 is the /text server over plain HTTP, so nothing is pinned for it.
    EXPECT_FALSE(file.ValueExists("Servers/Server4/PinnedPublicKey"));
    EXPECT_NE(service1[4], "00:00"); // succeeded: last success set
    const QStringList refused = lines[2].split('\t');
    EXPECT_NE(refused[2], "Initial state");
    // A server that cannot be reached leaves its next check time at the unset "00:00".
    EXPECT_EQ(refused[5], "00:00"); // no bookkeeping for an unreachable server
}

TEST_F(RemoteClientProgramTest, CheckOnceExitsZeroWhenAllIsWellOrNothingIsWatched) {
    // No servers and one site whose page contains "Beta".
    WriteSettingsFile(SettingsPath, {}, {{Servers.Base() + "/page", true, 10, "Beta"}});
    TRun run = RunProgram({"--check-once", "--settings", SettingsPath});
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_TRUE(run.Out.contains("\tCode found\t"));

    // A settings file that does not exist loads as an empty list rather than as an error, so only
    // the header prints.
    run = RunProgram({"--check-once", "--settings", Dir.filePath("missing.xml")});
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Out.count('\n'), 1); // the header only
}

TEST_F(RemoteClientProgramTest, WrongArgumentsOrUnloadableSettingsExitTwoWithAMessage) {
    // Writes a valid file, then stores a non-number in a numeric field so that loading it fails.
    WriteSettingsFile(SettingsPath, {{"http://a/"}}, {});
    auto store = std::make_shared<TXMLOptions>(SettingsPath);
    store->SetValue(QStringLiteral("Servers/Server1/CheckIntervalMinutes"), QStringLiteral("ten"));
    store->Save();
    const QString good = Dir.filePath("good.xml");
    WriteSettingsFile(good, {}, {});
    // The cases are: an unknown option, two modes at once, --settings without a path, a stray
    // argument, a stray name, and the unloadable file.
    const QStringList cases[] = {
        {"--bogus"},
        {"--check-once", "--console"},
        {"--check-once", "--settings"},
        {"--check-once", "--settings", good, "extra"},
        {"--check-once", "--settings", good, "Hide"},
        {"--check-once", "--settings", SettingsPath},
    };
    for (const QStringList& arguments : cases) {
        const TRun run = RunProgram(arguments);
        EXPECT_EQ(run.ExitCode, 2) << arguments.join(' ').toStdString();
        EXPECT_FALSE(run.Err.trimmed().isEmpty()) << arguments.join(' ').toStdString();
        EXPECT_TRUE(run.Out.isEmpty()) << arguments.join(' ').toStdString();
    }
    // A stray bare word is reported by its name.
    EXPECT_TRUE(RunProgram({"--check-once", "--settings", good, "Hide"})
                    .Err.contains("Parameter name \"Hide\" not found in application path"));

    // --help exits 0 and names the modes, the settings option, the interrupt signal and the exit
    // status.
    const TRun help = RunProgram({"--help"});
    EXPECT_EQ(help.ExitCode, 0);
    for (const char* word : {"--check-once", "--console", "--settings", "SIGINT", "Exit status"})
        EXPECT_TRUE(help.Out.contains(word)) << word;
}

// Without a display and without a mode the program says that it runs in console mode, and does.
TEST_F(RemoteClientProgramTest, ConsolePrintsTheTableAndNotificationsUntilInterrupted) {
    const QString ok = Servers.Base() + "/ok";
    // The first server answers on /ok with credentials; the second refuses connections.
    WriteSettingsFile(SettingsPath, {{ok, true, 10, "admin", "secret"}, {Servers.Refused()}}, {});
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Clearing the display variables makes the program take its no-display path.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QLatin1String(name));
    process.setProcessEnvironment(environment);
    process.start(RemoteClientProgram(), {"--settings", SettingsPath});
    ASSERT_TRUE(process.waitForStarted());
    QString out;
    // Reads stdout in 50 ms steps for up to 30 s. out keeps everything read so far, so later waits
    // also see earlier output.
    const auto waitForOutput = [&](const QString& text) {
        return WaitUntil(
            [&] {
                process.waitForReadyRead(50);
                out += QString::fromUtf8(process.readAllStandardOutput());
                return out.contains(text);
            },
            30000);
    };
    // At start every row reads "Initial state"; then the results and the warning follow.
    EXPECT_TRUE(waitForOutput("Server\t" + ok + "\tInitial state\t")) << out.toStdString();
    EXPECT_TRUE(waitForOutput("Server\t" + ok + "\t" + ReportStatusText("12:00:00")))
        << out.toStdString();
    // The refused server raises a warning notification that lasts 5 seconds.
    EXPECT_TRUE(
        waitForOutput("Notification (warning, 5 s):\n" + Servers.Refused() + ": Check failed\n"))
        << out.toStdString();
    ::kill(pid_t(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    const QString errors = QString::fromUtf8(process.readAllStandardError());
    // Stderr holds exactly one line: the notice that names --console.
    EXPECT_EQ(errors.count(QLatin1Char('\n')), 1) << errors.toStdString();
    EXPECT_TRUE(errors.contains("--console")) << errors.toStdString();
}
