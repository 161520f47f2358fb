#pragma once

#include "SessionPickerModel.h"
#include "common/ColorRole.h"
#include "common/PageWork.h"
#include "common/TaskGroup.h"
#include "projects/GatewaySessionModel.h"
#include "projects/SessionRules.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace pylora::projects {

// What the sessions page and its dialog read of the approved projects.
struct ProjectsState {
    QList<ManagedProject> projects;
    bool hasLoaded = false;
    bool isLoading = false;
    std::optional<QString> errorMessage;
    bool operator==(const ProjectsState &) const = default;
};

class SessionsPageModel;

// One open session sheet: its input, its own error and its submit rule. The change it sends
// runs in the session model, so closing the sheet (deleting this) never cancels it.
class SessionDialogModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened by the sessions page")
    Q_PROPERTY(QString dialogId READ dialogId CONSTANT)
    Q_PROPERTY(int kind READ kindValue CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString message READ message CONSTANT)
    Q_PROPERTY(QString detailText READ detailText CONSTANT)
    Q_PROPERTY(QVariantList projectOptions READ projectOptions CONSTANT)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY inputChanged)
    Q_PROPERTY(QString projectId READ projectId WRITE setProjectId NOTIFY inputChanged)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY inputChanged)
    Q_PROPERTY(bool nameTooLong READ nameTooLong NOTIFY inputChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY errorChanged)
    Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)
    Q_PROPERTY(QString primaryLabel READ primaryLabel NOTIFY errorChanged)
    Q_PROPERTY(bool isWorking READ isWorking NOTIFY isWorkingChanged)
public:
    enum Kind { Rename, Archive, Restore, Create };
    Q_ENUM(Kind)

    SessionDialogModel(SessionDialog dialog, GatewaySessionModel *sessions, QList<ManagedProject> projects,
                       GatewaySessionModel::AfterSuccess onSuccess, QObject *parent = nullptr);

    const SessionDialog &dialog() const { return m_dialog; }
    QString dialogId() const { return m_dialog.id(); }
    int kindValue() const { return int(m_dialog.kind); }
    QString title() const { return dialogTitle(m_dialog.kind); }
    QString message() const { return dialogMessage(m_dialog.kind); }
    QString detailText() const { return dialogDetailText(m_dialog); }
    QVariantList projectOptions() const;
    QString name() const { return m_name; }
    void setName(const QString &name);
    QString projectId() const { return m_projectId; }
    void setProjectId(const QString &projectId);
    bool canSubmit() const { return canSubmitDialog(m_dialog, m_name, m_projectId); }
    bool nameTooLong() const { return isSessionNameTooLong(m_name); }
    bool hasError() const { return m_error.has_value(); }
    QString errorText() const { return m_error.value_or(QString()); }
    QString primaryLabel() const { return dialogPrimaryLabel(m_dialog.kind, m_error.has_value()); }
    bool isWorking() const { return m_sessions && m_sessions->isWorking(); }

    // Sends the change; Return in the name field and the primary button call it.
    Q_INVOKABLE void submit();

Q_SIGNALS:
    void inputChanged();
    void errorChanged();
    void isWorkingChanged();
    // The change succeeded: the sheet closes.
    void dismissRequested();

private:
    SessionDialog m_dialog;
    QPointer<GatewaySessionModel> m_sessions;
    QList<ManagedProject> m_projects;
    GatewaySessionModel::AfterSuccess m_onSuccess;
    QString m_name;
    QString m_projectId;
    std::optional<QString> m_error;
};

// The sessions page's state beyond the session model: the rules of its controls over the
// session model and the approved projects, its two pieces of page work (the projects when it
// is shown, the first page whenever the scope key changes) and the open dialog.
class SessionsPageModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the app")
    Q_PROPERTY(pylora::projects::GatewaySessionModel *sessions READ sessions CONSTANT)
    Q_PROPERTY(pylora::PageWork *appearWork READ appearWork CONSTANT)
    Q_PROPERTY(pylora::PageWork *scopeWork READ scopeWork CONSTANT)
    // The project picker's entries and the one shown (-1: the chosen project is not listed).
    Q_PROPERTY(pylora::projects::SessionPickerModel *pickerEntries READ pickerEntries CONSTANT)
    Q_PROPERTY(int pickerIndex READ pickerIndex NOTIFY pickerIndexChanged)
    Q_PROPERTY(bool hasProjectsError READ hasProjectsError NOTIFY projectsChanged)
    Q_PROPERTY(QString projectsError READ projectsError NOTIFY projectsChanged)
    Q_PROPERTY(bool isLoadingProjects READ isLoadingProjects NOTIFY projectsChanged)
    Q_PROPERTY(bool createDisabled READ createDisabled NOTIFY stateChanged)
    Q_PROPERTY(bool refreshDisabled READ refreshDisabled NOTIFY stateChanged)
    Q_PROPERTY(QString failureTitle READ failureTitle NOTIFY stateChanged)
    Q_PROPERTY(QString pickerAllTitle READ pickerAllTitle NOTIFY stateChanged)
    Q_PROPERTY(QString explanation READ explanation NOTIFY stateChanged)
    Q_PROPERTY(int listContent READ listContent NOTIFY stateChanged)
    Q_PROPERTY(QString placeholderTitle READ placeholderTitle NOTIFY stateChanged)
    Q_PROPERTY(QString placeholderMessage READ placeholderMessage NOTIFY stateChanged)
    Q_PROPERTY(bool offersAddProject READ offersAddProject NOTIFY stateChanged)
    Q_PROPERTY(QString countText READ countText NOTIFY stateChanged)
    Q_PROPERTY(int projectsRevision READ projectsRevision NOTIFY projectsChanged)
    Q_PROPERTY(pylora::projects::SessionDialogModel *dialog READ dialog NOTIFY dialogChanged)
