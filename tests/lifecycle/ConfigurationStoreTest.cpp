#include "lifecycle/GatewayLifecycleError.h"
#include "lifecycle/ManagedGatewayConfigurationStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pylora::lifecycle;

namespace {

class ConfigurationStoreTest : public testing::Test {
protected:
    QString folder() const { return m_dir.path() + QStringLiteral("/Pylora"); }
    ManagedGatewayConfigurationStore store(bool acceptance = false) const { return {folder(), acceptance}; }
    void writeGatewayFile(const QByteArray &bytes)
    {
        QDir().mkpath(folder());
        QFile file(folder() + QStringLiteral("/gateway.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    QTemporaryDir m_dir;
};

TEST_F(ConfigurationStoreTest, NetworkSettingsFallBackToEditionDefaults)
{
    const QString defaultName = defaultNetworkSettings(false).deviceName;
    EXPECT_FALSE(defaultName.isEmpty());
    EXPECT_EQ(store(false).loadNetworkSettings(), (GatewayNetworkSettings{defaultName, 8787}));
    EXPECT_EQ(store(true).loadNetworkSettings(), (GatewayNetworkSettings{defaultName, 18787}));

    writeGatewayFile(R"({"version": 1, "hostId": "host_x", "codexExecutable": "/c", "codexVersion": "codex-cli 1"})");
    EXPECT_EQ(store(true).loadNetworkSettings(), (GatewayNetworkSettings{defaultName, 18787}));

    // Stored values come back as stored, even when they would not pass validation.
    writeGatewayFile(R"({"version": 7, "hostId": "host_x", "codexExecutable": "/c", "codexVersion": "codex-cli 1",
                         "deviceName": "  ", "port": 80})");
    EXPECT_EQ(store().loadNetworkSettings(), (GatewayNetworkSettings{QStringLiteral("  "), 80}));

    // Undecodable files give the defaults.
    writeGatewayFile(R"({"version": 1, "hostId": "host_x", "codexExecutable": "/c", "deviceName": "Desk", "port": 9000})");
    EXPECT_EQ(store().loadNetworkSettings(), (GatewayNetworkSettings{defaultName, 8787}));
    writeGatewayFile("not json");
    EXPECT_EQ(store().loadNetworkSettings(), (GatewayNetworkSettings{defaultName, 8787}));
}

} // namespace
