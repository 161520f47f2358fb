// Settings against the real pieces: the app's power model writes power-settings.json, the
// Gateway stand-in reads it and runs the real launcher in its idle-sleep mode, which takes
// logind's inhibitor (a fake logind on a private bus stands in for the system bus).
#include "BundleChain.h"
#include "FakeLogind.h"
#include "PrivateBus.h"

#include "settings/HostPowerModel.h"

#include <QDBusConnection>
#include <QFile>

#include <gtest/gtest.h>

using namespace pylora;
using namespace pylora::test;
using namespace std::chrono_literals;

namespace {

// The stand-in, run by node as the login service would run it, with the fake system bus.
struct StandIn {
    quint16 port = freePort();
    GatewayStandIn process;

    explicit StandIn(const QString &busAddress)
        : process(sourceStandIn(), (writeGatewayConfiguration(prepareSupportFolder(), port), supportFolder()),
                  {{QStringLiteral("PYLORA_DEV_LAUNCHER"), QStringLiteral(PYLORA_LAUNCHER_PATH)},
                   {QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), busAddress}})
    {
    }
};

} // namespace

TEST(SettingsChain, KeepAwakeHoldsTheInhibitorWhileOnAndReleasesItWhenOff)
{
    PrivateBus bus;
    if (!bus.isRunning())
        GTEST_SKIP() << "dbus-daemon is not available";
    QDBusConnection connection = bus.connect(QStringLiteral("fake-system-bus"));
    FakeLogind logind;
    ASSERT_TRUE(connection.registerObject(QStringLiteral("/org/freedesktop/login1"), &logind, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(connection.registerService(QStringLiteral("org.freedesktop.login1")));

    StandIn gateway(bus.address());
    ASSERT_TRUE(spinUntil([&] { return QFile::exists(supportFolder() + QStringLiteral("/local-admin-token")); }, 60s));

    settings::HostPowerModel::Timing timing;
    timing.pollInterval = 200ms;
    settings::HostPowerModel power(settings::HostPowerSettingsStore{supportFolder()}, gateway.port, [] { return true; }, {}, timing);
    power.loadSettings();
    power.startPolling();

    power.setSleepPrevention(true);
    ASSERT_TRUE(spinUntil([&] { return power.statusText() == QStringLiteral("已生效"); }, 60s)) << power.statusText().toStdString();
    EXPECT_EQ(logind.arguments.value(0), QStringLiteral("idle:sleep"));
    EXPECT_FALSE(logind.released());

    power.setSleepPrevention(false);
    ASSERT_TRUE(spinUntil([&] { return power.statusText() == QStringLiteral("已关闭"); }, 60s)) << power.statusText().toStdString();
    EXPECT_TRUE(spinUntil([&] { return logind.released(); }, 20s)) << "the inhibitor is still held";
    runTask(power.stopPollingAndWait());
}
