/*
 * Declares the view model the overview page builds: QML sets the three model pointers,
 * loadsOnAppear, appPath and active, then binds to the read-only properties. Each getter builds a
 * new input() and applies one rule, so a read always reflects the models' current values, and
 * nearly all of them notify through changed. The five list models are members exposed as constant
 * properties, rebuilt whenever changed fires. Service operations, refresh, restart and export go
 * through one task group, and the two loaders through two PageWork members.
 */
#pragma once

#include "OverviewListModels.h"
#include "common/ColorRole.h"
#include "common/Async.h"
#include "common/PageWork.h"
#include "common/TaskGroup.h"
#include "gateway_client/GatewayStatusModel.h"
#include "lifecycle/GatewayLifecycleModel.h"
#include "management/GatewayManagementModel.h"
#include "management/qml/OverviewRules.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace pylora::management {

// The overview page's view model: built by the page itself, so its page state (sheet, toggles,
// the last restart and export results) starts afresh each time the page is shown. Everything it
// publishes is a rule of OverviewRules over the three models' current values.
class OverviewPageModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(pylora::gateway::GatewayStatusModel *statusModel READ statusModel WRITE setStatusModel NOTIFY modelsChanged)
    Q_PROPERTY(pylora::lifecycle::GatewayLifecycleModel *lifecycleModel READ lifecycleModel WRITE setLifecycleModel NOTIFY modelsChanged)
    Q_PROPERTY(pylora::management::GatewayManagementModel *managementModel READ managementModel WRITE setManagementModel NOTIFY modelsChanged)
    Q_PROPERTY(bool loadsOnAppear MEMBER m_loadsOnAppear NOTIFY modelsChanged)
    Q_PROPERTY(QString appPath MEMBER m_appPath NOTIFY modelsChanged)
    // The page is shown: its two loading tasks run (from the next turn of the event loop, so
    // that a page built and dropped in one turn starts nothing).
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)

    // page state
    Q_PROPERTY(bool isShowingDisableConfirmation READ isShowingDisableConfirmation NOTIFY pageStateChanged)
    Q_PROPERTY(bool isShowingTechnicalDetails READ isShowingTechnicalDetails NOTIFY pageStateChanged)
    Q_PROPERTY(bool isShowingServiceDetails READ isShowingServiceDetails NOTIFY pageStateChanged)

    // frame
    Q_PROPERTY(bool refreshEnabled READ refreshEnabled NOTIFY changed)
    Q_PROPERTY(bool showsGettingStarted READ showsGettingStarted NOTIFY changed)
    Q_PROPERTY(bool showsServiceSection READ showsServiceSection NOTIFY changed)
    Q_PROPERTY(bool hasDiagnosticIssues READ hasDiagnosticIssues NOTIFY changed)
    // hero
    Q_PROPERTY(QString deviceName READ deviceName NOTIFY changed)
    Q_PROPERTY(QString heroSymbol READ heroSymbol NOTIFY changed)
    Q_PROPERTY(pylora::ColorRole heroAccent READ heroAccent NOTIFY changed)
    Q_PROPERTY(QString heroTitle READ heroTitle NOTIFY changed)
    Q_PROPERTY(QString heroSubtitle READ heroSubtitle NOTIFY changed)
    Q_PROPERTY(QString heroActionLabel READ heroActionLabel NOTIFY changed)
    Q_PROPERTY(bool showsHeroProgress READ showsHeroProgress NOTIFY changed)
    Q_PROPERTY(bool pairEnabled READ pairEnabled NOTIFY changed)
    Q_PROPERTY(bool pairProminent READ pairProminent NOTIFY changed)
    // connection summary
    Q_PROPERTY(QString localGatewayValue READ localGatewayValue NOTIFY changed)
    Q_PROPERTY(QString localGatewayDetail READ localGatewayDetail NOTIFY changed)
    Q_PROPERTY(QString relayValue READ relayValue NOTIFY changed)
    Q_PROPERTY(QString relayDetail READ relayDetail NOTIFY changed)
    Q_PROPERTY(QString codexValue READ codexValue NOTIFY changed)
    // service card
    Q_PROPERTY(QString serviceBadgeTitle READ serviceBadgeTitle NOTIFY changed)
    Q_PROPERTY(QString serviceBadgeSymbol READ serviceBadgeSymbol NOTIFY changed)
    Q_PROPERTY(pylora::ColorRole serviceAccent READ serviceAccent NOTIFY changed)
    Q_PROPERTY(QString serviceStatusDetail READ serviceStatusDetail NOTIFY changed)
    Q_PROPERTY(bool showsServiceProgress READ showsServiceProgress NOTIFY changed)
    Q_PROPERTY(ServiceButtons serviceButtons READ serviceButtons NOTIFY changed)
    Q_PROPERTY(QString restartLabel READ restartLabel NOTIFY changed)
    Q_PROPERTY(bool restartEnabled READ restartEnabled NOTIFY changed)
    Q_PROPERTY(bool approvalEnabled READ approvalEnabled NOTIFY changed)
    Q_PROPERTY(bool enableEnabled READ enableEnabled NOTIFY changed)
    Q_PROPERTY(pylora::management::OverviewNoticesModel *serviceNotices READ serviceNotices CONSTANT)
    // getting started
    Q_PROPERTY(bool pairingStepDone READ pairingStepDone NOTIFY changed)
    Q_PROPERTY(bool projectStepDone READ projectStepDone NOTIFY changed)
    // technical details
    Q_PROPERTY(QString lastCheckLine READ lastCheckLine NOTIFY changed)
    Q_PROPERTY(pylora::management::OverviewTextRowsModel *technicalRows READ technicalRows CONSTANT)
    // diagnostics
    Q_PROPERTY(QString diagnosticsSubtitle READ diagnosticsSubtitle NOTIFY changed)
    Q_PROPERTY(pylora::management::OverviewNoticesModel *appServerNotices READ appServerNotices CONSTANT)
    Q_PROPERTY(pylora::management::OverviewTextRowsModel *recentErrors READ recentErrors CONSTANT)
    Q_PROPERTY(pylora::management::OverviewNoticesModel *resultNotices READ resultNotices CONSTANT)
    Q_PROPERTY(bool restartAppServerEnabled READ restartAppServerEnabled NOTIFY changed)
    Q_PROPERTY(bool restartAppServerProminent READ restartAppServerProminent NOTIFY changed)
    Q_PROPERTY(bool exportEnabled READ exportEnabled NOTIFY changed)
    Q_PROPERTY(bool showsDiagnosticsProgress READ showsDiagnosticsProgress NOTIFY changed)
