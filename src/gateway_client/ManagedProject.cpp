#include "ManagedProject.h"

namespace pylora::gateway {

ManagedApprovedRoot ManagedApprovedRoot::decode(const json::ObjectReader &reader)
{
    return {reader.string(QStringLiteral("id")), reader.string(QStringLiteral("label")),
            reader.boolean(QStringLiteral("preferred")), reader.boolean(QStringLiteral("available"))};
}

std::optional<ManagedRootIssue::Reason> ManagedRootIssue::reasonFromWire(const QString &text)
{
    if (text == QLatin1String("identity_changed"))
        return Reason::identityChanged;
    if (text == QLatin1String("missing_or_offline"))
        return Reason::missingOrOffline;
    if (text == QLatin1String("access_failed"))
        return Reason::accessFailed;
    return std::nullopt;
}

QString ManagedRootIssue::toWire(Reason reason)
{
    switch (reason) {
    case Reason::identityChanged:
        return QStringLiteral("identity_changed");
    case Reason::missingOrOffline:
        return QStringLiteral("missing_or_offline");
    case Reason::accessFailed:
        break;
    }
    return QStringLiteral("access_failed");
}

ManagedRootIssue ManagedRootIssue::decode(const json::ObjectReader &reader)
{
    return {reader.string(QStringLiteral("rootId")), reader.string(QStringLiteral("label")),
            reader.string(QStringLiteral("path")), reader.enumeration(QStringLiteral("reason"), &reasonFromWire)};
}

ManagedProject ManagedProject::decode(const json::ObjectReader &reader)
{
    ManagedProject project;
    project.id = reader.string(QStringLiteral("id"));
    project.name = reader.string(QStringLiteral("name"));
    project.path = reader.string(QStringLiteral("path"));
    project.available = reader.boolean(QStringLiteral("available"));
    project.diagnostic = reader.optionalString(QStringLiteral("diagnostic"));
    project.sessionCount = reader.integer(QStringLiteral("sessionCount"));
    project.lastActivity = reader.optionalString(QStringLiteral("lastActivity"));
    project.roots = reader.optionalList(QStringLiteral("roots"), &ManagedApprovedRoot::decode);
    project.contextRevision = reader.optionalInteger(QStringLiteral("contextRevision"));
    project.codexStatus = reader.optionalString(QStringLiteral("codexStatus"));
    project.codexSyncMessage = reader.optionalString(QStringLiteral("codexSyncMessage"));
    project.rootIssues = reader.optionalList(QStringLiteral("rootIssues"), &ManagedRootIssue::decode);
    return project;
}

QList<ManagedRootIssue> ManagedProject::identityChangedIssues() const
{
    QList<ManagedRootIssue> issues;
    for (const auto &issue : rootIssues.value_or(QList<ManagedRootIssue>()))
        if (issue.reason == ManagedRootIssue::Reason::identityChanged)
            issues.append(issue);
    return issues;
}

ProjectCandidate ProjectCandidate::decode(const json::ObjectReader &reader)
{
    return {reader.string(QStringLiteral("path")), reader.string(QStringLiteral("name")),
            reader.integer(QStringLiteral("sessionCount")), reader.string(QStringLiteral("lastActivity")),
            reader.boolean(QStringLiteral("available"))};
}

} // namespace pylora::gateway
