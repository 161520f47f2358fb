#pragma once

#include "DeviceRowsModel.h"
#include "PairingRules.h"
#include "ScopeRowsModel.h"
#include "common/Async.h"
#include "common/PageWork.h"
#include "gateway_client/GatewayStatusModel.h"
#include "management/GatewayManagementModel.h"

#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace pylora::pairing {

// The devices page's view state: its rows drawn from the model, the connection dots (shown
// only once this polling run has read the list, while the model's connection data is current
// and the Gateway answers), the banners, and the 5-second reading while the page is shown.
class DevicesPageModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(pylora::management::GatewayManagementModel *model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(pylora::gateway::GatewayStatusModel *statusModel READ statusModel WRITE setStatusModel NOTIFY modelChanged)
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(pylora::pairing::DeviceRowsModel *rows READ rows CONSTANT)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(bool hasLoadedDevices READ hasLoadedDevices NOTIFY changed)
    Q_PROPERTY(bool isLoadingDevices READ isLoadingDevices NOTIFY changed)
    Q_PROPERTY(bool listErrorVisible READ listErrorVisible NOTIFY changed)
    Q_PROPERTY(QString listErrorTitle READ listErrorTitle NOTIFY changed)
    Q_PROPERTY(QString listErrorMessage READ listErrorMessage NOTIFY changed)
    Q_PROPERTY(bool operationFailureVisible READ operationFailureVisible NOTIFY changed)
    Q_PROPERTY(QString operationFailureTitle READ operationFailureTitle NOTIFY changed)
    Q_PROPERTY(QString operationFailureMessage READ operationFailureMessage NOTIFY changed)
    Q_PROPERTY(bool isRevoking READ isRevoking NOTIFY changed)
    Q_PROPERTY(bool isRechecking READ isRechecking NOTIFY changed)
    Q_PROPERTY(bool isResettingRelayIdentity READ isResettingRelayIdentity NOTIFY changed)
public:
    struct Environment {
        std::function<QCoro::Task<>(std::chrono::milliseconds, Cancellation)> sleep = [](std::chrono::milliseconds span, Cancellation token) {
            return sleepUntil(Deadline::after(span), std::move(token));
        };
    };

    explicit DevicesPageModel(QObject *parent = nullptr);
    explicit DevicesPageModel(Environment environment, QObject *parent = nullptr);
    ~DevicesPageModel() override;

    management::GatewayManagementModel *model() const { return m_model; }
    void setModel(management::GatewayManagementModel *model);
    gateway::GatewayStatusModel *statusModel() const { return m_status; }
    void setStatusModel(gateway::GatewayStatusModel *model);
    bool active() const { return m_polling->active(); }
    void setActive(bool active);
    bool snapshotLoaded() const { return m_snapshotLoaded; }
    PageWork *polling() const { return m_polling.get(); }

    DeviceRowsModel *rows() { return &m_rows; }
    QString subtitle() const;
    bool hasLoadedDevices() const;
    bool isLoadingDevices() const;
    bool listErrorVisible() const;
    QString listErrorTitle() const;
    QString listErrorMessage() const;
    bool operationFailureVisible() const;
    QString operationFailureTitle() const;
    QString operationFailureMessage() const;
    bool isRevoking() const;
    bool isRechecking() const;
    bool isResettingRelayIdentity() const;

    Q_INVOKABLE void refresh();
    // The revoke confirmation keeps the device it opens for, as listed now: a list read while it
    // is open changes neither what it shows nor what it revokes. Returns what it shows.
    Q_INVOKABLE QVariantMap openRevoke(const QString &deviceId);
    // Revokes the device the confirmation was opened for.
    Q_INVOKABLE void revoke();
    Q_INVOKABLE void recheck(const QString &deviceId);
    Q_INVOKABLE void resetRelayIdentity();
    // The device a sheet opens for, as listed now; the sheet keeps it.
    std::optional<gateway::ManagedDevice> device(const QString &deviceId) const;
    Q_INVOKABLE QVariantMap deviceValue(const QString &deviceId) const;

Q_SIGNALS:
    void modelChanged();
    void activeChanged();
    void changed();

private:
    QCoro::Task<> poll(Cancellation token);
    void startAction(std::function<QCoro::Task<>(Cancellation)> action);
    void setSnapshotLoaded(bool loaded);
    void updateRows();

    Environment m_environment;
    QPointer<management::GatewayManagementModel> m_model;
    QPointer<gateway::GatewayStatusModel> m_status;
    std::unique_ptr<PageWork> m_polling;
    bool m_snapshotLoaded = false;
    std::optional<gateway::ManagedDevice> m_deviceToRevoke;
    QList<QMetaObject::Connection> m_connections;
    DeviceRowsModel m_rows{this};
};

