/*
 * Decodes project records, their approved roots, root issues and project candidates from the admin
 * API's JSON through json::ObjectReader. Root issue reasons map to snake_case wire texts through
 * one table used in both directions. ManagedProject::decode nests the root and issue decoders
 * through optionalList, and identityChangedIssues filters the decoded issues afterwards.
 */
#include "ManagedProject.h"

#include "common/WireTexts.h"

namespace pylora::gateway {

ManagedApprovedRoot ManagedApprovedRoot::decode(const json::ObjectReader &reader)
{
    // Braced in field order id, label, preferred, available; all four fields are read as required.
    return {reader.string(QStringLiteral("id")), reader.string(QStringLiteral("label")),
            reader.boolean(QStringLiteral("preferred")), reader.boolean(QStringLiteral("available"))};
}

namespace {

using Reason = ManagedRootIssue::Reason;
// The wire texts are snake_case while the enum names are camelCase, so each pair is spelled out
// here and read by both reasonFromWire and toWire.
constexpr WireTexts reasonTexts(std::array{std::pair{Reason::identityChanged, "identity_changed"},
                                           std::pair{Reason::missingOrOffline, "missing_or_offline"},
                                           std::pair{Reason::accessFailed, "access_failed"}});

} // namespace

std::optional<ManagedRootIssue::Reason> ManagedRootIssue::reasonFromWire(const QString &text)
{
    return reasonTexts.value(text);
}

QString ManagedRootIssue::toWire(Reason reason)
{
    return reasonTexts.text(reason);
}

ManagedRootIssue ManagedRootIssue::decode(const json::ObjectReader &reader)
{
    // The reason goes through reasonFromWire by way of reader.enumeration.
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
    // Kept optional, so an absent "roots" stays distinct from an empty list; rootIssues below
    // works the same way.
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
    // value_or gives an empty list when rootIssues is absent, so the loop finds nothing; for
    // example issues with identity_changed and access_failed yield just the first.
    for (const auto &issue : rootIssues.value_or(QList<ManagedRootIssue>()))
        if (issue.reason == ManagedRootIssue::Reason::identityChanged)
            issues.append(issue);
    return issues;
}

ProjectCandidate ProjectCandidate::decode(const json::ObjectReader &reader)
{
    // Unlike ManagedProject, a candidate reads lastActivity as a required string.
    return {reader.string(QStringLiteral("path")), reader.string(QStringLiteral("name")),
            reader.integer(QStringLiteral("sessionCount")), reader.string(QStringLiteral("lastActivity")),
            reader.boolean(QStringLiteral("available"))};
}

} // namespace pylora::gateway
