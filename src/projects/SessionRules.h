#pragma once

#include "gateway_client/ManagedProject.h"
#include "SessionRecords.h"

#include <QList>
#include <QString>

#include <optional>

// The decisions of the sessions page and its dialog, as plain functions of the models' values
// (the colours are the page model's).
namespace pylora::projects {

using gateway::ManagedProject;

// ---- rows ----

// Running, or a turn in progress.
bool isSessionActive(const ManagedSession &session);
QString sessionStatusText(const ManagedSession &session);
QString sessionDisplayTitle(const ManagedSession &session);
QString archivedDisplayTitle(const ArchivedSession &session);
QString sessionProjectName(const ManagedSession &session, const QList<ManagedProject> &projects);
bool isRenameDisabled(const ManagedSession &session);
bool isArchiveDisabled(const ManagedSession &session);
QString sessionMenuLabel(const ManagedSession &session);
bool isRestoreDisabled(const ArchivedSession &session, const QList<ManagedProject> &projects, bool isWorking);

// ---- page ----

struct SessionsPageState {
    bool isLoading = false;
    bool isWorking = false;
    bool hasLoaded = false;
    bool showingArchived = false;
    QString projectId;
    bool hasLoadedProjects = false;
    QList<ManagedProject> projects;
};

bool isCreateDisabled(const SessionsPageState &state);
bool isRefreshDisabled(const SessionsPageState &state);
// Whether the window becoming active reloads the first page.
bool reloadsOnActivation(const SessionsPageState &state);
QString sessionsFailureTitle(const SessionsPageState &state);
QString projectPickerAllTitle(const SessionsPageState &state);
QString explanationText(const SessionsPageState &state);

enum class SessionsListContent { currentList, currentPlaceholder, archivedList, archivedPlaceholder, chooseProject };
SessionsListContent sessionsListContent(const SessionsPageState &state, qsizetype visibleCount, qsizetype archivedCount);
QString placeholderTitle(const SessionsPageState &state);
QString placeholderMessage(const SessionsPageState &state);
// The placeholder's "添加项目" button: only once the projects are loaded and none is approved.
bool offersAddProject(const SessionsPageState &state);
QString sessionCountText(qsizetype count);

// ---- dialog ----

struct SessionDialog {
    enum class Kind { rename, archive, restore, create };
    Kind kind = Kind::create;
    ManagedSession session;   // rename, archive
    ArchivedSession archived; // restore

    QString id() const;
    bool operator==(const SessionDialog &) const = default;
};

QString dialogTitle(SessionDialog::Kind kind);
QString dialogMessage(SessionDialog::Kind kind);
QString dialogPrimaryLabel(SessionDialog::Kind kind, bool hasError);
QString dialogDetailText(const SessionDialog &dialog);
QString initialDialogProjectId(const QString &modelProjectId, const QList<ManagedProject> &projects);
QString initialDialogName(const SessionDialog &dialog);
// At most 100 UTF-16 code units once white space and line breaks are trimmed, and not empty.
bool isValidSessionName(const QString &name);
// The trimmed name is past the limit the hint under the field states; the hint then turns red.
bool isSessionNameTooLong(const QString &name);
bool canSubmitDialog(const SessionDialog &dialog, const QString &name, const QString &projectId);
SessionMutation dialogMutation(const SessionDialog &dialog, const QString &name, const QString &projectId);

} // namespace pylora::projects
