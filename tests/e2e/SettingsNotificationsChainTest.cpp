// Push-notification enrolment through the real chain: the settings model's own admin requests
// against the Gateway stand-in, and what the notifications card shows at each step.
#include "BundleChain.h"

#include "common/Preferences.h"
#include "lifecycle/GatewayLifecycleModel.h"
#include "platform/NetworkPathMonitor.h"
#include "settings/HostSettingsModel.h"
#include "settings/qml/SettingsGeneralRules.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace pylora;
using namespace pylora::test;
using namespace std::chrono_literals;

namespace {

// Starts the Gateway from its source with extra configuration keys for the Codex executable, the
// Codex version and the device name.
struct NotificationsStandIn {
    quint16 port = freePort();
    GatewayStandIn process;

    // The comma expression writes the configuration into the prepared support folder before
    // `supportFolder()` is passed to the process.
    NotificationsStandIn()
        : process(sourceStandIn(),
                  (writeGatewayConfiguration(prepareSupportFolder(), port,
                                             {{QStringLiteral("codexExecutable"), QStringLiteral("/usr/bin/true")},
                                              {QStringLiteral("codexVersion"), QStringLiteral("codex-cli 0.0.0")},
                                              {QStringLiteral("deviceName"), QStringLiteral("测试主机")}}),
                   supportFolder()))
    {
    }
};

} // namespace

TEST(SettingsNotificationsChain, EnrollingThroughTheGatewaySwitchesTheCardToEnrolled)
{
    NotificationsStandIn gateway;
    // The test goes on only once the Gateway accepts connections on its port.
    ASSERT_TRUE(gateway.process.waitUntilListening(gateway.port));

    // A lifecycle model without a login service: it reads the saved port and starts nothing.
    Preferences preferences(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Pylora/notifications-e2e.json"));
    // The configuration store reads the support folder just written. The remaining fields give the
    // preferences file, an empty string, a startup policy and two callbacks: the first always
    // true, the second always false.
    lifecycle::GatewayLifecycleModel::Setup setup{lifecycle::ManagedGatewayConfigurationStore(supportFolder(), false), &preferences,
                                                 QString(), lifecycle::GatewayStartupPolicy{30, 0.5, 0, 600, 2},
                                                 [] { return true; }, [] { return false; }};
    // The factory returns a null monitor, so no network path monitor is created.
    setup.makePathMonitor = [] { return std::unique_ptr<platform::NetworkPathMonitor>(); };
    lifecycle::GatewayLifecycleModel lifecycle(std::move(setup));
    settings::HostSettingsModel::Setup settingsSetup;
    settingsSetup.lifecycle = &lifecycle;
    settings::HostSettingsModel model(std::move(settingsSetup));
    // The settings model's baseline port must match the port written into the configuration, which
    // shows the lifecycle model read it from disk.
    ASSERT_EQ(model.baseline().port, gateway.port);
    settings::SettingsGeneralView card;
    card.setSettings(&model);

    runTask(model.loadNotifications());
    ASSERT_TRUE(model.notificationStatus().has_value());
    EXPECT_EQ(card.notificationBody(), QStringLiteral("notEnrolled"));
    // Enrolling stays disabled until both the origin and the enrollment code are set, as the check
    // after them shows.
    EXPECT_FALSE(card.notificationEnrollEnabled());

    // The origin is given with surrounding spaces; the card later shows it trimmed.
    model.setNotificationOrigin(QStringLiteral("  https://push.example.com "));
    model.setNotificationEnrollmentCode(QStringLiteral("one-time-code-1234"));
    EXPECT_TRUE(card.notificationEnrollEnabled());
    // The enroll command is sent with `std::nullopt`. The `setEnabled` command below is sent with
    // `true` instead.
    runTask(model.sendNotificationCommand(QStringLiteral("enroll"), std::nullopt));
    ASSERT_TRUE(model.notificationNotice().has_value());
    EXPECT_EQ(model.notificationNotice()->title, QStringLiteral("通知配置已保存"));
    EXPECT_EQ(card.notificationBody(), QStringLiteral("enrolled"));
    EXPECT_EQ(card.notificationOrigin(), QStringLiteral("https://push.example.com")); // sent trimmed
    // After a successful enroll, the one-time code is cleared from the model.
    EXPECT_TRUE(model.notificationEnrollmentCode().isEmpty());
    EXPECT_EQ(card.notificationCounters(), QStringLiteral("等待处理：0 · 撤销待确认：0 · APNs 已接受：0"));

    runTask(model.sendNotificationCommand(QStringLiteral("setEnabled"), true));
    EXPECT_TRUE(card.notificationSendingEnabled());

    // A fresh read finds the Gateway's record as the commands left it.
    runTask(model.loadNotifications());
    EXPECT_EQ(card.notificationBody(), QStringLiteral("enrolled"));
    EXPECT_TRUE(card.notificationSendingEnabled());
    EXPECT_FALSE(model.notificationNotice().has_value());
}