public:
    // The buttons of the service card's status row.
    enum class ServiceButtons { None, StopStart, RetryDisable, RestartDisable, Approval, Enable };
    // Registered so QML can compare serviceButtons with names such as StopStart.
    Q_ENUM(ServiceButtons)

    explicit OverviewPageModel(QObject *parent = nullptr);
    // Defined as default in the source, so members are destroyed in reverse of their declaration
    // order, the list models first.
    ~OverviewPageModel() override;

    // Returns the QPointer's target, which is null once that model is destroyed.
    gateway::GatewayStatusModel *statusModel() const { return m_status; }
    void setStatusModel(gateway::GatewayStatusModel *model);
    lifecycle::GatewayLifecycleModel *lifecycleModel() const { return m_lifecycle; }
    void setLifecycleModel(lifecycle::GatewayLifecycleModel *model);
    GatewayManagementModel *managementModel() const { return m_management; }
    void setManagementModel(GatewayManagementModel *model);
    bool active() const { return m_active; }
    void setActive(bool active);
    // Plain C++ accessors to the two loaders, not exposed as properties.
    PageWork *listsWork() { return &m_listsWork; }
    PageWork *diagnosticsWork() { return &m_diagnosticsWork; }

    // What the rules read, afresh.
    OverviewInput input() const;

    bool isShowingDisableConfirmation() const { return m_isShowingDisableConfirmation; }
    bool isShowingTechnicalDetails() const { return m_isShowingTechnicalDetails; }
    bool isShowingServiceDetails() const { return m_isShowingServiceDetails; }
    // Valid until the next setResults replaces it.
    const DiagnosticsResults &results() const { return m_results; }

    // A pass-through so QML can ask the rule with the page's current width.
    Q_INVOKABLE bool isCompact(double width) const { return management::isCompact(width); }

    // Every getter of this kind reads all three models through input(), so each property read
    // costs a full read.
    bool refreshEnabled() const { return management::refreshEnabled(input()); }
    bool showsGettingStarted() const { return management::showsGettingStarted(input()); }
    // Also depends on the service-details toggle, so pageStateChanged must reach changed for it to
    // update.
    bool showsServiceSection() const { return management::showsServiceSection(input(), m_isShowingServiceDetails); }
    bool hasDiagnosticIssues() const { return management::hasDiagnosticIssues(input()); }
    QString deviceName() const;
    QString heroSymbol() const { return management::heroSymbol(input()); }
    pylora::ColorRole heroAccent() const;
    QString heroTitle() const { return management::heroTitle(input()); }
    QString heroSubtitle() const { return management::heroSubtitle(input()); }
    // Uses the same heroAction that performHeroAction dispatches, so the label always matches what
    // the button does.
    QString heroActionLabel() const { return management::heroActionLabel(heroAction(input())); }
    bool showsHeroProgress() const { return management::showsHeroProgress(input()); }
    // The pair button's two flags come from rules with names of their own.
    bool pairEnabled() const { return pairButtonEnabled(input()); }
    bool pairProminent() const { return pairButtonProminent(input()); }
    QString localGatewayValue() const { return management::localGatewayValue(input()); }
    QString localGatewayDetail() const { return management::localGatewayDetail(input()); }
    QString relayValue() const { return management::relayValue(input()); }
    QString relayDetail() const { return management::relayDetail(input()); }
    QString codexValue() const { return management::codexValue(input()); }
    // Defined in the source: the lifecycle's startup phase, or empty.
    QString serviceBadgeTitle() const;
    QString serviceBadgeSymbol() const { return management::serviceBadgeSymbol(input()); }
    pylora::ColorRole serviceAccent() const;
    QString serviceStatusDetail() const { return management::serviceStatusDetail(input()); }
    // True only while a lifecycle model exists and reports work.
    bool showsServiceProgress() const;
    ServiceButtons serviceButtons() const;
    QString restartLabel() const { return management::restartLabel(input()); }
    bool restartEnabled() const { return management::restartEnabled(input()); }
    bool approvalEnabled() const { return approvalButtonsEnabled(input()); }
    bool enableEnabled() const { return management::enableEnabled(input()); }
    // The list model getters return member addresses, valid for the life of this model.
    OverviewNoticesModel *serviceNotices() { return &m_serviceNotices; }
    bool pairingStepDone() const { return management::pairingStepDone(input()); }
    bool projectStepDone() const { return management::projectStepDone(input()); }
    QString lastCheckLine() const;
    OverviewTextRowsModel *technicalRows() { return &m_technicalRows; }
    QString diagnosticsSubtitle() const { return management::diagnosticsSubtitle(input()); }
    // The App Server notice, shown only with diagnostic issues: none or one.
    OverviewNoticesModel *appServerNotices() { return &m_appServerNotices; }
    OverviewTextRowsModel *recentErrors() { return &m_recentErrors; }
    OverviewNoticesModel *resultNotices() { return &m_resultNotices; }
    bool restartAppServerEnabled() const { return management::restartAppServerEnabled(input()); }
    bool restartAppServerProminent() const { return management::restartAppServerProminent(input()); }
    bool exportEnabled() const { return management::exportEnabled(input()); }
    bool showsDiagnosticsProgress() const { return management::showsDiagnosticsProgress(input()); }

    // Toolbar: re-reads the lifecycle, then the status, then the diagnostics.
    Q_INVOKABLE void refreshStatus();
    // Switch-off sheet.
    Q_INVOKABLE void requestDisable();
    Q_INVOKABLE void cancelDisable();
    // Closes the sheet, then disables through the lifecycle model and checks the status after.
    Q_INVOKABLE void confirmDisable();
    // Service card.
    Q_INVOKABLE void enableService();
    // Restarts the service; its bool result is dropped before the status check.
    Q_INVOKABLE void restartService();
    Q_INVOKABLE void retryDisable();
    // Does nothing at all.
    Q_INVOKABLE void openLoginItems();
    // Toggles and the readiness action.
    Q_INVOKABLE void toggleServiceDetails();
    Q_INVOKABLE void toggleTechnicalDetails();
    // Emits a navigation signal or opens both details sections, as the current input decides.
    Q_INVOKABLE void performHeroAction();
    // Diagnostics.
    Q_INVOKABLE void restartAppServer();
    // Guarded by exportEnabled; the text, once produced, waits for saveExport or cancelExport.
    Q_INVOKABLE void exportDiagnostics();
    // The save dialog's answer to saveLocationRequested: the file chosen, or none.
    Q_INVOKABLE void saveExport(const QUrl &file);
    // Drops the waiting text without touching the shown results.
    Q_INVOKABLE void cancelExport();
    // "pylora-diagnostics.txt" in the documents folder.
    Q_INVOKABLE QUrl proposedFile() const;

    // The tasks the page started that run on after it goes away (refresh, service operations).
    bool hasRunningActions() const;

