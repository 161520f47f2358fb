/*
 * Declares the view model behind the menu-bar extra. Its read properties are recomputed from
 * service() and the HostShellRules helpers each time they are read, and all of them notify through
 * the one changed signal. Paired-device rows live in an owned HostMenuDeviceList. Refreshes run as
 * coroutines: manual ones in the m_manual task group, and the repeating one in the single
 * m_automatic handle, which setShown starts and stops.
 */
#pragma once

#include "HostMenuDeviceList.h"
#include "HostShellRules.h"
#include "common/Async.h"
#include "common/TaskGroup.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace pylora::app {

class HostAppModels;

// The menu-bar extra: its status line and badge, up to three paired devices, and its refresh
// (by the button, and every 5 seconds while the window is shown).
class HostMenuViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the app")
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(bool isReading READ isReading NOTIFY changed)
    Q_PROPERTY(QString headerSymbol READ headerSymbol NOTIFY changed)
    Q_PROPERTY(pylora::ColorRole statusColor READ statusColor NOTIFY changed)
    Q_PROPERTY(QString badgeSymbol READ badgeSymbol NOTIFY changed)
    Q_PROPERTY(QString accessibleLabel READ accessibleLabel NOTIFY changed)
    Q_PROPERTY(bool showsDeviceBlock READ showsDeviceBlock NOTIFY changed)
    Q_PROPERTY(bool isDeviceSnapshotPending READ isDeviceSnapshotPending NOTIFY changed)
    Q_PROPERTY(pylora::app::HostMenuDeviceList *deviceRows READ deviceRows CONSTANT)
    Q_PROPERTY(QString viewAllText READ viewAllText NOTIFY changed)
    Q_PROPERTY(bool refreshDisabled READ refreshDisabled NOTIFY changed)
    // The power model, for the compact keep-awake switch.
    Q_PROPERTY(QObject *power READ power CONSTANT)
public:
    // Callbacks supplied at construction for the menu's open, devices and quit actions; a
    // default-constructed std::function is empty.
    struct Actions {
        std::function<void()> open;
        std::function<void()> devices;
        std::function<void()> quit;
    };

    // models is kept through a QPointer (m_models), which reads as null once that object is
    // destroyed.
    HostMenuViewModel(HostAppModels *models, bool automaticallyRefreshes, Actions actions, QObject *parent = nullptr);
    ~HostMenuViewModel() override;

    ServiceView service() const;
    // Nothing is cached: each getter here re-derives its value from service() on every read, so
    // one changed emission is enough for QML to re-read them all.
    HostMenuStatus status() const { return menuStatus(service()); }
    QString statusText() const { return menuStatusText(service()); }
    bool isReading() const { return status() == HostMenuStatus::reading; }
    QString headerSymbol() const { return menuHeaderSymbol(status()); }
    pylora::ColorRole statusColor() const { return menuStatusColor(status()); }
    QString badgeSymbol() const { return menuBadgeSymbol(service()); }
    MenuLabelLook labelLook() const { return menuLabelLook(service()); }
    // The prefix ends in a full-width colon, so the spoken label is "Pylora：" followed directly by
    // the status text.
    QString accessibleLabel() const { return QStringLiteral("Pylora：") + statusText(); }

    int pairedDeviceCount() const;
    // True while the device snapshot is pending even if the paired count is 0, so the block can
    // show before any count is known.
    bool showsDeviceBlock() const { return pairedDeviceCount() > 0 || isDeviceSnapshotPending(); }
    bool isDeviceSnapshotPending() const;
    // Points at the member m_deviceRows, so it lives exactly as long as this view model, which is
    // why the property is CONSTANT.
    HostMenuDeviceList *deviceRows() { return &m_deviceRows; }
    QString viewAllText() const { return menuViewAllText(pairedDeviceCount()); }
    bool refreshDisabled() const;
    QObject *power() const;
    bool deviceSnapshotLoaded() const { return m_deviceSnapshotLoaded; }
    bool isAutomaticRefreshRunning() const { return m_automatic.isRunning(); }

    Q_INVOKABLE void refresh();
    Q_INVOKABLE void open();
    Q_INVOKABLE void showDevices();
    Q_INVOKABLE void quit();
    // The window shows (starts the 5-second refresh) or goes away (stops it).
    Q_INVOKABLE void setShown(bool shown);

Q_SIGNALS:
    void changed();

private:
    // Both coroutines take a Cancellation token, so a refresh in flight can be cancelled.
    QCoro::Task<> refreshOnce(Cancellation token);
    QCoro::Task<> runAutomaticRefresh(Cancellation token);
    void restartAutomaticRefresh();
    void setDeviceSnapshotLoaded(bool loaded);
    void updateDeviceRows();

    QPointer<HostAppModels> m_models;
    bool m_automaticallyRefreshes;
    Actions m_actions;
    bool m_shown = false;
    bool m_deviceSnapshotLoaded = false;
    // Parented to this view model through its constructor argument.
    HostMenuDeviceList m_deviceRows{this};
    // Members are destroyed in reverse order of declaration, so m_manual and then m_automatic go
    // before m_deviceRows, m_actions and m_models.
    TaskHandle<> m_automatic;
    TaskGroup<> m_manual;
};

} // namespace pylora::app
