#pragma once

#include "HostAppModels.h"
#include "HostInstanceCoordinator.h"
#include "common/Async.h"
#include "common/TaskGroup.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pylora::platform {
class RunningCopies;
}

namespace pylora::app {

// Where the app's own logic begins: decides whether this copy manages the Gateway, builds,
// starts, drops and rebuilds its models as other copies come and go, and shows the main window
// on request.
class HostAppDelegate : public QObject {
    Q_OBJECT
public:
    struct Setup {
        HostEnvironment environment;
        // The other copies on the bus; absent in tests that run without one.
        platform::RunningCopies *copies = nullptr;
        // Overrides the copies for tests.
        HostInstanceCoordinator::Applications otherApplications;
        // This copy's own program, links resolved; empty means the running executable.
        QString executablePath;
        std::optional<QString> installationIssue;
        std::function<void()> quit;
        // Builds the models; the default builds HostAppModels on the environment.
        std::function<std::unique_ptr<HostAppModels>(std::shared_ptr<HostInstanceCoordinator>)> makeModels;
        // The work each activation starts on the models; the default polls the login service.
        std::function<QCoro::Task<>(HostAppModels *, Cancellation)> activationWork;
    };

    explicit HostAppDelegate(Setup setup, QObject *parent = nullptr);
    ~HostAppDelegate() override;

    HostAppModels *models() const { return m_models.get(); }
    const std::optional<HostInstanceIssue> &issue() const { return m_issue; }
    const std::optional<QString> &installationIssue() const { return m_installationIssue; }
    const HostInstanceCoordinator &coordinator() const { return *m_coordinator; }
    bool isCoordinating() const { return m_coordinationTask.isRunning(); }

    // Installed by the window layer: opens or raises the main window.
    void setShowMainWindow(std::function<void()> action) { m_showMainWindow = std::move(action); }

    void applicationDidFinishLaunching();
    void applicationDidBecomeActive();
    void didWake();
    void applicationsChanged() { refreshInstanceCoordination(); }
    void revealMainWindow();
    bool shouldTerminateAfterLastWindowClosed() const { return !m_models; }
    void refreshInstanceCoordination();
    // Asks the running copy to show itself, then quits this copy.
    void switchToRunningCopy();
    // A second start of the same program is a reopen: the running copy shows its window and
    // this one quits. True when that happened.
    bool reopenRunningCopy();

    QCoro::Task<> waitForCoordination() const { return m_coordinationTask.wait(); }

Q_SIGNALS:
    void modelsChanged();
    void issueChanged();

private:
    QCoro::Task<> coordinate(std::unique_ptr<HostAppModels> dropped, TaskGroup<> running, Cancellation token);
    std::unique_ptr<HostAppModels> makeModels();
    void setIssue(std::optional<HostInstanceIssue> issue);
    void quit();

    Setup m_setup;
    std::shared_ptr<HostInstanceCoordinator> m_coordinator;
    std::unique_ptr<HostAppModels> m_models;
    std::optional<HostInstanceIssue> m_issue;
    std::optional<QString> m_installationIssue;
    std::function<void()> m_showMainWindow;
    TaskHandle<> m_coordinationTask;
    // Work started on the current models; cancelled and awaited before they are dropped.
    TaskGroup<> m_activationTasks;
};

} // namespace pylora::app
