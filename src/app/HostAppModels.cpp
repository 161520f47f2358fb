#include "HostAppModels.h"

#include "gateway_client/GatewayStatusModel.h"
#include "common/Json.h"
#include "installer/MacUpdateTransaction.h"
#include "lifecycle/GatewaySettings.h"
#include "update/UpdateMaintenanceGuard.h"

#include <QDir>
#include <QFile>

namespace pylora::app {

bool HostAppModels::canManage(const HostInstanceCoordinator &coordinator, qint64 revision)
{
    return coordinator.holdsLock() && !coordinator.issue() && coordinator.revision() == revision;
}

HostAppModels::HostAppModels(std::shared_ptr<HostInstanceCoordinator> coordinator, const HostEnvironment &environment, QObject *parent)
    : QObject(parent), m_coordinator(std::move(coordinator))
{
    const QString folder = environment.supportFolder;
    lifecycle::ManagedGatewayConfigurationStore store(folder, environment.isAcceptance);
    m_statusModel = std::make_unique<gateway::GatewayStatusModel>(store.loadNetworkSettings().port);
    const qint64 revision = m_coordinator->revision();

    // The closures hold the coordinator, never this holder.
    auto coordinatorRef = m_coordinator;
    auto manage = [coordinatorRef, revision] { return canManage(*coordinatorRef, revision); };
    auto maintenance = [folder] { return update::isUpdateMaintenanceActive(folder); };
    auto manageOutsideMaintenance = [manage, maintenance] { return manage() && !maintenance(); };

    m_lifecycleModel = std::make_unique<lifecycle::GatewayLifecycleModel>(lifecycle::GatewayLifecycleModel::Setup{
        store, environment.preferences, environment.bundlePath, lifecycle::GatewayStartupPolicy{30, 0.5, 15, 600, 2}, manage,
        maintenance, environment.serviceStatus, environment.service});
    auto *lifecycle = m_lifecycleModel.get();

    m_updateModel = std::make_unique<update::MacUpdateModel>(
        update::MacUpdateModel::Setup{lifecycle, folder, environment.bundlePath, environment.currentBuild, manage, environment.preferences});
    restoreUpdateState(environment);

    m_managementModel = std::make_unique<management::GatewayManagementModel>(store.loadNetworkSettings().port, manageOutsideMaintenance);

    m_powerModel = std::make_unique<settings::HostPowerModel>(settings::HostPowerSettingsStore{folder},
                                                              lifecycle::defaultGatewayPort(environment.isAcceptance), manageOutsideMaintenance);
    m_powerModel->loadSettings();

    // The port subscription: the current port at once, then each new one, repeats dropped.
    connect(lifecycle, &lifecycle::GatewayLifecycleModel::networkSettingsChanged, this, [this] { applyPort(m_lifecycleModel->port()); });
    applyPort(lifecycle->port());
}

HostAppModels::~HostAppModels() = default;

void HostAppModels::applyPort(int port)
{
    if (m_deliveredPort == port)
        return;
    m_deliveredPort = port;
    m_statusModel->updatePort(port);
    m_managementModel->updatePort(port);
    m_powerModel->setPort(port);
}

void HostAppModels::restoreUpdateState(const HostEnvironment &environment)
{
    using Phase = update::MacUpdateModel::Phase;
    update::MacUpdateModel::State state;

    // The schedule; a missing or undecodable one is the default (automatic updates off).
    update::MacUpdateSchedule schedule;
    if (environment.preferences) {
        if (const auto stored = environment.preferences->value(QLatin1String(update::MacUpdateSchedule::PreferenceKey))) {
            try {
                schedule = update::MacUpdateSchedule::decode(json::ObjectReader(*stored));
            } catch (const std::exception &) {
            }
        }
    }
    bool dropDownload = false;
    if (const auto &download = schedule.download) {
        bool valid = download->attempts >= 0 && download->attempts <= 3;
        if (valid) {
            try {
                environment.validateRelease(download->release, m_updateModel->currentBuild());
            } catch (const std::exception &) {
                valid = false;
            }
        }
        if (valid) {
            state.releaseVersion = download->release.version;
            const bool waiting = download->attempts != 3 && !download->paused && schedule.enabled;
            state.phase = waiting ? Phase::waitingToRetry : Phase::available;
            state.message = waiting ? QStringLiteral("下载将按计划自动重试，也可以立即手动更新。")
                                    : QStringLiteral("发现 Pylora ") + download->release.version + QStringLiteral("，可以手动下载更新。");
        } else {
            schedule.download.reset();
            dropDownload = true;
        }
    }
    if (dropDownload)
        m_updateModel->setSchedule(schedule);
    else
        m_updateModel->setScheduleWithoutSaving(schedule);

    if (!QFile::exists(environment.supportFolder + QLatin1Char('/') + QLatin1String(installer::MacUpdateTransaction::fileName))) {
        m_updateModel->setState(state);
        return;
    }
    try {
        const auto transaction = installer::MacUpdateTransaction::read(environment.supportFolder);
        state.automaticRecovery = transaction.automatic.value_or(false);
        const QString ownPath = installer::MacUpdateTransaction::resolvedPath(environment.bundlePath);
        const bool foreign = environment.bundlePath.isEmpty() || !environment.bundleIdentifier ||
                             installer::MacUpdateTransaction::resolvedPath(transaction.destinationPath()) != ownPath ||
                             transaction.bundleID != *environment.bundleIdentifier;
        if (foreign) {
            state.needsRecovery = true;
            state.phase = Phase::recoveryRequired;
            state.message = QStringLiteral("更新记录属于另一个 App 副本，请从原安装位置打开。");
        } else if (transaction.phase == installer::MacUpdateTransaction::Phase::Recovered) {
            state.needsRecovery = true;
            state.phase = Phase::recovering;
            if (transaction.detail)
                state.message = *transaction.detail;
        } else if (transaction.phase == installer::MacUpdateTransaction::Phase::Ready &&
                   transaction.sourceBuild == m_updateModel->currentBuild()) {
            state.releaseVersion = transaction.release.version;
            state.canInstall = true;
            state.phase = Phase::ready;
            state.message = QStringLiteral("更新包已准备好。点击“安装并重启”后会重新校验并检查任务状态。");
        } else {
            state.needsRecovery = true;
            state.phase = Phase::recovering;
            state.message = QStringLiteral("正在核对上次更新结果。");
        }
    } catch (const Error &error) {
        state.needsRecovery = true;
        state.phase = Phase::recoveryRequired;
        state.message = error.description();
    }
    m_updateModel->setState(state);
}

void HostAppModels::startModels()
{
    m_updateModel->start();
    m_lifecycleModel->startMonitoring();
    m_statusModel->startPolling();
    m_powerModel->startPolling();
}

QCoro::Task<> HostAppModels::shutDownModels()
{
    QPointer self(this);
    co_await m_updateModel->stop();
    if (!self)
        co_return;
    m_statusModel->stopPolling();
    m_powerModel->stopPolling();
    co_await m_lifecycleModel->suspendManagement();
    if (!self)
        co_return;
    m_managementModel->setHasCurrentDeviceConnections(false);
    m_managementModel->resetPairing();
    co_await m_managementModel->cancelAllRequests();
}

} // namespace pylora::app
