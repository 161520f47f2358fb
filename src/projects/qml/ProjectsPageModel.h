/*
 * Declares the QML-facing models of the projects page: ProjectSheetModel for the single open
 * dialog and ProjectsPageModel for the page. Most page properties are getters that pass a fresh
 * pageState() snapshot to a rule function, and they all share stateChanged, so one emission makes
 * QML reread them all. The sheet holds a QPointer back to the page and asks it to run its
 * operation. The page owns the sheet as a Qt child and tracks it in m_sheet until closeSheet.
 */
#pragma once

#include "ProjectRowsModel.h"
#include "common/ColorRole.h"
#include "common/PageWork.h"
#include "common/TaskGroup.h"
#include "management/GatewayManagementModel.h"
#include "projects/qml/ProjectRules.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <vector>

namespace pylora::projects {

class ProjectsPageModel;

// One open project sheet (rename, removal or root issues) and its own error line. Its change
// runs in the management model, so closing the sheet (deleting this), or the page going away
// with the window, never cancels it.
class ProjectSheetModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened by the projects page")
    Q_PROPERTY(int kind READ kindValue CONSTANT)
    Q_PROPERTY(QString projectName READ projectName CONSTANT)
    Q_PROPERTY(QString projectPath READ projectPath CONSTANT)
    Q_PROPERTY(QString nameMessage READ nameMessage CONSTANT)
    Q_PROPERTY(QString sessionsLine READ sessionsLine CONSTANT)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(bool canSave READ canSave NOTIFY nameChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY errorChanged)
    Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)
    Q_PROPERTY(QString cancelTitle READ cancelTitle NOTIFY changed)
    Q_PROPERTY(QString confirmTitle READ confirmTitle NOTIFY errorChanged)
    Q_PROPERTY(bool isWorking READ isWorking NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(pylora::projects::RootIssueRowsModel *issues READ issues CONSTANT)
    Q_PROPERTY(bool offersReapproval READ offersReapproval NOTIFY changed)
public:
    // Set at construction and never changed; QML reads it as an int through kindValue.
    enum Kind { Rename, Remove, Issues };
    Q_ENUM(Kind)

    ProjectSheetModel(Kind kind, ManagedProject project, ProjectsPageModel *page);

    Kind kind() const { return m_kind; }
    int kindValue() const { return m_kind; }
    // The snapshot taken when the sheet opened; live() gives the current entry.
    const ManagedProject &project() const { return m_project; }
    // These come from the opening snapshot, which is why the properties are CONSTANT; they do not
    // follow later renames.
    QString projectName() const { return m_project.name; }
    QString projectPath() const { return m_project.path; }
    QString nameMessage() const { return nameEditorMessage(m_project); }
    QString sessionsLine() const { return removalSessionsLine(m_project); }
    QString name() const { return m_name; }
    void setName(const QString &name);
    // Checks the name as typed; runSheetOperation trims it on its own before deciding.
    bool canSave() const { return canSaveProjectName(m_name); }
    bool hasError() const { return m_error.has_value(); }
    QString errorText() const { return m_error ? m_error->message : QString(); }
    // The failure currently on the sheet; closeSheet retires exactly this one from the management
    // model when an Issues sheet closes.
    const std::optional<ProjectFailure> &shownFailure() const { return m_error; }
    void setError(std::optional<ProjectFailure> error);
    QString cancelTitle() const;
    QString confirmTitle() const { return removalConfirmTitle(hasError()); }
    bool isWorking() const;
    QString title() const;
    QString message() const;
    RootIssueRowsModel *issues() { return &m_issueRows; }
    bool offersReapproval() const;
    // Nullopt when the page or management model is gone or the project is no longer listed.
    std::optional<ManagedProject> live() const;

    // The sheet's action: save (Return or "保存"), remove, or re-approve.
    Q_INVOKABLE void confirm();

    // The page model's notice that the management model changed.
    void modelChanged();

Q_SIGNALS:
    // nameChanged drives name and canSave; errorChanged drives hasError, error and confirmTitle;
    // changed drives the remaining non-constant properties.
    void nameChanged();
    void errorChanged();
    void changed();
    // Emitted after a successful operation or when the issue list no longer needs the dialog; the
    // sheet does not delete itself.
    void dismissRequested();

private:
    Kind m_kind;
    ManagedProject m_project;
    // A QPointer because the page can be destroyed before the sheet's deferred deletion; every use
    // checks it.
    QPointer<ProjectsPageModel> m_page;
    // The editable name, which starts as the project's name.
    QString m_name;
    std::optional<ProjectFailure> m_error;
    // The last issue list seen; modelChanged compares the next list with it, then replaces it.
    QList<ManagedRootIssue> m_issues;
    // Rows for QML, rebuilt from m_issues each time the list is replaced.
    RootIssueRowsModel m_issueRows{this};
};

