/*
 * Derives the devices page's state and the grant editor's state from a GatewayManagementModel,
 * plus a GatewayStatusModel for the page. Every watched signal leads into each class's own
 * `changed`, which rebuilds its rows model. The page's PageWork runs poll, which reads the device
 * list at once and every five seconds after, and records when this run has read it. Buttons hand
 * their work to the management model; each lambda holds a QPointer, so a vanished model completes
 * at once. The editor numbers its presentations so that a save's result reaches only the sheet it
 * was started from.
 */
#include "DevicesPageModel.h"

#include "gateway_client/GatewayStatusModel.h"
#include "management/GatewayManagementModel.h"

#include <QQmlEngine>

#include <utility>

namespace pylora::pairing {

// Uses the default Environment, whose sleep waits until a deadline that lies the given span ahead.
DevicesPageModel::DevicesPageModel(QObject *parent) : DevicesPageModel(Environment{}, parent) {}

// PageWork is handed poll as its work. This class drives it through setActive, and through setKey
// with the Gateway port, or 0 when no status model is set.
DevicesPageModel::DevicesPageModel(Environment environment, QObject *parent)
    : QObject(parent)
    , m_environment(std::move(environment))
    , m_polling(std::make_unique<PageWork>([this](Cancellation token) { return poll(std::move(token)); }))
{
    // Every input of the rows reports through `changed`.
    connect(this, &DevicesPageModel::changed, this, &DevicesPageModel::updateRows);
}

DevicesPageModel::~DevicesPageModel() = default;

void DevicesPageModel::setModel(management::GatewayManagementModel *model)
{
    if (m_model == model)
        return;
    m_model = model;
    // Every old connection is dropped, the status model's too, so both sets are rebuilt below from
    // the current pointers.
    for (const auto &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    if (model) {
        for (const auto signal : {&management::GatewayManagementModel::devicesChanged, &management::GatewayManagementModel::isLoadingDevicesChanged,
                                  &management::GatewayManagementModel::deviceOperationsChanged})
            m_connections << connect(model, signal, this, &DevicesPageModel::changed);
    }
    if (m_status)
        m_connections << connect(m_status, &gateway::GatewayStatusModel::healthChanged, this, &DevicesPageModel::changed)
                      << connect(m_status, &gateway::GatewayStatusModel::portChanged, this,
                                 [this] { m_polling->setKey(m_status ? m_status->port() : 0); });
    emit modelChanged();
    emit changed();
}

void DevicesPageModel::setStatusModel(gateway::GatewayStatusModel *model)
{
    if (m_status == model)
        return;
    m_status = model;
    m_polling->setKey(model ? model->port() : 0);
    // Rebuild the connections with the status model included.
    const QPointer<management::GatewayManagementModel> current = m_model;
    m_model = nullptr;
    setModel(current);
}

void DevicesPageModel::setActive(bool active)
{
    if (m_polling->active() == active)
        return;
    m_polling->setActive(active);
    emit activeChanged();
}

void DevicesPageModel::setSnapshotLoaded(bool loaded)
{
    if (m_snapshotLoaded == loaded)
        return;
    m_snapshotLoaded = loaded;
    emit changed();
}

QCoro::Task<> DevicesPageModel::poll(Cancellation token)
{
    QPointer self(this);
    // The connection dots wait for this run's first completed read, so a list read by an earlier
    // run does not show them.
    setSnapshotLoaded(false);
    QPointer model = m_model;
    if (token.isCancelled() || !model)
        co_return;
    co_await model->refreshDevices(token);
    // The QPointers and the token are checked after every suspension, because by then the page or
    // the model may be gone or the run stopped.
    while (self && model && !token.isCancelled()) {
        // Repeated calls with true emit nothing after the first, because setSnapshotLoaded ignores
        // an unchanged value.
        setSnapshotLoaded(true);
        co_await m_environment.sleep(std::chrono::seconds(5), token); // cancelled: throws, the run ends
        if (!self || !model || token.isCancelled())
            co_return;
        co_await model->refreshDevices(token);
    }
}

void DevicesPageModel::updateRows()
{
    QList<DeviceListRow> rows;
    // With no model, or no list read yet, the rows are cleared.
    if (!m_model || !m_model->hasLoadedDevices()) {
        m_rows.replaceRows(rows);
        return;
    }
    const ConnectionInputs inputs{m_snapshotLoaded, m_model->hasCurrentDeviceConnections(), m_status && m_status->health().has_value()};
    const QString revoking = m_model->revokingDeviceId();
    for (const gateway::ManagedDevice &device : m_model->devices()) {
        // A missing dot value gives the row hasDot false; its look is still computed, as for
        // disconnected.
        const auto dot = connectionState(inputs, device);
        const auto recovery = m_model->deviceRecovery().constFind(device.id);
        const DeviceDotLook dotLook = deviceDotLook(dot.value_or(gateway::ManagedDevice::ConnectionState::disconnected));
        // The recovery summary is empty for a device without a recovery entry. The revoking mark
        // needs a non-empty revoking id equal to this device's id.
        rows.append(DeviceListRow{
            device.id,
            device.name,
            deviceIdentityLine(device),
            QStringLiteral("配对于 ") + displayDate(device.createdAt),
            device.deviceGrant.grantSummary(),
            recovery == m_model->deviceRecovery().constEnd() ? QString() : recovery->recoverySummary(),
            dot.has_value(),
            int(dotLook.fill),
            dotLook.toolTip,
            dotLook.accessibleName,
            identityLabel(device),
            !revoking.isEmpty() && revoking == device.id,
        });
    }
    m_rows.replaceRows(std::move(rows));
}

QString DevicesPageModel::subtitle() const
{
    return devicesSubtitle(hasLoadedDevices(), m_model ? m_model->devices().size() : 0);
}

bool DevicesPageModel::hasLoadedDevices() const { return m_model && m_model->hasLoadedDevices(); }
bool DevicesPageModel::isLoadingDevices() const { return m_model && m_model->isLoadingDevices(); }
bool DevicesPageModel::listErrorVisible() const { return m_model && m_model->hasDevicesError(); }
// The title is chosen by whether a list has been loaded before.
QString DevicesPageModel::listErrorTitle() const { return devicesFailureTitle(hasLoadedDevices()); }

QString DevicesPageModel::listErrorMessage() const
{
    return m_model ? devicesFailureMessage(m_model->devicesErrorMessage(), m_model->devicesUpdatedAt()) : QString();
}

bool DevicesPageModel::operationFailureVisible() const { return m_model && m_model->deviceOperationFailure().has_value(); }
// Both read the optional only after operationFailureVisible has found it engaged.
QString DevicesPageModel::operationFailureTitle() const { return operationFailureVisible() ? m_model->deviceOperationFailure()->title : QString(); }
QString DevicesPageModel::operationFailureMessage() const { return operationFailureVisible() ? m_model->deviceOperationFailure()->message : QString(); }
bool DevicesPageModel::isRevoking() const { return m_model && !m_model->revokingDeviceId().isEmpty(); }
bool DevicesPageModel::isRechecking() const { return m_model && !m_model->recheckingDeviceId().isEmpty(); }
bool DevicesPageModel::isResettingRelayIdentity() const { return m_model && m_model->isResettingRelayIdentity(); }

// Searches the current list by id and returns a copy of the match, or nothing when the id is
// absent.
std::optional<gateway::ManagedDevice> DevicesPageModel::device(const QString &deviceId) const
{
    if (m_model) {
        for (const gateway::ManagedDevice &device : m_model->devices()) {
            if (device.id == deviceId)
                return device;
        }
    }
    return std::nullopt;
}

QVariantMap DevicesPageModel::deviceValue(const QString &deviceId) const
{
    const auto found = device(deviceId);
    if (!found)
        return {};
    return {{QStringLiteral("id"), found->id}, {QStringLiteral("name"), found->name}, {QStringLiteral("identityLabel"), identityLabel(*found)}};
}

void DevicesPageModel::startAction(std::function<QCoro::Task<>(Cancellation)> action)
{
    // Button actions run on when the page goes; without a model there is nothing to do.
    if (m_model)
        m_model->ownPageAction(std::move(action));
}

void DevicesPageModel::refresh()
{
    // No new refresh starts while one is loading. The lambda's QPointer copy lets the task
    // complete at once if the model is gone when it runs.
    if (isLoadingDevices())
        return;
    startAction([model = m_model](Cancellation token) { return model ? model->refreshDevices(std::move(token)) : completed(); });
}

QVariantMap DevicesPageModel::openRevoke(const QString &deviceId)
{
    m_deviceToRevoke = device(deviceId);
    return deviceValue(deviceId);
}

void DevicesPageModel::revoke()
{
    // Taking the stored device clears it, so a second revoke without a new openRevoke does
    // nothing. If another revoke is running, the stored device is dropped as well.
    const auto found = std::exchange(m_deviceToRevoke, std::nullopt);
    if (!found || isRevoking())
        return;
    startAction([model = m_model, d = *found](Cancellation token) { return model ? model->revokeDevice(d, std::move(token)) : completed(); });
}

void DevicesPageModel::recheck(const QString &deviceId)
{
    const auto found = device(deviceId);
    // An unknown id, or any recheck while one is running, is ignored; the lambda keeps a copy of
    // the device as listed now.
    if (!found || isRechecking())
        return;
    startAction([model = m_model, d = *found](Cancellation token) { return model ? model->recheckDevice(d, std::move(token)) : completed(); });
}

void DevicesPageModel::resetRelayIdentity()
{
    if (isResettingRelayIdentity())
        return;
    startAction([model = m_model](Cancellation token) { return model ? model->resetRelayIdentity(std::move(token)) : completed(); });
}

// ---- grant editor ----

DeviceGrantEditorModel::DeviceGrantEditorModel(QObject *parent) : QObject(parent)
{
    // Every change of the choice or the project list tells through changed.
    connect(this, &DeviceGrantEditorModel::changed, this, &DeviceGrantEditorModel::updateScopeRows);
}

DeviceGrantEditorModel::~DeviceGrantEditorModel()
{
    // Stops the project refresh that the last open started.
    m_projects.cancel();
}

void DeviceGrantEditorModel::setModel(management::GatewayManagementModel *model)
{
    if (m_model == model)
        return;
    // Reconnects to the two signals that change the editor: projectsChanged and
    // deviceOperationsChanged.
    for (const auto &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_model = model;
    if (model) {
        m_connections << connect(model, &management::GatewayManagementModel::projectsChanged, this, &DeviceGrantEditorModel::changed)
                      << connect(model, &management::GatewayManagementModel::deviceOperationsChanged, this, &DeviceGrantEditorModel::changed);
    }
    emit changed();
}

void DeviceGrantEditorModel::open(const gateway::ManagedDevice &device)
{
    // The new presentation number makes any save started before this open drop its result.
    ++m_presentation;
    m_device = device;
    m_scope = device.deviceGrant.scope;
    // A grant with no project list starts with nothing selected.
    const QStringList ids = device.deviceGrant.projectIds.value_or(QStringList());
    m_selected = QSet<QString>(ids.begin(), ids.end());
    m_saveFailure.clear();
    m_projects.cancel();
    m_projects = TaskHandle<>::start([model = m_model](Cancellation token) { return model ? model->refreshProjects(std::move(token)) : completed(); });
    emit changed();
}

void DeviceGrantEditorModel::openDevice(DevicesPageModel *page, const QString &deviceId)
{
    // A null page, or an id that is not listed, leaves the sheet as it was.
    if (const auto found = page ? page->device(deviceId) : std::nullopt)
        open(*found);
}

void DeviceGrantEditorModel::setFullAccess(bool fullAccess)
{
    // Turning full access off gives project scope. The selection is kept either way, so switching
    // back restores it.
    const auto scope = fullAccess ? gateway::DeviceGrantScope::fullAccess : gateway::DeviceGrantScope::projects;
    if (m_scope == scope)
        return;
    m_scope = scope;
    emit changed();
}

void DeviceGrantEditorModel::updateScopeRows()
{
    m_scopeRows.replaceRows(pairing::scopeRows(m_model ? m_model->projects() : QList<gateway::ManagedProject>(), m_selected));
}

EditorInputs DeviceGrantEditorModel::inputs() const
{
    return {m_scope, !m_selected.isEmpty(), isSaving(), m_model && m_model->isLoadingProjects(), m_model && m_model->hasProjectsError()};
}

bool DeviceGrantEditorModel::isSaving() const { return m_model && !m_model->savingDeviceGrantId().isEmpty(); }
// Saving also needs an opened device, besides the rule's own conditions.
bool DeviceGrantEditorModel::saveEnabled() const { return m_device && isGrantSaveEnabled(inputs()); }
bool DeviceGrantEditorModel::emptySelectionNote() const { return showsEmptySelectionNote(inputs()); }
QString DeviceGrantEditorModel::projectsErrorMessage() const { return m_model ? m_model->projectsErrorMessage() : QString(); }

void DeviceGrantEditorModel::setProjectChosen(const QString &projectId, bool chosen)
{
    // Choosing an id that is missing from the current project list is ignored; unchoosing removes
    // the id whether it is listed or not. changed is emitted either way.
    const bool listed = m_model && std::any_of(m_model->projects().begin(), m_model->projects().end(),
                                               [&](const gateway::ManagedProject &p) { return p.id == projectId; });
    if (chosen && listed)
        m_selected.insert(projectId);
    else if (!chosen)
        m_selected.remove(projectId);
    emit changed();
}

void DeviceGrantEditorModel::save()
{
    if (!saveEnabled() || !m_model)
        return;
    // The old failure is cleared, and shown as cleared, before the save starts.
    m_saveFailure.clear();
    emit changed();
    // Not cancelled by a later presentation: the save runs on in the model.
    m_save = TaskHandle<>::start([this, device = *m_device, selection = selection(), presentation = m_presentation](Cancellation token) {
        // The device, selection and presentation are fixed when the save starts, so edits or a
        // reopen during the save change neither what it sends nor which sheet it answers.
        return runSave(device, selection, presentation, std::move(token));
    });
}

QCoro::Task<> DeviceGrantEditorModel::runSave(gateway::ManagedDevice device, gateway::DeviceGrantSelection selection,
                                              quint64 presentation, Cancellation token)
{
    QPointer self(this);
    QPointer model = m_model;
    if (!model)
        co_return;
    // The model marks an accepted save before its first suspension; a refused one leaves the
    // last failure (perhaps another device's) in place, which is not this save's to show.
    QCoro::Task<bool> saving = model->saveDeviceGrant(device, selection, token);
    const bool accepted = model->savingDeviceGrantId() == device.id;
    const bool ok = co_await std::move(saving);
    // The editor may be gone, or reopened as a new presentation; in either case the result is
    // dropped.
    if (!self || presentation != m_presentation)
        co_return;
    if (ok) {
        emit saved();
        co_return;
    }
    // Only a save the model accepted shows the model's failure message.
    if (accepted && model && model->deviceOperationFailure())
        m_saveFailure = model->deviceOperationFailure()->message;
    emit changed();
}

} // namespace pylora::pairing
