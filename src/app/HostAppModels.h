#pragma once

#include "HostInstanceCoordinator.h"
#include "codex/CodexGatewayUpgrade.h"
#include "common/Preferences.h"
#include "lifecycle/GatewayLifecycleModel.h"
#include "management/GatewayManagementModel.h"
#include "settings/HostPowerModel.h"
#include "update/MacUpdateModel.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <memory>

namespace pylora::gateway {
class GatewayStatusModel;
}
namespace pylora::projects {
class GatewaySessionModel;
}

namespace pylora::app {

// Where a copy of the app lives: its support folder, defaults and bundle.
struct HostEnvironment {
    QString supportFolder;
    bool isAcceptance = false;
    QString bundlePath; // empty when the program runs outside a bundle
    std::optional<QString> bundleIdentifier;
    std::optional<QString> currentBuild;
    std::optional<QString> currentVersion; // CFBundleShortVersionString
    std::optional<QString> updateFeedURL;  // PyloraUpdateFeedURL
    Preferences *preferences = nullptr;
    platform::GatewayServiceStatus serviceStatus = platform::GatewayServiceStatus::NotRegistered;
    // The login service of this bundle; none when the program runs outside a bundle.
    std::shared_ptr<platform::GatewayServiceManaging> service;
    // Whether a release is a valid newer one for a build (throws when not); the default asks
    // the release itself against the running program's environment.
    std::function<void(const installer::MacUpdateRelease &, const QString &)> validateRelease =
        [](const installer::MacUpdateRelease &release, const QString &build) { release.validate(build); };
};

// The five models of one managing copy and the subscription that keeps their Gateway port in
// step. Every canManage closure captures the coordinator's revision at creation, so a holder
// built before this copy lost its role stays silent for good.
class HostAppModels : public QObject {
    Q_OBJECT
public:
    HostAppModels(std::shared_ptr<HostInstanceCoordinator> coordinator, const HostEnvironment &environment, QObject *parent = nullptr);
    ~HostAppModels() override;

    gateway::GatewayStatusModel *statusModel() const { return m_statusModel.get(); }
    management::GatewayManagementModel *managementModel() const { return m_managementModel.get(); }
    // The sessions page's model, held by the management model.
    projects::GatewaySessionModel *sessionModel() const { return m_sessionModel; }
    lifecycle::GatewayLifecycleModel *lifecycleModel() const { return m_lifecycleModel.get(); }
    settings::HostPowerModel *powerModel() const { return m_powerModel.get(); }
    codex::CodexGatewayUpgrade *codexUpgrade() const { return m_codexUpgrade.get(); }
    Preferences *preferences() const { return m_preferences; }
    update::MacUpdateModel *updateModel() const { return m_updateModel.get(); }
    // The running app bundle; empty outside one.
    QString bundlePath() const { return m_bundlePath; }

    // Starts update, lifecycle, status and power models, in that order.
    void startModels();
    // Stops update, status, power, lifecycle and management models, in that order.
    QCoro::Task<> shutDownModels();

    static bool canManage(const HostInstanceCoordinator &coordinator, qint64 revision);

private:
    void applyPort(int port);

    std::shared_ptr<HostInstanceCoordinator> m_coordinator;
    QString m_bundlePath;
    Preferences *m_preferences = nullptr;
    std::unique_ptr<gateway::GatewayStatusModel> m_statusModel;
    std::unique_ptr<lifecycle::GatewayLifecycleModel> m_lifecycleModel;
    std::unique_ptr<update::MacUpdateModel> m_updateModel;
    std::unique_ptr<management::GatewayManagementModel> m_managementModel;
    projects::GatewaySessionModel *m_sessionModel = nullptr;
    std::unique_ptr<settings::HostPowerModel> m_powerModel;
    // After the models it drives, so that it goes first.
    std::unique_ptr<codex::CodexGatewayUpgrade> m_codexUpgrade;
    std::optional<int> m_deliveredPort;
    // Ends an acceptance snapshot that outlives this holder.
    Cancellation m_snapshotCancellation;
};

} // namespace pylora::app
