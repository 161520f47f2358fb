#pragma once

// A lifecycle model over a fake login service, a probe that finds the Gateway once the service
// is registered, a configuration preparation that writes gateway.json like the real one (minus
// the Codex lookup) and a clock that the model's sleeps move.
#include "CoroTest.h"

#include "common/Preferences.h"
#include "lifecycle/GatewayLifecycleError.h"
#include "lifecycle/GatewayLifecycleModel.h"
#include "platform/GatewayServiceManaging.h"
#include "platform/NetworkPathMonitor.h"

#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace pylora::test {

class LifecycleRelease : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void released();
};

// A login service whose calls end at once, or hang until the test releases them.
class LifecycleFakeService : public platform::GatewayServiceManaging {
public:
    platform::GatewayServiceStatus current = platform::GatewayServiceStatus::NotRegistered;
    bool stayRegistered = false;
    bool hang = false;
    int registrations = 0;
    int unregistrations = 0;
    // Calls begun and not yet ended.
    int pending = 0;
    // Runs at each unregistration, as the Gateway's processes end.
    std::function<void()> onUnregister;
    LifecycleRelease release;

    platform::GatewayServiceStatus lastKnownStatus() const override { return current; }
    QCoro::Task<platform::GatewayServiceStatus> status() override { co_return current; }
    QCoro::Task<> registerService() override
    {
        ++pending;
        if (hang)
            co_await qCoro(&release, &LifecycleRelease::released);
        --pending;
        ++registrations;
        current = platform::GatewayServiceStatus::Enabled;
    }
    QCoro::Task<> unregisterService() override
    {
        ++pending;
        if (hang)
            co_await qCoro(&release, &LifecycleRelease::released);
        --pending;
        ++unregistrations;
        if (onUnregister)
            onUnregister();
        if (!stayRegistered)
            current = platform::GatewayServiceStatus::NotRegistered;
    }
};

// A healthy Gateway of `build` as the probe reports it.
inline lifecycle::GatewayRunningInstance runningGateway(const QString &build, const QString &instanceId, const QString &hostId,
                                                        bool managed = true)
{
    lifecycle::GatewayRunningInstance running;
    running.health.status = QStringLiteral("ok");
    running.health.protocolVersion = 1;
    running.health.serverVersion = QStringLiteral("0.5.2");
    running.health.appServer = QStringLiteral("ready");
    running.runtime = gateway::GatewayRuntimeIdentity{managed, build, instanceId, hostId};
    return running;
}

struct LifecycleModelFixture {
    static inline const QString HostId = QStringLiteral("host_test");
    static inline const QString Build = QStringLiteral("b1");

    QTemporaryDir dir;
    QString folder = dir.path() + QStringLiteral("/Pylora");
    QString bundle = dir.path() + QStringLiteral("/Pylora.app");
    Preferences preferences{dir.path() + QStringLiteral("/prefs.json")};
    std::shared_ptr<LifecycleFakeService> service = std::make_shared<LifecycleFakeService>();
    lifecycle::ManagedGatewayConfigurationStore store{folder, false};
    BootClock::time_point clock = BootClock::now();
    bool codexInstalled = true;
    // A started Gateway answers the probe.
    bool gatewayAnswers = true;
    std::function<void()> preflight = [] {};
    std::unique_ptr<lifecycle::GatewayLifecycleModel> model;

    LifecycleModelFixture()
    {
        QDir().mkpath(bundle + QStringLiteral("/Contents/Resources/Gateway"));
        QFile build(bundle + QStringLiteral("/Contents/Resources/Gateway/build-id"));
        build.open(QIODevice::WriteOnly);
        build.write(Build.toUtf8());
        QDir().mkpath(folder);
    }
    ~LifecycleModelFixture()
    {
        model.reset();
        emit service->release.released(); // ends abandoned calls, so nothing outlives the test
        spinFor(std::chrono::milliseconds(20));
    }

    void writeConfiguration(int port, const QString &name = QStringLiteral("Desk"))
    {
        lifecycle::ManagedGatewayConfiguration configuration;
        configuration.hostId = HostId;
        configuration.codexExecutable = QStringLiteral("/usr/bin/codex");
        configuration.codexVersion = QStringLiteral("1");
        configuration.deviceName = name;
        configuration.port = port;
        store.save(configuration);
    }

    QByteArray configurationBytes() const
    {
        QFile file(store.filePath(QStringLiteral("gateway.json")));
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }

    lifecycle::ManagedGatewayConfiguration prepare(std::optional<lifecycle::GatewayNetworkSettings> settings)
    {
        if (!codexInstalled)
            throw lifecycle::GatewayLifecycleError::codexNotFound();
        lifecycle::ManagedGatewayConfiguration configuration;
        configuration.hostId = HostId;
        const QByteArray existing = configurationBytes();
        if (!existing.isEmpty())
            configuration = lifecycle::ManagedGatewayConfiguration::decode(existing);
        configuration.codexExecutable = QStringLiteral("/usr/bin/codex");
        configuration.codexVersion = QStringLiteral("2");
        if (settings) {
            const auto valid = lifecycle::validateNetworkSettings(settings->deviceName, settings->port);
            configuration.deviceName = valid.deviceName;
            configuration.port = valid.port;
        }
        store.save(configuration);
        return configuration;
    }

    std::optional<lifecycle::GatewayRunningInstance> probe() const
    {
        if (!gatewayAnswers || service->registrations == 0 || service->current != platform::GatewayServiceStatus::Enabled)
            return std::nullopt;
        return runningGateway(Build, QStringLiteral("i-%1").arg(service->registrations), HostId);
    }

    lifecycle::GatewayLifecycleModel &make(platform::GatewayServiceStatus status, bool desiredRunning,
                                           const std::function<void(lifecycle::GatewayLifecycleModel::Setup &)> &adjust = {})
    {
        using namespace std::chrono;
        service->current = status;
        preferences.setValue(QStringLiteral("gateway.desiredRunning"), desiredRunning);
        lifecycle::GatewayLifecycleModel::Setup setup{store, &preferences, bundle, lifecycle::GatewayStartupPolicy{}, [] { return true; },
                                                      [] { return false; }};
        setup.service = service;
        setup.probe = [this](int, milliseconds) -> QCoro::Task<std::optional<lifecycle::GatewayRunningInstance>> {
            co_await sleepFor(0ms);
            co_return probe();
        };
        setup.prepare = [this](std::optional<lifecycle::GatewayNetworkSettings> settings,
                               Cancellation) -> QCoro::Task<lifecycle::ManagedGatewayConfiguration> {
            co_await sleepFor(0ms);
            co_return prepare(std::move(settings));
        };
        setup.preflight = [this] { preflight(); };
        setup.makePathMonitor = [] { return nullptr; };
        setup.now = [this] { return clock; };
        setup.sleep = [this](milliseconds span, Cancellation token) -> QCoro::Task<> {
            clock += span;
            co_await sleepFor(0ms, token);
        };
        setup.serviceCallLimit = 1s;
        if (adjust)
            adjust(setup);
        model = std::make_unique<lifecycle::GatewayLifecycleModel>(std::move(setup));
        return *model;
    }

    QString log() const
    {
        QFile file(folder + QStringLiteral("/Logs/host-startup.log"));
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll());
    }
};

} // namespace pylora::test