Q_SIGNALS:
    // Writes to loadsOnAppear and appPath through QML also emit it, being MEMBER properties with
    // this notify signal.
    void modelsChanged();
    void activeChanged();
    // Emitted for any parameterless signal of the three models, for page-state changes and by
    // setResults; every emission also rebuilds the five lists.
    void changed();
    // The constructor forwards it into changed.
    void pageStateChanged();
    // Navigation the page asks of the window.
    void pairingRequested();
    void projectsRequested();
    void codexRequested();
    // Emitted when the readiness action points at the relay.
    void settingsRequested();
    // An export produced its text: the view asks the user where to save it.
    void saveLocationRequested();
    // The lists the page repeats, each announced only when it really changed, so that a
    // redraw does not rebuild their rows.

private:
    // Drops the old connections and connects every parameterless signal of each present model to
    // changed.
    void connectModels();
    void updateLists();
    QList<OverviewNoticeRow> computeServiceNotices() const;
    QList<OverviewTextRow> computeTechnicalRows() const;
    QList<OverviewNoticeRow> computeAppServerNotices() const;
    QList<OverviewTextRow> computeRecentErrors() const;
    QList<OverviewNoticeRow> computeResultNotices() const;
    void updateWorkKeys();
    // Replaces the results and emits changed.
    void setResults(DiagnosticsResults results);
    // Runs the action in m_actions, which hasRunningActions reports on.
    void start(std::function<QCoro::Task<>()> action);
    QCoro::Task<> loadLists(Cancellation token);
    QCoro::Task<> loadDiagnostics(Cancellation token);
    QCoro::Task<> runRestartAppServer();
    QCoro::Task<> runExport();

    // QPointer, so a destroyed model reads as null instead of dangling.
    QPointer<gateway::GatewayStatusModel> m_status;
    QPointer<lifecycle::GatewayLifecycleModel> m_lifecycle;
    QPointer<GatewayManagementModel> m_management;
    // Filled by connectModels and emptied on each rewire.
    QList<QMetaObject::Connection> m_connections;
    // While false, neither loader fetches anything.
    bool m_loadsOnAppear = true;
    bool m_active = false;
    QString m_appPath;
    // Keyed on whether health is present; m_diagnosticsWork on the App Server report.
    PageWork m_listsWork;
    PageWork m_diagnosticsWork;

    bool m_isShowingDisableConfirmation = false;
    bool m_isShowingTechnicalDetails = false;
    bool m_isShowingServiceDetails = false;
    // Restart and export outcomes; its diagnostics error field is overwritten with the live value
    // when the notices are built.
    DiagnosticsResults m_results;
    // Set between runExport and the save dialog's answer; empty makes saveExport a no-op.
    std::optional<QString> m_pendingExport;
    // Kept across the save dialog to choose the success message.
    bool m_pendingExportFellBack = false;
    // Holds the refresh, service operations, App Server restart and export.
    TaskGroup<> m_actions;
    // Members with this as parent, so QML can hold them as properties of this object.
    OverviewNoticesModel m_serviceNotices{this};
    // The technical rows use the role names "label" and "value".
    OverviewTextRowsModel m_technicalRows{"label", "value", this};
    OverviewNoticesModel m_appServerNotices{this};
    // The recent errors use the role names "event" and "message".
    OverviewTextRowsModel m_recentErrors{"event", "message", this};
    OverviewNoticesModel m_resultNotices{this};
};

} // namespace pylora::management