// The projects page's state beyond the management model: tabs, banner, rows, the folder
// chooser's checks, the periodic refresh and the three sheets. Changes run in the management
// model's own tasks; the page starts them and waits for their results.
class ProjectsPageModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the app")
    Q_PROPERTY(pylora::PageWork *refreshWork READ refreshWork CONSTANT)
    Q_PROPERTY(bool windowActive READ windowActive WRITE setWindowActive NOTIFY stateChanged)
    Q_PROPERTY(int selectedTab READ selectedTab WRITE setSelectedTab NOTIFY stateChanged)
    Q_PROPERTY(QString allowedTabTitle READ allowedTabTitle NOTIFY stateChanged)
    Q_PROPERTY(QString suggestedTabTitle READ suggestedTabTitle NOTIFY stateChanged)
    Q_PROPERTY(bool showsFailureBanner READ showsFailureBanner NOTIFY stateChanged)
    Q_PROPERTY(bool showsSuccessBanner READ showsSuccessBanner NOTIFY stateChanged)
    Q_PROPERTY(QString bannerTitle READ bannerTitle NOTIFY stateChanged)
    Q_PROPERTY(QString bannerMessage READ bannerMessage NOTIFY stateChanged)
    Q_PROPERTY(bool hasProjectsError READ hasProjectsError NOTIFY stateChanged)
    Q_PROPERTY(QString projectsFailureTitle READ projectsFailureTitle NOTIFY stateChanged)
    Q_PROPERTY(QString projectsFailureMessage READ projectsFailureMessage NOTIFY stateChanged)
    Q_PROPERTY(int allowedContent READ allowedContentValue NOTIFY stateChanged)
    Q_PROPERTY(QString allowedPlaceholderTitle READ allowedPlaceholderTitle NOTIFY stateChanged)
    Q_PROPERTY(QString allowedPlaceholderMessage READ allowedPlaceholderMessage NOTIFY stateChanged)
    Q_PROPERTY(QString allowedSummary READ allowedSummaryText NOTIFY stateChanged)
    Q_PROPERTY(bool hasCandidatesError READ hasCandidatesError NOTIFY stateChanged)
    Q_PROPERTY(QString candidatesFailureMessage READ candidatesFailureMessage NOTIFY stateChanged)
    Q_PROPERTY(bool hasCandidates READ hasCandidates NOTIFY stateChanged)
    Q_PROPERTY(QString suggestedPlaceholderTitle READ suggestedPlaceholderTitle NOTIFY stateChanged)
    Q_PROPERTY(QString suggestedPlaceholderMessage READ suggestedPlaceholderMessage NOTIFY stateChanged)
    Q_PROPERTY(bool hasLoadedCandidates READ hasLoadedCandidates NOTIFY stateChanged)
    Q_PROPERTY(bool isLoadingProjects READ isLoadingProjects NOTIFY stateChanged)
    Q_PROPERTY(bool isLoadingCandidates READ isLoadingCandidates NOTIFY stateChanged)
    Q_PROPERTY(bool isAddingProject READ isAddingProject NOTIFY stateChanged)
    Q_PROPERTY(bool refreshDisabled READ refreshDisabled NOTIFY stateChanged)
    Q_PROPERTY(bool addDisabled READ addDisabled NOTIFY stateChanged)
    Q_PROPERTY(pylora::projects::ProjectRowsModel *projectRows READ projectRows CONSTANT)
    Q_PROPERTY(pylora::projects::CandidateRowsModel *candidateRows READ candidateRows CONSTANT)
    Q_PROPERTY(pylora::projects::ProjectSheetModel *sheet READ sheet NOTIFY sheetChanged)
