/*
 * HostAppDelegate decides, through a shared HostInstanceCoordinator, whether this copy manages,
 * and builds HostAppModels only when it does and has no installation issue. Launch, activation,
 * wake and changes in the running copies all rerun refreshInstanceCoordination. When another copy
 * takes over, the models and their activation work move into one coordination task. That task
 * waits for the work, shuts the models down, and builds fresh models if the coordinator lets this
 * copy manage again. switchToRunningCopy and reopenRunningCopy ask another copy to show its
 * window, through RunningCopies.
 */
#include "HostAppDelegate.h"

#include "gateway_client/GatewayStatusModel.h"
#include "platform/AppBundle.h"
#include "platform/RunningCopies.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>

namespace pylora::app {

namespace {

Q_LOGGING_CATEGORY(lcApp, "pylora.app")

QCoro::Task<> pollServiceStatus(HostAppModels *models, Cancellation token)
{
    // A task cancelled before it starts does not poll at all.
    if (!token.isCancelled())
        co_await models->lifecycleModel()->pollServiceStatus();
}

QString executableOrCurrent(const QString &path)
{
    return path.isEmpty() ? platform::currentExecutablePath() : path;
}

HostInstanceCoordinator::Applications applicationsOf(platform::RunningCopies *copies, const QString &executablePath)
{
    // Without a bus the coordinator sees no other copies.
    if (!copies)
        return [] { return QList<HostRunningApplication>(); };
    // The QPointer lets a call made after the copies object is gone return an empty list instead
    // of touching it.
    QPointer<platform::RunningCopies> guarded(copies);
    return [guarded, executablePath] {
        QList<HostRunningApplication> applications;
        if (!guarded)
            return applications;
        // The own path is resolved on every call, not once when the closure is made.
        const QString ownExecutable = executableOrCurrent(executablePath);
        for (const auto &copy : guarded->copies()) {
            auto application = HostRunningApplication::describe(copy);
            // The same program listens for the show-window notice whatever its bundle says.
            if (copy.executablePath == ownExecutable)
                application.supportsSingleInstance = true;
            applications.append(application);
        }
        return applications;
    };
}

} // namespace

HostAppDelegate::HostAppDelegate(Setup setup, QObject *parent) : QObject(parent), m_setup(std::move(setup))
{
    // A test list given in otherApplications wins over the bus.
    auto applications = m_setup.otherApplications ? m_setup.otherApplications : applicationsOf(m_setup.copies, m_setup.executablePath);
    m_coordinator = std::make_shared<HostInstanceCoordinator>(m_setup.environment.supportFolder, std::move(applications));
    m_installationIssue = m_setup.installationIssue;
    m_issue = m_coordinator->issue();
    // The models are built here but not started; applicationDidFinishLaunching starts them.
    if (m_coordinator->isActiveInstance() && !m_installationIssue)
        m_models = makeModels();
    if (m_setup.copies) {
        // A change in the running copies reruns coordination, and another copy's show request
        // raises this window.
        connect(m_setup.copies, &platform::RunningCopies::copiesChanged, this, &HostAppDelegate::applicationsChanged);
        connect(m_setup.copies, &platform::RunningCopies::showMainWindowRequested, this, &HostAppDelegate::revealMainWindow);
    }
}

HostAppDelegate::~HostAppDelegate()
{
    // No awaiting here: the app drops the delegate only after its event loop ended, so a
    // cancelled task never resumes into the models that die with it.
    m_coordinationTask.cancel();
}

std::unique_ptr<HostAppModels> HostAppDelegate::makeModels()
{
    if (m_setup.makeModels)
        return m_setup.makeModels(m_coordinator);
    return std::make_unique<HostAppModels>(m_coordinator, m_setup.environment);
}

void HostAppDelegate::setIssue(std::optional<HostInstanceIssue> issue)
{
    // An equal issue emits nothing, so repeated refreshes do not churn the issue properties.
    if (m_issue == issue)
        return;
    m_issue = std::move(issue);
    emit issueChanged();
}

void HostAppDelegate::quit()
{
    if (m_setup.quit)
        m_setup.quit();
    else
        QCoreApplication::quit();
}

void HostAppDelegate::applicationDidFinishLaunching()
{
    if (m_models)
        m_models->startModels();
    refreshInstanceCoordination();
}

void HostAppDelegate::refreshInstanceCoordination()
{
    if (m_installationIssue)
        return;
    // Nothing happens when no incompatible copy is found and either models exist or there is no
    // issue. A copy without models that still has an issue goes on, so it retries taking over.
    if (!m_coordinator->detectIncompatibleCopy() && (m_models || !m_coordinator->issue()))
        return;
    setIssue(m_coordinator->issue());
    // Only one coordination runs at a time; a call during it only updates the issue.
    if (m_coordinationTask.isRunning())
        return;
    // The models leave m_models before modelsChanged, so listeners already see null. They stay
    // alive inside the task until their work and shutdown have ended.
    std::unique_ptr<HostAppModels> dropped = std::move(m_models);
    TaskGroup<> running = std::move(m_activationTasks);
    running.cancel();
    const bool hadModels = dropped != nullptr;
    if (hadModels)
        emit modelsChanged();
    // Only a copy that had models reveals the window, now in its issue state.
    if (hadModels)
        revealMainWindow();
    // The mutable lambda hands ownership of the dropped models and the running group into
    // coordinate.
    m_coordinationTask = TaskHandle<>::start([this, dropped = std::move(dropped), running = std::move(running)](Cancellation token) mutable {
        return coordinate(std::move(dropped), std::move(running), token);
    });
}

QCoro::Task<> HostAppDelegate::coordinate(std::unique_ptr<HostAppModels> dropped, TaskGroup<> running, Cancellation token)
{
    // self turns null if the delegate is destroyed during an await, and then it is not touched.
    QPointer self(this);
    // Work on the dropped models may not honour its token at once: it ends before they stop.
    for (const auto &task : running) {
        try {
            // A cancelled task is expected and ignored. Any other failure is logged and the loop
            // goes on, so one failure cannot keep the models from shutting down.
            co_await task.wait();
        } catch (const CancelledError &) {
        } catch (const std::exception &error) {
            qCWarning(lcApp).noquote() << "activation work failed:" << error.what();
        }
    }
    if (dropped)
        co_await dropped->shutDownModels();
    dropped.reset();
    // Shutdown runs even on cancellation, but no new models are built for a delegate that is gone
    // or cancelled.
    if (!self || token.isCancelled())
        co_return;
    if (m_coordinator->refresh()) {
        // The models are set before the issue clears and modelsChanged fires, so listeners read
        // them, and they are started only after that.
        m_models = makeModels();
        setIssue(std::nullopt);
        emit modelsChanged();
        m_models->startModels();
    }
}

void HostAppDelegate::applicationDidBecomeActive()
{
    refreshInstanceCoordination();
    if (!m_models)
        return;
    // Activation goes on only while this copy still has models after coordination.
    m_models->updateModel()->resumeSchedule();
    // The models outlive the task: they are dropped only after it ended (see coordinate).
    auto work = m_setup.activationWork ? m_setup.activationWork : pollServiceStatus;
    // The raw pointer is safe only because coordinate awaits this group before it destroys the
    // models.
    m_activationTasks.start([work, models = m_models.get()](Cancellation token) { return work(models, token); });
}

void HostAppDelegate::didWake()
{
    refreshInstanceCoordination();
    if (m_models) {
        m_models->lifecycleModel()->handleSystemWake();
        m_models->updateModel()->resumeSchedule();
    }
}

void HostAppDelegate::revealMainWindow()
{
    if (m_showMainWindow)
        m_showMainWindow();
}

void HostAppDelegate::switchToRunningCopy()
{
    // Only a duplicate-copy issue that carries a described application can be switched to.
    const auto *duplicate = m_issue ? m_issue->asDuplicate() : nullptr;
    if (duplicate && duplicate->application && m_setup.copies) {
        const auto &application = *duplicate->application;
        const auto copy = m_setup.copies->copy(application.processIdentifier);
        // Only the copy we described, still running from the same place, is asked.
        if (copy && HostRunningApplication::describe(*copy).bundleURL == application.bundleURL) {
            m_setup.copies->postShowMainWindow(application.processIdentifier);
            // An older copy does not listen for the notice; this copy never starts a program
            // whose path another process reported, so it only quits.
        }
    }
    // This copy quits in every case, whether or not a notice was posted.
    quit();
}

bool HostAppDelegate::reopenRunningCopy()
{
    const auto *duplicate = m_issue ? m_issue->asDuplicate() : nullptr;
    // False when this copy holds the lock (it is the manager) or has no duplicate copy to reopen.
    if (m_installationIssue || m_coordinator->holdsLock() || !duplicate || !duplicate->application || !m_setup.copies)
        return false;
    const auto copy = m_setup.copies->copy(duplicate->application->processIdentifier);
    // Unlike switchToRunningCopy, this compares executable paths: only the very same program
    // counts as a reopen.
    if (!copy || copy->executablePath != executableOrCurrent(m_setup.executablePath))
        return false;
    m_setup.copies->postShowMainWindow(copy->processIdentifier);
    return true;
}

} // namespace pylora::app
