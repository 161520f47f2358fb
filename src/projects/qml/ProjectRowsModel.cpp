/*
 * Exposes three lists to QML: the allowed project rows, the suggested candidates and one project's
 * root issues. Each data() call checks the index, takes the row and answers a single role, mostly
 * by calling a ProjectRules function on the row's project or candidate, so every value is
 * recomputed on each read. roleNames() gives QML the name of each role.
 */
#include "ProjectRowsModel.h"

namespace pylora::projects {

QVariant ProjectRowsModel::data(const QModelIndex &index, int role) const
{
    // An index that is invalid, belongs to another model or has a parent gets an empty QVariant,
    // as does any role not listed below.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ProjectRow &row = rows().at(index.row());
    const ManagedProject &p = row.project;
    switch (role) {
    case ProjectIdRole: return p.id;
    case NameRole: return p.name;
    case PathRole: return p.path;
    // The colour rule becomes a flag, true only for the warning colour.
    case IconWarningRole: return projectIconColor(p) == RowColor::warning;
    case HasRootIssuesRole: return hasRootIssues(p);
    case RootIssuesTooltipRole: return rootIssuesTooltip(p);
    case RootIssuesLabelRole: return rootIssuesAccessibleLabel(p);
    // An absent sync message reads as an empty string, and the next role tells QML whether one
    // exists.
    case CodexSyncMessageRole: return p.codexSyncMessage.value_or(QString());
    case HasCodexSyncMessageRole: return p.codexSyncMessage.has_value();
    case CodexSyncWarningRole: return codexSyncColor(p) == RowColor::warning;
    // Formats the last-activity stamp with the system locale on every read.
    case SessionsLineRole: return projectSessionsLine(p);
    case BusyRole: return row.busy;
    case ControlsDisabledRole: return row.controlsDisabled;
    case OffersCodexLinkRole: return offersCodexLink(p);
    case RenameTitleRole: return renameMenuTitle(p);
    default: return {};
    }
}

// These are the names QML delegates use. A role missing here cannot be read by name from QML, even
// though data() answers it.
QHash<int, QByteArray> ProjectRowsModel::roleNames() const
{
    return {{ProjectIdRole, "projectId"},
            {NameRole, "name"},
            {PathRole, "path"},
            {IconWarningRole, "iconWarning"},
            {HasRootIssuesRole, "hasRootIssues"},
            {RootIssuesTooltipRole, "rootIssuesTooltip"},
            {RootIssuesLabelRole, "rootIssuesLabel"},
            {CodexSyncMessageRole, "codexSyncMessage"},
            {HasCodexSyncMessageRole, "hasCodexSyncMessage"},
            {CodexSyncWarningRole, "codexSyncWarning"},
            {SessionsLineRole, "sessionsLine"},
            {BusyRole, "busy"},
            {ControlsDisabledRole, "controlsDisabled"},
            {OffersCodexLinkRole, "offersCodexLink"},
            {RenameTitleRole, "renameTitle"}};
}

QVariant CandidateRowsModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const CandidateRow &row = rows().at(index.row());
    const ProjectCandidate &c = row.candidate;
    switch (role) {
    case PathRole: return c.path;
    case NameRole: return c.name;
    case AvailableRole: return c.available;
    case ActivityLineRole: return candidateActivityLine(c);
    case BusyRole: return row.busy;
    case IgnoreDisabledRole: return row.ignoreDisabled;
    case AllowDisabledRole: return row.allowDisabled;
    default: return {};
    }
}

QHash<int, QByteArray> CandidateRowsModel::roleNames() const
{
    return {{PathRole, "path"},         {NameRole, "name"},         {AvailableRole, "available"},
            {ActivityLineRole, "activityLine"}, {BusyRole, "busy"}, {IgnoreDisabledRole, "ignoreDisabled"},
            {AllowDisabledRole, "allowDisabled"}};
}

QVariant RootIssueRowsModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ManagedRootIssue &issue = rows().at(index.row());
    switch (role) {
    case RootIdRole: return issue.rootId;
    // Qt::DisplayRole and LabelRole both give the label, so views that read the default role show
    // it too.
    case Qt::DisplayRole:
    case LabelRole: return issue.label;
    case PathRole: return issue.path;
    // The reason is turned into its Chinese sentence here, so QML never sees the enum value.
    case ReasonRole: return rootIssueReasonText(issue.reason);
    default: return {};
    }
}

QHash<int, QByteArray> RootIssueRowsModel::roleNames() const
{
    return {{RootIdRole, "rootId"}, {LabelRole, "label"}, {PathRole, "path"}, {ReasonRole, "reason"}};
}

} // namespace pylora::projects