public:
    enum ListContent { CurrentList, CurrentPlaceholder, ArchivedList, ArchivedPlaceholder, ChooseProject };
    Q_ENUM(ListContent)

    using RefreshProjects = std::function<QCoro::Task<>()>;
    SessionsPageModel(GatewaySessionModel *sessions, RefreshProjects refreshProjects, QObject *parent = nullptr);
    ~SessionsPageModel() override;

    void setProjectsState(ProjectsState state);
    // What the placeholder's "添加项目" does: show the projects page.
    void setOnProjects(std::function<void()> onProjects) { m_onProjects = std::move(onProjects); }
    Q_INVOKABLE void openProjects();
    const ProjectsState &projectsState() const { return m_projects; }

    GatewaySessionModel *sessions() const { return m_sessions; }
    PageWork *appearWork() const { return m_appearWork; }
    PageWork *scopeWork() const { return m_scopeWork; }
    SessionPickerModel *pickerEntries() { return &m_pickerEntries; }
    int pickerIndex() const { return m_pickerIndex; }
    bool hasProjectsError() const { return m_projects.errorMessage.has_value(); }
    QString projectsError() const { return m_projects.errorMessage.value_or(QString()); }
    bool isLoadingProjects() const { return m_projects.isLoading; }
    SessionsPageState pageState() const;
    bool createDisabled() const { return isCreateDisabled(pageState()); }
    bool refreshDisabled() const { return isRefreshDisabled(pageState()); }
    QString failureTitle() const { return sessionsFailureTitle(pageState()); }
    QString pickerAllTitle() const { return projectPickerAllTitle(pageState()); }
    QString explanation() const { return explanationText(pageState()); }
    int listContent() const;
    QString placeholderTitle() const { return projects::placeholderTitle(pageState()); }
    QString placeholderMessage() const { return projects::placeholderMessage(pageState()); }
    bool offersAddProject() const { return projects::offersAddProject(pageState()); }
    QString countText() const;
    int projectsRevision() const { return m_projectsRevision; }
    SessionDialogModel *dialog() const { return m_dialog; }

    // `revision` (projectsRevision) and `working` only make a binding follow what they stand for.
    Q_INVOKABLE QString projectName(const QString &projectId, bool hasProject, int revision = 0) const;
    Q_INVOKABLE pylora::ColorRole statusColor(bool isActive) const;
    Q_INVOKABLE bool restoreDisabled(const QString &candidateId, int revision = 0, bool working = false) const;

    // Toolbar and failure boxes; each runs to its end beside the models.
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void retryProjects();
    Q_INVOKABLE void retrySessions();
    Q_INVOKABLE void loadMore();
    // A picker entry was chosen: the next page, or the scope it names.
    Q_INVOKABLE void activatePickerEntry(int index);
    // The window became active again (not at first appearance).
    Q_INVOKABLE void windowActivated();

    Q_INVOKABLE void openRename(const QString &sessionId);
    Q_INVOKABLE void openArchive(const QString &sessionId);
    Q_INVOKABLE void openRestore(const QString &candidateId);
    Q_INVOKABLE void openCreate();
    // The sheet went away, by its own dismissal or from outside.
    Q_INVOKABLE void closeDialog();
    // The shell replaced the page: its work stops until it is shown again, and its sheet goes
    // (a change already sent runs on in the session model).
    void leave();

Q_SIGNALS:
    void projectsChanged();
    void stateChanged();
    void dialogChanged();
    void pickerIndexChanged();

private:
    void refreshPicker();
    void open(SessionDialog dialog);
    void startTask(std::function<QCoro::Task<>(Cancellation)> work);
    QCoro::Task<> refreshAll(Cancellation token);

    QPointer<GatewaySessionModel> m_sessions;
    RefreshProjects m_refreshProjects;
    std::function<void()> m_onProjects;
    ProjectsState m_projects;
    int m_projectsRevision = 0;
    PageWork *m_appearWork;
    PageWork *m_scopeWork;
    SessionDialogModel *m_dialog = nullptr;
    SessionPickerModel m_pickerEntries{this};
    int m_pickerIndex = -1;
    TaskGroup<> m_tasks;
};

} // namespace pylora::projects
