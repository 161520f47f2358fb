#pragma once

// The lifecycle and status models as the app holds them, over a copy of the development bundle
// in ~/Applications: the login service's session back end starts the bundle's launcher, which
// runs the Gateway stand-in. The machine has no Codex CLI, so the Gateway's configuration is
// written here and preparing hands back what is on disk unless a test says otherwise.
#include "CoroTest.h"

#include "common/Preferences.h"
#include "gateway_client/GatewayStatusModel.h"
#include "lifecycle/GatewayLifecycleModel.h"
#include "lifecycle/GatewayServiceFactory.h"
#include "platform/NetworkPathMonitor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <functional>

namespace pylora::test {

inline quint16 freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

inline QString supportFolder() { return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Pylora"); }

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct BundleChain {
    using Adjust = std::function<void(lifecycle::GatewayLifecycleModel::Setup &)>;

    QString bundle = QDir::homePath() + QStringLiteral("/Applications/Pylora.app");
    quint16 port = freePort();
    Preferences preferences;
    std::shared_ptr<lifecycle::SessionGatewayService> service;
    std::unique_ptr<lifecycle::GatewayLifecycleModel> lifecycle;
    std::unique_ptr<gateway::GatewayStatusModel> status;

    static lifecycle::ManagedGatewayConfigurationStore store() { return {supportFolder(), false}; }

    // `preferencesName` keeps each test's defaults apart; `adjust` changes the lifecycle's setup
    // before the model is made (another prepare step, a relay enrollment).
    explicit BundleChain(const QString &preferencesName, const Adjust &adjust = {})
        : preferences(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Pylora/") + preferencesName)
    {
        QDir().mkpath(QFileInfo(bundle).path());
        if (!QFileInfo::exists(bundle)) {
            EXPECT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), QStringLiteral(PYLORA_DEV_BUNDLE), bundle}), 0);
        }
        QDir().mkpath(supportFolder());
        QFile::setPermissions(supportFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        lifecycle::ManagedGatewayConfiguration configuration;
        configuration.hostId = QStringLiteral("host_e2e");
        configuration.codexExecutable = QStringLiteral("/usr/bin/true");
        configuration.codexVersion = QStringLiteral("codex-cli 0.0.0");
        configuration.deviceName = QStringLiteral("测试主机");
        configuration.port = port;
        store().save(configuration);

        service = lifecycle::makeSessionGatewayService(lifecycle::gatewayServiceConfiguration(bundle, false));
        service->setTerminationGrace(std::chrono::milliseconds(2000));
        lifecycle::GatewayLifecycleModel::Setup setup{store(), &preferences, bundle, lifecycle::GatewayStartupPolicy{30, 0.5, 0, 600, 2},
                                                     [] { return true; }, [] { return false; }};
        setup.service = service;
        setup.prepare = [](std::optional<lifecycle::GatewayNetworkSettings>, Cancellation) -> QCoro::Task<lifecycle::ManagedGatewayConfiguration> {
            co_return lifecycle::ManagedGatewayConfiguration::decode(readFile(store().filePath(QStringLiteral("gateway.json"))));
        };
        setup.makePathMonitor = [] { return std::unique_ptr<platform::NetworkPathMonitor>(); };
        if (adjust)
            adjust(setup);
        lifecycle = std::make_unique<lifecycle::GatewayLifecycleModel>(std::move(setup));
        status = std::make_unique<gateway::GatewayStatusModel>(port);
    }
    // A test's own models go first (its destructor runs before this one).
    ~BundleChain()
    {
        spinFor(std::chrono::milliseconds(50));
        if (lifecycle)
            runTask(lifecycle->suspendManagement());
        lifecycle.reset();
        try {
            runTask(service->unregisterService());
        } catch (const std::exception &error) {
            ADD_FAILURE() << "unregistering failed: " << error.what();
        }
    }
    BundleChain(const BundleChain &) = delete;
    BundleChain &operator=(const BundleChain &) = delete;
};

} // namespace pylora::test
