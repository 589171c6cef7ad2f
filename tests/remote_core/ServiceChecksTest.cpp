// Server checks against the real VigilonService program, over HTTP and HTTPS.
#include "remoteclient/core/CheckServerStatus.h"

#include "support/TestVigilonService.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// The parameter picks the transport: false is HTTP, true is HTTPS. Each test starts its own
// service.
class ServiceChecksTest : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        TestServiceSettings settings;
        settings.UseSSL = GetParam();
        FService = std::make_unique<TestVigilonService>(VigilonServiceProgram(), settings);
        ASSERT_TRUE(FService->WaitUntilListening()) << FService->Log().toStdString();
        // Points the settings at the service root, with the service's login.
        FSettings.SetActive(true);
        FSettings.SetURL(FService->BaseURL() + "/");
        FSettings.SetUsername(settings.Login);
        FSettings.SetPassword(settings.Password);
    }

    std::unique_ptr<TestVigilonService> FService;
    TCheckServerSettings FSettings{nullptr, "ItemService"};
};

TEST_P(ServiceChecksTest, ReportShowsTheServiceTimeAndFreeMemory) {
    TCheckServerStatus status(FSettings);
    // One check runs to completion before the call returns.
    status.CheckStatus();
    EXPECT_TRUE(status.CurrentStatusSuccess()) << status.CurrentStatusText().toStdString();
    const QRegularExpression expected(QStringLiteral(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d: Physical free: \d+ MB, Total free: \d+ MB\.$)"));
    EXPECT_TRUE(expected.match(status.CurrentStatusText()).hasMatch())
        << status.CurrentStatusText().toStdString();
    EXPECT_TRUE(status.LastSuccessDT().isValid());
}

TEST_P(ServiceChecksTest, WrongPasswordShowsTheRefusal) {
    FSettings.SetPassword(QStringLiteral("wrong"));
    TCheckServerStatus status(FSettings);
    const QDateTime lastCheck = status.LastCheckDT();
    status.CheckStatus();
    // A refused login shows the HTTP status line, and the last check time stays unchanged.
    EXPECT_EQ(status.CurrentStatusText(), QStringLiteral("HTTP/1.1 401 Unauthorized"));
    EXPECT_FALSE(status.CurrentStatusSuccess());
    EXPECT_EQ(status.LastCheckDT(), lastCheck);
}

TEST_P(ServiceChecksTest, RebootReachesTheService) {
    TCheckServerStatus status(FSettings);
    // The service must log that it received the request.
    status.Reboot();
    EXPECT_EQ(status.CurrentStatusText(), QStringLiteral("Reboot initiated"));
    EXPECT_TRUE(status.CurrentStatusSuccess());
    EXPECT_TRUE(FService->WaitForLog(QStringLiteral("Reboot requested")))
        << FService->Log().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Transport, ServiceChecksTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             // Suffixes test names with the transport.
                             return info.param ? "Https" : "Http";
                         });

} // namespace