public:
    using OpenSessions = std::function<void(const QString &projectId)>;
    // openSessions is called with a project id when the user opens that project's sessions; it may
    // be empty.
    ProjectsPageModel(management::GatewayManagementModel *management, OpenSessions openSessions, QObject *parent = nullptr);
    ~ProjectsPageModel() override;

    // Null once the management model is destroyed, since it is held by a QPointer.
    management::GatewayManagementModel *management() const { return m_management; }
    ProjectsPageState pageState() const;
    PageWork *refreshWork() const { return m_refreshWork; }
    bool windowActive() const { return m_windowActive; }
    void setWindowActive(bool active);
    int selectedTab() const { return int(m_tab); }
    void setSelectedTab(int tab);
    QString allowedTabTitle() const { return tabTitle(ProjectTab::allowed, pageState()); }
    QString suggestedTabTitle() const { return tabTitle(ProjectTab::suggested, pageState()); }
    // Recomputed on every call; each banner getter calls it again.
    ProjectsBanner banner() const;
    ProjectsBanner::Kind bannerKind() const { return banner().kind; }
    bool showsFailureBanner() const { return bannerKind() == ProjectsBanner::Kind::failure; }
    bool showsSuccessBanner() const { return bannerKind() == ProjectsBanner::Kind::success; }
    QString bannerTitle() const { return banner().title; }
    QString bannerMessage() const { return banner().message; }
    bool hasProjectsError() const;
    QString projectsFailureTitle() const { return allowedFailureTitle(pageState()); }
    QString projectsFailureMessage() const { return allowedFailureMessage(pageState()); }
    int allowedContentValue() const { return int(allowedContent(pageState())); }
    QString allowedPlaceholderTitle() const { return projects::allowedPlaceholderTitle(pageState()); }
    QString allowedPlaceholderMessage() const { return projects::allowedPlaceholderMessage(pageState()); }
    QString allowedSummaryText() const { return allowedSummary(pageState().projects); }
    bool hasCandidatesError() const;
    QString candidatesFailureMessage() const { return projects::candidatesFailureMessage(pageState()); }
    bool hasCandidates() const { return !pageState().candidates.isEmpty(); }
    QString suggestedPlaceholderTitle() const { return projects::suggestedPlaceholderTitle(pageState()); }
    QString suggestedPlaceholderMessage() const { return projects::suggestedPlaceholderMessage(pageState()); }
    bool hasLoadedCandidates() const { return pageState().hasLoadedCandidates; }
    bool isLoadingProjects() const { return pageState().isLoadingProjects; }
    bool isLoadingCandidates() const { return pageState().isLoadingCandidates; }
    bool isAddingProject() const { return pageState().isAddingProject; }
    bool refreshDisabled() const { return isProjectsRefreshDisabled(pageState()); }
    bool addDisabled() const { return isAddProjectDisabled(pageState()); }
    ProjectRowsModel *projectRows() const { return m_projectRows; }
    CandidateRowsModel *candidateRows() const { return m_candidateRows; }
    ProjectSheetModel *sheet() const { return m_sheet; }
    // Set only after an allowed suggestion is added and the list reread; cleared by a tab switch
    // or a new allow.
    const std::optional<QString> &addedProjectName() const { return m_addedProjectName; }

    Q_INVOKABLE pylora::ColorRole color(bool warning) const;

    Q_INVOKABLE void refresh();
    Q_INVOKABLE void retryProjects();
    Q_INVOKABLE void retryCandidates();
    // The folder chooser's answer; false when the folder was refused, which the banner then
    // explains until the next change starts.
    Q_INVOKABLE bool addFolder(const QUrl &url);
    Q_INVOKABLE void allowCandidate(const QString &path);
    Q_INVOKABLE void ignoreCandidate(const QString &path);
    Q_INVOKABLE void linkCodex(const QString &projectId);
    Q_INVOKABLE void openSessions(const QString &projectId);
    Q_INVOKABLE void openRename(const QString &projectId);
    Q_INVOKABLE void openRemove(const QString &projectId);
    Q_INVOKABLE void openIssues(const QString &projectId);
    // The sheet went away, by its own dismissal or from outside.
    Q_INVOKABLE void closeSheet();

    // Run by the sheets.
    void runSheetOperation(ProjectSheetModel *sheet);

    // The periodic refresh (also run by the page work); exposed for tests.
    QCoro::Task<> refreshAll(Cancellation token = {});
    QCoro::Task<> refreshLoop(Cancellation token);

Q_SIGNALS:
    void stateChanged();
    void sheetChanged();

private:
    // Connected to the management model's projects, candidates and operations signals.
    void modelChanged();
    void open(ProjectSheetModel::Kind kind, const QString &projectId);
    // Every one-off action's coroutine runs through m_tasks.
    void startTask(std::function<QCoro::Task<>(Cancellation)> work);
    void clearFolderRefusal();
    QCoro::Task<> allowTask(ProjectCandidate candidate, Cancellation token);
    // Waits for the model's operation: closing the sheet or the page only stops the waiting.
    QCoro::Task<> sheetTask(QPointer<ProjectSheetModel> sheet, ProjectSheetModel::Kind kind, ManagedProject project,
                            QString name);
    // Also nullopt when the management model is gone.
    std::optional<ProjectFailure> failure() const;

    // Not owned by the page; coroutines copy it into a QPointer before awaiting.
    QPointer<management::GatewayManagementModel> m_management;
    OpenSessions m_openSessions;
    PageWork *m_refreshWork;
    // Starts as true, so the page counts as active until QML reports otherwise.
    bool m_windowActive = true;
    ProjectTab m_tab = ProjectTab::allowed;
    std::optional<QString> m_addedProjectName;
    // Set by a refused folder and cleared when the next change starts; the banner shows it before
    // an operation failure.
    std::optional<ProjectFailure> m_folderRefusal;
    ProjectRowsModel *m_projectRows;
    CandidateRowsModel *m_candidateRows;
    // The one open sheet, or null. closeSheet nulls it before the deferred deletion runs.
    ProjectSheetModel *m_sheet = nullptr;
    TaskGroup<> m_tasks;
};

} // namespace pylora::projects
