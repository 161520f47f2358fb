#pragma once

#include "HostInstanceLock.h"

#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace pylora::platform {
class RunningCopies;
struct RunningCopy;
} // namespace pylora::platform

namespace pylora::app {

// Another running copy of the app, as this copy sees it.
struct HostRunningApplication {
    qint32 processIdentifier = 0;
    std::optional<QString> bundleURL; // the copy's bundle folder
    QString version;                  // "1.4.2（318）"
    bool supportsSingleInstance = false;

    friend bool operator==(const HostRunningApplication &, const HostRunningApplication &) = default;

    // Describes a copy from its bundle's Info.json keys (empty when unreadable).
    static HostRunningApplication describe(qint32 pid, std::optional<QString> bundleURL, const QJsonObject &info);
    // Describes a copy found on the bus: its bundle is the one around its executable.
    static HostRunningApplication describe(const platform::RunningCopy &copy);
    // "PyloraSingleInstanceProtocol" as an integer above 0.
    static bool supportsSingleInstanceProtocol(const QJsonObject &info);
};

// Why this copy does not manage the Gateway.
struct HostInstanceIssue {
    struct Duplicate {
        std::optional<HostRunningApplication> application;
        friend bool operator==(const Duplicate &, const Duplicate &) = default;
    };
    struct Failure {
        QString message; // the system's text
        QString path;    // the lock file
        friend bool operator==(const Failure &, const Failure &) = default;
    };
    std::variant<Duplicate, Failure> value;

    static HostInstanceIssue duplicate(std::optional<HostRunningApplication> application) { return {Duplicate{std::move(application)}}; }
    static HostInstanceIssue failure(QString message, QString path) { return {Failure{std::move(message), std::move(path)}}; }
    bool isDuplicate() const { return std::holds_alternative<Duplicate>(value); }
    const Duplicate *asDuplicate() const { return std::get_if<Duplicate>(&value); }
    const Failure *asFailure() const { return std::get_if<Failure>(&value); }
    friend bool operator==(const HostInstanceIssue &, const HostInstanceIssue &) = default;
};

// Decides whether this copy may manage the Gateway: it holds host-instance.lock and no older
// copy (one without the single-instance protocol) runs. `revision` moves whenever the copy
// loses or regains that right, which silences every canManage closure built before.
class HostInstanceCoordinator {
public:
    using Applications = std::function<QList<HostRunningApplication>()>;

    // Takes the lock on `folder`; never fails: every outcome lands in lock() and issue().
    HostInstanceCoordinator(const QString &folder, Applications otherApplications);

    bool holdsLock() const { return m_lock != nullptr; }
    const std::optional<HostInstanceIssue> &issue() const { return m_issue; }
    qint64 revision() const { return m_revision; }
    bool isActiveInstance() const { return m_lock && !m_issue; }

    // True when an older copy runs; it becomes the issue.
    bool detectIncompatibleCopy();
    // True when this copy may manage again; the issue is then cleared.
    bool refresh();

private:
    Applications m_otherApplications;
    std::shared_ptr<HostInstanceLock> m_lock;
    std::optional<HostInstanceIssue> m_issue;
    qint64 m_revision = 0;
};

} // namespace pylora::app
