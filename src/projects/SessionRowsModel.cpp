/*
 * Serves session and archived records to views through item roles. data() picks a field, or a
 * derived text, for the requested role, and roleNames() gives each role the name that views bind
 * to. Derived roles call the page rules and the stamp formatter on each read rather than storing
 * their results. Session rows also override sameRow with a cheaper comparison of a row against the
 * row it replaces.
 */
#include "SessionRowsModel.h"

#include "SessionRules.h"
#include "SessionTime.h"

namespace pylora::projects {

QVariant SessionRowsModel::data(const QModelIndex &index, int role) const
{
    // Only valid, top-level indexes pass, so rows().at() never gets an out-of-range row. Any other
    // index, and any unknown role, yields an invalid QVariant.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ManagedSession &s = rows().at(index.row());
    switch (role) {
    case SessionIdRole: return s.id;
    // Optional fields become an empty text, and a paired Has…Role lets a view tell an absent value
    // from an empty one.
    case TitleRole: return s.title.value_or(QString());
    case HasTitleRole: return s.title.has_value();
    case ProjectIdRole: return s.projectId.value_or(QString());
    case HasProjectRole: return s.projectId.has_value();
    case UpdatedAtRole: return s.updatedAt;
    case UpdatedTextRole: return formatGatewayStamp(s.updatedAt);
    case LastActivityRole: return s.lastActivity.value_or(QString());
    case HasLastActivityRole: return s.lastActivity.has_value();
    case StatusRole: return s.status;
    case HasActiveTurnRole: return s.activeTurnId.has_value();
    case PendingApprovalCountRole: return s.pendingApprovalCount;
    case IsPinnedRole: return s.isPinned;
    case DisplayTitleRole: return sessionDisplayTitle(s);
    case StatusTextRole: return sessionStatusText(s);
    case IsActiveRole: return isSessionActive(s);
    case RenameDisabledRole: return isRenameDisabled(s);
    case ArchiveDisabledRole: return isArchiveDisabled(s);
    case MenuLabelRole: return sessionMenuLabel(s);
    default: return {};
    }
}

namespace {

bool sameText(const QString &a, const QString &b)
{
    // isSharedWith only checks whether both strings share the same data, so texts copied from one
    // reply match without comparing characters; only otherwise are the characters compared.
    return a.isSharedWith(b) || a == b;
}

bool sameText(const std::optional<QString> &a, const std::optional<QString> &b)
{
    // Both absent counts as equal and one absent as unequal; when both are present, their texts
    // are compared.
    return a.has_value() == b.has_value() && (!a || sameText(*a, *b));
}

} // namespace

bool SessionRowsModel::sameRow(const ManagedSession &a, const ManagedSession &b) const
{
    // The integer and bool fields go first because they are cheapest. The ten fields checked are
    // the same ten that the defaulted operator== compares.
    return a.isPinned == b.isPinned && a.pendingApprovalCount == b.pendingApprovalCount && sameText(a.id, b.id)
        && sameText(a.projectId, b.projectId) && sameText(a.title, b.title) && sameText(a.updatedAt, b.updatedAt)
        && sameText(a.lastActivity, b.lastActivity) && sameText(a.status, b.status) && sameText(a.activeTurnId, b.activeTurnId)
        && sameText(a.origin, b.origin);
}

QHash<int, QByteArray> SessionRowsModel::roleNames() const
{
    // These are the property names QML delegates bind to; renaming one breaks every binding that
    // uses the old name.
    return {{SessionIdRole, "sessionId"},       {TitleRole, "title"},
            {HasTitleRole, "hasTitle"},         {ProjectIdRole, "projectId"},
            {HasProjectRole, "hasProject"},     {UpdatedAtRole, "updatedAt"},
            {UpdatedTextRole, "updatedText"},   {LastActivityRole, "lastActivity"},
            {HasLastActivityRole, "hasLastActivity"}, {StatusRole, "status"},
            {HasActiveTurnRole, "hasActiveTurn"}, {PendingApprovalCountRole, "pendingApprovalCount"},
            {IsPinnedRole, "isPinned"},         {DisplayTitleRole, "displayTitle"},
            {StatusTextRole, "statusText"},     {IsActiveRole, "isActive"},
            {RenameDisabledRole, "renameDisabled"}, {ArchiveDisabledRole, "archiveDisabled"},
            {MenuLabelRole, "menuLabel"}};
}

QVariant ArchivedRowsModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ArchivedSession &s = rows().at(index.row());
    switch (role) {
    case CandidateIdRole: return s.candidateId;
    case ProjectIdRole: return s.projectId;
    case TitleRole: return s.title.value_or(QString());
    case HasTitleRole: return s.title.has_value();
    case PreviewRole: return s.preview.value_or(QString());
    case HasPreviewRole: return s.preview.has_value();
    case UpdatedAtRole: return s.updatedAt;
    case UpdatedTextRole: return formatGatewayStamp(s.updatedAt);
    case StatusRole: return s.status;
    case DisplayTitleRole: return archivedDisplayTitle(s);
    // Decided from the raw status, using the same "running" text the session rules test for
    // current sessions.
    case IsRunningRole: return s.status == QLatin1String("running");
    default: return {};
    }
}

QHash<int, QByteArray> ArchivedRowsModel::roleNames() const
{
    return {{CandidateIdRole, "candidateId"}, {ProjectIdRole, "projectId"},   {TitleRole, "title"},
            {HasTitleRole, "hasTitle"},       {PreviewRole, "preview"},       {HasPreviewRole, "hasPreview"},
            {UpdatedAtRole, "updatedAt"},     {UpdatedTextRole, "updatedText"}, {StatusRole, "status"},
            {DisplayTitleRole, "displayTitle"}, {IsRunningRole, "isRunning"}};
}

} // namespace pylora::projects
