// The device and project operations. Each refuses while its busy marker is set, marks it,
// sends one request (or a short series) through the client of its start, and applies the
// result only while the model still holds that very client. A closed send gate or a
// cancellation is silent.
#include "GatewayManagementModel.h"
#include "Attempt.h"
#include "ManagementLogging.h"
#include "common/Failure.h"

#include <QPointer>

namespace pylora::management {

namespace {

// List edits and look-ups live outside the coroutines: GCC 12 mis-builds lambdas inside them.
void removeDevice(QList<gateway::ManagedDevice> &devices, const QString &id)
{
    // Drops every entry whose id matches, not just the first; an id that is not listed leaves the
    // list unchanged.
    devices.removeIf([&](const gateway::ManagedDevice &device) { return device.id == id; });
}

// Returns a pointer into the list itself, so a caller can edit the listed device in place. It is
// null when no entry has the id, points at the first match otherwise, and holds only until the
// list next changes.
gateway::ManagedDevice *findDevice(QList<gateway::ManagedDevice> &devices, const QString &id)
{
    const auto found = std::find_if(devices.begin(), devices.end(), [&](const gateway::ManagedDevice &device) { return device.id == id; });
    return found == devices.end() ? nullptr : &*found;
}

// Whether the device is listed, not revoked, with the grant the recovery counts were computed under.
bool holdsGrant(const QList<gateway::ManagedDevice> &devices, const gateway::ManagedDevice &device)
{
    // The argument is the caller's copy taken before its request, so a grant saved meanwhile, a
    // revoke, or the device's removal from the list each make this false.
    return std::any_of(devices.begin(), devices.end(), [&](const gateway::ManagedDevice &listed) {
        return listed.id == device.id && !listed.revokedAt && listed.deviceGrant == device.deviceGrant;
    });
}

// Removes every project with the id, so appending afterwards leaves exactly one entry for it.
void removeProjectById(QList<gateway::ManagedProject> &projects, const QString &id)
{
    projects.removeIf([&](const gateway::ManagedProject &project) { return project.id == id; });
}

// Read-only lookup that returns null on no match. Any later change to the list can leave the
// pointer dangling, so callers look it up again after each await.
const gateway::ManagedProject *findProject(const QList<gateway::ManagedProject> &projects, const QString &id)
{
    const auto found = std::find_if(projects.begin(), projects.end(), [&](const gateway::ManagedProject &project) { return project.id == id; });
    return found == projects.end() ? nullptr : &*found;
}

// Candidates are matched by folder path, and every candidate with that path is dropped.
void removeCandidates(QList<gateway::ProjectCandidate> &candidates, const QString &path)
{
    candidates.removeIf([&](const gateway::ProjectCandidate &candidate) { return candidate.path == path; });
}

// Root ids of the argument's identity-changed issues that the listed project still reports.
QStringList reapprovalTargets(const gateway::ManagedProject &argument, const gateway::ManagedProject &listed)
{
    // The listed roots are collected first so the second loop keeps the argument's order. For
    // example, an argument with issues on roots a, b and c, and a listed project still reporting c
    // and a, gives targets a then c.
    QStringList stillAtIssue;
    for (const auto &issue : listed.identityChangedIssues())
        stillAtIssue.append(issue.rootId);
    QStringList targets;
    for (const auto &issue : argument.identityChangedIssues()) {
        if (stillAtIssue.contains(issue.rootId))
            targets.append(issue.rootId);
    }
    // Empty when the listed project no longer reports any of the caller's roots.
    return targets;
}

bool anyRootAtIssue(const gateway::ManagedProject &project, const QStringList &rootIds)
{
    // A project without a root issue list counts as having nothing at issue.
    if (!project.rootIssues)
        return false;
    return std::any_of(project.rootIssues->begin(), project.rootIssues->end(),
                       [&](const gateway::ManagedRootIssue &issue) { return rootIds.contains(issue.rootId); });
}

} // namespace

// --- Devices

QCoro::Task<> GatewayManagementModel::resetRelayIdentity(Cancellation token)
{
    // Only one reset runs at a time; a second call while the flag is set returns at once and
    // changes nothing.
    if (m_deviceOperations.isResettingRelayIdentity)
        co_return;
    // The QPointer turns null if the model is destroyed during a co_await, so every resume checks
    // it before touching members.
    QPointer self(this);
    m_deviceOperations.isResettingRelayIdentity = true;
    // All device operations share this one failure slot, so starting any of them clears the
    // message left by an earlier one.
    m_deviceOperations.failure.reset();
    announce(DeviceOperations);

    // Captured so that the request and the later isClient check refer to the same client, even if
    // m_client is replaced while awaiting.
    const auto client = m_client;
    // The awaited outcome carries the request's thrown failure as an exception_ptr, which is null
    // on success.
    std::exception_ptr failure = (co_await attempt(client->postRelayIdentityReset(token))).failure;
    if (!self)
        co_return;
    // If the model now holds another client, the result is dropped without a message, but the flag
    // below is still cleared.
    if (isClient(client)) {
        if (!failure) {
            // After a successful reset, the pairing state is reset and the device list is re-read.
            // The busy flag stays set until that read ends.
            resetPairing();
            co_await refreshDevices(token);
            if (!self)
                co_return;
        } else if (!isSilentFailure(failure)) {
            m_deviceOperations.failure = ManagementOperationFailure{FailureTitle::resetRelayIdentity, describeFailure(failure, lcManagement())};
        }
    }
    // This point is reached on success, on a failure, on a silent failure and on a client change,
    // so the flag is cleared whenever the model still exists.
    m_deviceOperations.isResettingRelayIdentity = false;
    announce(DeviceOperations);
}

QCoro::Task<> GatewayManagementModel::revokeDevice(gateway::ManagedDevice device, Cancellation token)
{
    // The marker also names the device in progress; any revoke in flight refuses another, even one
    // for a different device.
    if (m_deviceOperations.revokingDeviceId)
        co_return;
    QPointer self(this);
    m_deviceOperations.revokingDeviceId = device.id;
    m_deviceOperations.failure.reset();
    announce(DeviceOperations);

    const auto client = m_client;
    std::exception_ptr failure = (co_await attempt(client->deleteDevice(device.id, token))).failure;
    if (!self)
        co_return;
    // Here a cancelled token also skips the list edit and the message, yet the marker is still
    // cleared below.
    if (isClient(client) && !token.isCancelled()) {
        if (!failure) {
            // Renewing the revision makes a devices read already in flight discard its reply, so
            // it cannot bring the revoked device back.
            m_devices.revision.renew();
            removeDevice(m_devices.devices, device.id);
            announce(Devices);
            co_await refreshDevices(token);
        } else if (!isSilentFailure(failure)) {
            // On a real failure, the list is re-read first so the page shows the Gateway's state.
            // The message is recorded only afterwards, and only if the model, the client and the
            // token still allow it.
            co_await refreshDevices(token);
            if (self && isClient(client) && !token.isCancelled())
                m_deviceOperations.failure = ManagementOperationFailure{FailureTitle::revokeDevice, describeFailure(failure, lcManagement())};
        }
        // Both branches await a re-read, so the model may be gone by now.
        if (!self)
            co_return;
    }
    m_deviceOperations.revokingDeviceId.reset();
    announce(DeviceOperations);
}

QCoro::Task<bool> GatewayManagementModel::saveDeviceGrant(gateway::ManagedDevice device, gateway::DeviceGrantSelection selection,
                                                          Cancellation token)
{
    if (m_deviceOperations.savingDeviceGrantId)
        co_return false;
    QPointer self(this);
    m_deviceOperations.savingDeviceGrantId = device.id;
    m_deviceOperations.failure.reset();
    announce(DeviceOperations);

    const auto client = m_client;
    auto outcome = co_await attempt(client->updateDeviceGrant(device.id, selection, token));
    std::optional<gateway::DeviceGrantUpdate> &update = outcome.reply;
    std::exception_ptr &failure = outcome.failure;
    if (!self)
        co_return false;
    bool saved = false;
    if (isClient(client) && !token.isCancelled()) {
        if (update) {
            // A devices read in flight no longer owns the revision and will return without
            // clearing isLoading, so it is cleared here instead.
            m_devices.revision.renew();
            m_devices.isLoading = false;
            // If the device left the list meanwhile, only the recovery map changes.
            if (auto *listed = findDevice(m_devices.devices, device.id))
                listed->deviceGrant = update->deviceGrant;
            // Counts arrive with the update. When none come, the old counts are dropped, because
            // they were computed under the previous grant.
            if (update->recovery)
                m_devices.recovery.insert(device.id, *update->recovery);
            else
                m_devices.recovery.remove(device.id);
            saved = true;
            announce(Devices | LoadingDevices);
        } else if (!isSilentFailure(failure)) {
            co_await refreshDevices(token);
            if (!self)
                co_return false;
            if (isClient(client) && !token.isCancelled())
                m_deviceOperations.failure = ManagementOperationFailure{FailureTitle::saveDeviceGrant, describeFailure(failure, lcManagement())};
        }
    }
    // After a port change the marker belongs to the new client's state, which already cleared it.
    if (isClient(client))
        m_deviceOperations.savingDeviceGrantId.reset();
    // This announce runs even when the marker was left to the new client, so observers re-read the
    // state as it stands.
    announce(DeviceOperations);
    // The result is true only when an update arrived while the same client was held and the token
    // was not cancelled.
    co_return saved;
}

QCoro::Task<> GatewayManagementModel::recheckDevice(gateway::ManagedDevice device, Cancellation token)
{
    if (m_deviceOperations.recheckingDeviceId)
        co_return;
    QPointer self(this);
    m_deviceOperations.recheckingDeviceId = device.id;
    // Stale counts are dropped before the request, so they are not shown while the recheck runs,
    // and they stay gone if it fails.
    m_devices.recovery.remove(device.id);
    m_deviceOperations.failure.reset();
    announce(DeviceOperations | Devices);

    const auto client = m_client;
    auto outcome = co_await attempt(client->recheckDeviceSessions(device.id, token));
    std::optional<gateway::DeviceSessionRecovery> &recovery = outcome.reply;
    std::exception_ptr &failure = outcome.failure;
    if (!self)
        co_return;
    if (isClient(client) && !token.isCancelled()) {
        if (recovery) {
            // The counts hold for the grant they were computed under only.
            if (holdsGrant(m_devices.devices, device)) {
                m_devices.recovery.insert(device.id, *recovery);
                announce(Devices);
            }
        } else if (!isSilentFailure(failure)) {
            m_deviceOperations.failure = ManagementOperationFailure{FailureTitle::recheckDevice, describeFailure(failure, lcManagement())};
        }
    }
    // The marker is cleared only for the client that started the recheck, as in saveDeviceGrant.
    if (isClient(client))
        m_deviceOperations.recheckingDeviceId.reset();
    announce(DeviceOperations);
}

// --- Projects

namespace {
// The caller's side of an owned operation: it waits, and its going away ends nothing.
QCoro::Task<bool> resultOf(TaskHandle<bool> task)
{
    co_return co_await task.wait();
}

// Discards the bool so that ignoreCandidate can return a task without a result over the same owned
// operation.
QCoro::Task<> withoutResult(QCoro::Task<bool> task)
{
    co_await std::move(task);
}
} // namespace

QCoro::Task<bool> GatewayManagementModel::ownProjectOperation(std::function<QCoro::Task<bool>(Cancellation)> operation)
{
    // m_projectTasks.start receives the operation and supplies its Cancellation; the caller
    // receives only a task that waits on the returned handle.
    return resultOf(m_projectTasks.start(std::move(operation)));
}

QCoro::Task<bool> GatewayManagementModel::addProject(QString name, QString path)
{
    // The name and path are moved into the closure so they outlive the caller's frame while the
    // owned task runs.
    return ownProjectOperation([this, name = std::move(name), path = std::move(path)](Cancellation token) {
        return runAddProject(name, path, std::move(token));
    });
}

QCoro::Task<bool> GatewayManagementModel::renameProject(gateway::ManagedProject project, QString name)
{
    // The builder takes the client as a parameter, so updateListedProject can send through the
    // client it captures when it starts.
    auto request = [id = project.id, name = std::move(name)](gateway::GatewayAdminClient &client, Cancellation token) {
        return client.updateProjectName(id, name, std::move(token));
    };
    return ownProjectOperation([this, id = project.id, request = std::move(request)](Cancellation token) {
        return updateListedProject(id, FailureTitle::renameProject, request, std::move(token));
    });
}

QCoro::Task<bool> GatewayManagementModel::linkCodexProject(gateway::ManagedProject project)
{
    auto request = [id = project.id](gateway::GatewayAdminClient &client, Cancellation token) {
        return client.linkProjectToCodex(id, std::move(token));
    };
    return ownProjectOperation([this, id = project.id, request = std::move(request)](Cancellation token) {
        return updateListedProject(id, FailureTitle::linkCodexProject, request, std::move(token));
    });
}

QCoro::Task<> GatewayManagementModel::ignoreCandidate(gateway::ProjectCandidate candidate)
{
    return withoutResult(ownProjectOperation([this, candidate = std::move(candidate)](Cancellation token) {
        return runIgnoreCandidate(candidate, std::move(token));
    }));
}

QCoro::Task<bool> GatewayManagementModel::removeProject(gateway::ManagedProject project)
{
    return ownProjectOperation([this, project = std::move(project)](Cancellation token) {
        return runRemoveProject(project, std::move(token));
    });
}

QCoro::Task<bool> GatewayManagementModel::reapproveProjectRoot(gateway::ManagedProject project)
{
    return ownProjectOperation([this, project = std::move(project)](Cancellation token) {
        return runReapproveProjectRoot(project, std::move(token));
    });
}

QCoro::Task<bool> GatewayManagementModel::runAddProject(QString name, QString path, Cancellation token)
{
    if (m_projectOperations.isAdding)
        co_return false;
    QPointer self(this);
    m_projectOperations.isAdding = true;
    // The path lets the page mark which folder is being added.
    m_projectOperations.addingPath = path;
    m_projectOperations.failure.reset();
    announce(ProjectOperations);

    const auto client = m_client;
    auto outcome = co_await attempt(client->createProject(name, path, token));
    std::optional<gateway::ManagedProject> &project = outcome.reply;
    std::exception_ptr &failure = outcome.failure;
    if (!self)
        co_return false;
    bool added = false;
    // A cancelled token does not stop an applied result here: a created project is listed even if
    // the caller stopped waiting.
    if (isClient(client)) {
        if (project) {
            // Both revisions are renewed so that reads already in flight cannot overwrite this
            // edit. Those reads then return without clearing their loading flags, so the flags are
            // cleared here.
            m_projects.revision.renew();
            m_candidates.revision.renew();
            m_projects.isLoading = false;
            m_candidates.isLoading = false;
            // Removed first, so that a project already listed with this id is replaced rather than
            // doubled.
            removeProjectById(m_projects.projects, project->id);
            m_projects.projects.append(std::move(*project));
            // Matched by the path the caller sent, not by one from the reply; the folder stops
            // being a suggestion once it is a project.
            removeCandidates(m_candidates.candidates, path);
            added = true;
            announce(Projects | Candidates);
        } else if (!isSilentFailure(failure)) {
            m_projectOperations.failure = ManagementOperationFailure{FailureTitle::addProject, describeFailure(failure, lcManagement())};
        }
    }
    // Cleared whether or not the model still holds the client that started the add.
    m_projectOperations.isAdding = false;
    m_projectOperations.addingPath.reset();
    announce(ProjectOperations);
    co_return added;
}

QCoro::Task<bool> GatewayManagementModel::updateListedProject(QString projectId, QString failureTitle, ProjectRequest request,
                                                              Cancellation token)
{
    // updatingId is shared with runReapproveProjectRoot, so a rename, a Codex link and a
    // re-approval each refuse while another runs.
    if (m_projectOperations.updatingId)
        co_return false;
    QPointer self(this);
    m_projectOperations.updatingId = projectId;
    m_projectOperations.failure.reset();
    announce(ProjectOperations);

    const auto client = m_client;
    // Only the request's failure is used, not its reply body, because the list is re-read
    // afterwards.
    std::exception_ptr failure = (co_await attempt(request(*client, token))).failure;
    if (!self)
        co_return false;
    bool updated = false;
    if (isClient(client)) {
        if (!failure) {
            // Applied: the result stands whatever the re-read meets, a port change included.
            updated = true;
            // The re-read replaces the whole list, so the change appears without a local edit.
            co_await refreshProjects(token);
            // Even with the model gone, the caller still learns that the change was applied.
            if (!self)
                co_return updated;
        } else if (!isSilentFailure(failure)) {
            m_projectOperations.failure = ManagementOperationFailure{failureTitle, describeFailure(failure, lcManagement())};
        }
    }
    // After a port change the marker belongs to the new client's state, which cleared it and
    // may have set it again for an operation of its own.
    if (isClient(client))
        m_projectOperations.updatingId.reset();
    announce(ProjectOperations);
    co_return updated;
}

QCoro::Task<bool> GatewayManagementModel::runIgnoreCandidate(gateway::ProjectCandidate candidate, Cancellation token)
{
    // Any ignore in flight refuses another, whatever its path.
    if (m_projectOperations.ignoringPath)
        co_return false;
    QPointer self(this);
    m_projectOperations.ignoringPath = candidate.path;
    m_projectOperations.failure.reset();
    announce(ProjectOperations);

    const auto client = m_client;
    std::exception_ptr failure = (co_await attempt(client->ignoreProjectCandidate(candidate.path, token))).failure;
    if (!self)
        co_return false;
    bool ignored = false;
    if (isClient(client)) {
        if (!failure) {
            m_candidates.revision.renew();
            m_candidates.isLoading = false;
            // Renewing the candidates revision keeps a read in flight from bringing the ignored
            // folder back.
            removeCandidates(m_candidates.candidates, candidate.path);
            ignored = true;
            announce(Candidates);
        } else if (!isSilentFailure(failure)) {
            m_projectOperations.failure = ManagementOperationFailure{FailureTitle::ignoreCandidate, describeFailure(failure, lcManagement())};
        }
    }
    // Cleared whether or not the model still holds the client that started the ignore.
    m_projectOperations.ignoringPath.reset();
    announce(ProjectOperations);
    co_return ignored;
}

QCoro::Task<bool> GatewayManagementModel::runRemoveProject(gateway::ManagedProject project, Cancellation token)
{
    if (m_projectOperations.removingId)
        co_return false;
    QPointer self(this);
    m_projectOperations.removingId = project.id;
    m_projectOperations.failure.reset();
    announce(ProjectOperations);

    const auto client = m_client;
    std::exception_ptr failure = (co_await attempt(client->deleteProject(project.id, token))).failure;
    if (!self)
        co_return false;
    bool removed = false;
    if (isClient(client)) {
        if (!failure) {
            m_projects.revision.renew();
            m_projects.isLoading = false;
            removeProjectById(m_projects.projects, project.id);
            // If the session view was filtered on the removed project, its filter is cleared,
            // because the id no longer names a listed project.
            if (m_sessionManagement && m_sessionManagement->projectId() == project.id)
                m_sessionManagement->setProjectId(QString());
            removed = true;
            announce(Projects);
        } else if (!isSilentFailure(failure)) {
            m_projectOperations.failure = ManagementOperationFailure{FailureTitle::removeProject, describeFailure(failure, lcManagement())};
        }
    }
    m_projectOperations.removingId.reset();
    announce(ProjectOperations);
    co_return removed;
}

QCoro::Task<bool> GatewayManagementModel::runReapproveProjectRoot(gateway::ManagedProject project, Cancellation token)
{
    // Each of these cases refuses and returns false before anything is marked: another update
    // running, no project list loaded yet, or a token already cancelled.
    if (m_projectOperations.updatingId || !m_projects.hasLoaded || token.isCancelled())
        co_return false;
    // The caller's copy may be stale, so the targets are checked against the list as it stands
    // now.
    const gateway::ManagedProject *listed = findProject(m_projects.projects, project.id);
    if (!listed)
        co_return false;
    const QStringList targets = reapprovalTargets(project, *listed);
    // When no targeted root is still at issue, nothing is sent and no state changes.
    if (targets.isEmpty())
        co_return false;

    QPointer self(this);
    m_projectOperations.updatingId = project.id;
    m_projectOperations.failure.reset();
    // A project read in flight loses the revision and will return without clearing isLoading, so
    // it is cleared here.
    m_projects.revision.renew();
    m_projects.isLoading = false;
    announce(ProjectOperations | Projects);
    const auto client = m_client;

    std::exception_ptr failure;
    bool cancelled = false;
    // Roots are re-approved one request at a time, in target order. The first failure or
    // cancellation stops the series, so later roots are never sent.
    for (const QString &rootId : targets) {
        failure = (co_await attempt(client->postProjectRootReapproval(project.id, rootId, token))).failure;
        // After a port change the marker is the port change's to clear.
        if (!self || !isClient(client))
            co_return false;
        // A silent failure counts as a cancellation, so neither a closed send gate nor a cancelled
        // token produces a message.
        cancelled = token.isCancelled() || isSilentFailure(failure);
        if (cancelled || failure)
            break;
    }
    // The list is re-read even after a real failure, because earlier roots may already be
    // approved, and the re-read decides whether the failure still matters.
    if (!cancelled) {
        co_await refreshProjects(token);
        if (!self || !isClient(client))
            co_return false;
        // A cancellation during the re-read also leaves the outcome unreported.
        cancelled = token.isCancelled();
    }

    bool approved = !cancelled;
    if (cancelled) {
        // Nothing to report: the caller went away or the send gate closed.
    } else if (!failure && m_projects.errorMessage) {
        m_projectOperations.failure = ManagementOperationFailure{
            FailureTitle::reapprovedAwaitingRefresh, QStringLiteral("请刷新项目核对最新状态。\n") + *m_projects.errorMessage};
        approved = false;
    } else if (failure) {
        // The failure is reported only if the re-read failed, the project is gone, or a targeted
        // root is still at issue. If the re-read shows every target resolved, it is dropped and
        // true is returned.
        const gateway::ManagedProject *current = findProject(m_projects.projects, project.id);
        if (m_projects.errorMessage || !current || anyRootAtIssue(*current, targets)) {
            m_projectOperations.failure = ManagementOperationFailure{FailureTitle::reapproveProjectRoot, describeFailure(failure, lcManagement())};
            approved = false;
        }
    }
    // Unlike the early returns after a client change, this path always clears the marker.
    m_projectOperations.updatingId.reset();
    announce(ProjectOperations);
    co_return approved;
}

void GatewayManagementModel::clearProjectOperationFailure(const ManagementOperationFailure &shown)
{
    // The message clears only while it is still the one the page showed, so dismissing an old
    // message cannot erase a newer failure.
    if (m_projectOperations.failure != shown)
        return;
    m_projectOperations.failure.reset();
    announce(ProjectOperations);
}

} // namespace pylora::management
