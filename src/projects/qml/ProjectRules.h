#pragma once

#include "gateway_client/ManagedProject.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>
#include <QUrl>

#include <optional>
#include <variant>

// The decisions of the projects page, its rows and its sheets, as plain functions of the
// management model's values (the colours are named here by what they stand for; the page model
// maps them to the palette).
namespace pylora::projects {

using gateway::ManagedProject;
using gateway::ManagedRootIssue;
using gateway::ProjectCandidate;

enum class ProjectTab { allowed, suggested };
enum class RowColor { accent, warning, secondary };

// What the page reads of the management model, and its own sheet and tab state.
struct ProjectsPageState {
    QList<ManagedProject> projects;
    QList<ProjectCandidate> candidates;
    bool hasLoadedProjects = false;
    bool hasLoadedCandidates = false;
    std::optional<QString> projectsError;
    std::optional<QString> candidatesError;
    std::optional<QDateTime> projectsUpdatedAt;
    bool isLoadingProjects = false;
    bool isLoadingCandidates = false;
    bool isAddingProject = false;
    std::optional<QString> addingProjectPath;
    std::optional<QString> removingProjectId;
    std::optional<QString> updatingProjectId;
    std::optional<QString> ignoringCandidatePath;
    // The sheets open on the page.
    bool renameSheetOpen = false;
    bool removeSheetOpen = false;
    bool issuesSheetOpen = false;
    bool windowActive = true;
};

// ---- page ----

QString tabTitle(ProjectTab tab, const ProjectsPageState &state);
struct ProjectFailure {
    QString title;
    QString message;
    bool operator==(const ProjectFailure &) const = default;
};
// The banner: the operation failure unless the root-issues sheet is open, else the success of
// an allow from a suggestion, else nothing.
struct ProjectsBanner {
    enum class Kind { none, failure, success };
    Kind kind = Kind::none;
    QString title;
    QString message;
    bool operator==(const ProjectsBanner &) const = default;
};
ProjectsBanner projectsBanner(const std::optional<ProjectFailure> &failure, bool issuesSheetOpen,
                              const std::optional<QString> &addedProjectName);
QString allowedFailureTitle(const ProjectsPageState &state);
// Times and dates in the user's locale (the system's, not the app's Chinese default).
QString allowedFailureMessage(const ProjectsPageState &state, const QLocale &locale = QLocale::system());
enum class AllowedContent { loadingSection, emptyPlaceholder, list };
AllowedContent allowedContent(const ProjectsPageState &state);
QString allowedPlaceholderTitle(const ProjectsPageState &state);
QString allowedPlaceholderMessage(const ProjectsPageState &state);
QString candidatesFailureMessage(const ProjectsPageState &state);
QString suggestedPlaceholderTitle(const ProjectsPageState &state);
QString suggestedPlaceholderMessage(const ProjectsPageState &state);
bool isProjectsRefreshDisabled(const ProjectsPageState &state);
bool isAddProjectDisabled(const ProjectsPageState &state);
// The ten-second refresh runs only while nothing is open, running or loading and the window is active.
bool periodicRefreshAllowed(const ProjectsPageState &state);

// A folder the chooser returned, or, when it must not be approved, the failure that tells the
// user why: not a local file, not absolute, or a path whose bytes are no valid text in the
// file-name encoding (sending the decoded text back would name another folder).
struct FolderChoice {
    QString name;
    QString path;
    bool operator==(const FolderChoice &) const = default;
};
std::variant<FolderChoice, ProjectFailure> folderChoice(const QUrl &url);

// The failure a sheet shows after its operation returned false: the model's failure only when
// it carries one of the operation's titles and was published by this run (the operation
// cleared the old one while it ran, or the failure differs from the one before). An operation
// refused at once, or dropped after a port change, shows none, whatever failure the model
// still holds from another operation.
std::optional<ProjectFailure> operationOwnFailure(const std::optional<ProjectFailure> &before,
                                                  const std::optional<ProjectFailure> &after, bool clearedMeanwhile,
                                                  const QStringList &titles);

// ---- rows ----

// Available items first, each group in the model's order.
QList<ManagedProject> projectsInDisplayOrder(const QList<ManagedProject> &projects);
QList<ProjectCandidate> candidatesInDisplayOrder(const QList<ProjectCandidate> &candidates);
RowColor projectIconColor(const ManagedProject &project);
RowColor candidateIconColor(const ProjectCandidate &candidate);
RowColor codexSyncColor(const ManagedProject &project);
QString lastActivityText(const QString &stamp, const QLocale &locale = QLocale::system());
QString projectSessionsLine(const ManagedProject &project);
QString candidateActivityLine(const ProjectCandidate &candidate);
QString allowedSummary(const QList<ManagedProject> &projects);
bool hasRootIssues(const ManagedProject &project);
QString rootIssuesTooltip(const ManagedProject &project);
QString rootIssuesAccessibleLabel(const ManagedProject &project);
bool isProjectRowBusy(const ManagedProject &project, const ProjectsPageState &state);
bool areProjectControlsDisabled(const ProjectsPageState &state);
bool offersCodexLink(const ManagedProject &project);
QString renameMenuTitle(const ManagedProject &project);
bool isCandidateRowBusy(const ProjectCandidate &candidate, const ProjectsPageState &state);
bool isIgnoreDisabled(const ProjectsPageState &state);
bool isAllowDisabled(const ProjectCandidate &candidate, const ProjectsPageState &state);

// ---- sheets ----

QString nameEditorMessage(const ManagedProject &project);
bool canSaveProjectName(const QString &name);
QString removalCancelTitle(bool hasError);
QString removalConfirmTitle(bool hasError);
QString removalSessionsLine(const ManagedProject &project);
// The live entry of the listed projects with the project's id.
std::optional<ManagedProject> currentProject(const QList<ManagedProject> &projects, const QString &projectId);
QList<ManagedRootIssue> rootIssuesOf(const std::optional<ManagedProject> &project);
QString rootIssuesTitle(const std::optional<ManagedProject> &project);
QString rootIssuesMessage(const std::optional<ManagedProject> &project);
QString rootIssuesCancelTitle(const std::optional<ManagedProject> &project);
bool offersReapproval(const std::optional<ManagedProject> &project);
QString rootIssueReasonText(ManagedRootIssue::Reason reason);
// The dialog closes itself when its issues went from some to none and nothing is updating.
bool rootIssuesDialogClosesItself(const QList<ManagedRootIssue> &before, const QList<ManagedRootIssue> &after,
                                  const std::optional<QString> &updatingProjectId);

} // namespace pylora::projects