// The grant editor sheet of one device: its own scope and selection, the save rule, and only
// the failure of its own save. Opening it again (for another device or the same) starts a new
// presentation that a save started earlier no longer closes or marks.
class DeviceGrantEditorModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(pylora::management::GatewayManagementModel *model READ model WRITE setModel NOTIFY changed)
    Q_PROPERTY(QString deviceName READ deviceName NOTIFY changed)
    Q_PROPERTY(bool fullAccess READ fullAccess WRITE setFullAccess NOTIFY changed)
    Q_PROPERTY(pylora::pairing::ScopeRowsModel *scopeRows READ scopeRows CONSTANT)
    Q_PROPERTY(QString scopeDescription READ scopeDescriptionText NOTIFY changed)
    Q_PROPERTY(bool isSaving READ isSaving NOTIFY changed)
    Q_PROPERTY(bool saveEnabled READ saveEnabled NOTIFY changed)
    Q_PROPERTY(bool emptySelectionNote READ emptySelectionNote NOTIFY changed)
    Q_PROPERTY(QString projectsErrorMessage READ projectsErrorMessage NOTIFY changed)
    Q_PROPERTY(QString saveFailure READ saveFailure NOTIFY changed)
public:
    explicit DeviceGrantEditorModel(QObject *parent = nullptr);
    ~DeviceGrantEditorModel() override;

    management::GatewayManagementModel *model() const { return m_model; }
    void setModel(management::GatewayManagementModel *model);
    // Starts from the device's grant; nothing of an earlier editing survives.
    void open(const gateway::ManagedDevice &device);
    Q_INVOKABLE void openDevice(DevicesPageModel *page, const QString &deviceId);

    QString deviceName() const { return m_device ? m_device->name : QString(); }
    bool fullAccess() const { return m_scope == gateway::DeviceGrantScope::fullAccess; }
    void setFullAccess(bool fullAccess);
    ScopeRowsModel *scopeRows() { return &m_scopeRows; }
    QString scopeDescriptionText() const { return scopeDescription(m_scope); }
    bool isSaving() const;
    bool saveEnabled() const;
    bool emptySelectionNote() const;
    QString projectsErrorMessage() const;
    QString saveFailure() const { return m_saveFailure; }
    gateway::DeviceGrantSelection selection() const { return makeGrant(m_scope, m_selected); }

    Q_INVOKABLE void setProjectChosen(const QString &projectId, bool chosen);
    // Saves; `saved` follows when the save succeeded (the sheet then closes).
    Q_INVOKABLE void save();

Q_SIGNALS:
    void changed();
    void saved();

private:
    QCoro::Task<> runSave(gateway::ManagedDevice device, gateway::DeviceGrantSelection selection, quint64 presentation,
                          Cancellation token);
    EditorInputs inputs() const;
    void updateScopeRows();

    QPointer<management::GatewayManagementModel> m_model;
    std::optional<gateway::ManagedDevice> m_device;
    gateway::DeviceGrantScope m_scope = gateway::DeviceGrantScope::projects;
    QSet<QString> m_selected;
    QString m_saveFailure;
    // One sheet serves every device: a save answers only the presentation it was started from.
    quint64 m_presentation = 0;
    TaskHandle<> m_save;
    TaskHandle<> m_projects;
    QList<QMetaObject::Connection> m_connections;
    ScopeRowsModel m_scopeRows{this};
};

} // namespace pylora::pairing
