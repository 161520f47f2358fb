/*
 * Declares plain value records that the Gateway admin API decodes into: managed projects with
 * their approved roots and root issues, and candidate folders that could become projects. Each
 * record has a static decode from a json::ObjectReader and a defaulted equality over every field,
 * so two decoded snapshots can be compared whole.
 */
#pragma once

#include "common/Json.h"

#include <QList>
#include <QString>

#include <optional>

// The Gateway's allowed projects and suggested folders, as the admin API reports them.
namespace pylora::gateway {

struct ManagedApprovedRoot {
    QString id;
    QString label;
    bool preferred = false;
    bool available = false;

    bool operator==(const ManagedApprovedRoot &) const = default;
    static ManagedApprovedRoot decode(const json::ObjectReader &reader);
};

struct ManagedRootIssue {
    // A default-constructed issue takes identityChanged; reasonFromWire and toWire convert between
    // these values and their wire texts.
    enum class Reason { identityChanged, missingOrOffline, accessFailed };

    QString rootId;
    QString label;
    QString path;
    Reason reason = Reason::identityChanged;

    bool operator==(const ManagedRootIssue &) const = default;
    static std::optional<Reason> reasonFromWire(const QString &text);
    static QString toWire(Reason reason);
    static ManagedRootIssue decode(const json::ObjectReader &reader);
};

struct ManagedProject {
    QString id;
    QString name;
    QString path;
    bool available = false;
    std::optional<QString> diagnostic;
    qint64 sessionCount = 0;
    std::optional<QString> lastActivity; // ISO 8601 text
    // An absent list and an empty list are distinct values here, and the defaulted equality treats
    // them as unequal.
    std::optional<QList<ManagedApprovedRoot>> roots;
    std::optional<qint64> contextRevision;
    std::optional<QString> codexStatus; // "linked", "local", ...
    std::optional<QString> codexSyncMessage;
    std::optional<QList<ManagedRootIssue>> rootIssues;

    bool operator==(const ManagedProject &) const = default;
    static ManagedProject decode(const json::ObjectReader &reader);

    // The roots that need re-approval, in the Gateway's order.
    QList<ManagedRootIssue> identityChangedIssues() const;
};

// Unlike ManagedProject, lastActivity is a plain string, so a missing time and an empty one cannot
// be told apart.
struct ProjectCandidate {
    QString path; // identity
    QString name;
    qint64 sessionCount = 0;
    QString lastActivity;
    bool available = false;

    bool operator==(const ProjectCandidate &) const = default;
    static ProjectCandidate decode(const json::ObjectReader &reader);
};

} // namespace pylora::gateway
