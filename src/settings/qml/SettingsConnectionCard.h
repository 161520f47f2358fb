#pragma once

#include "common/ColorRole.h"
#include "common/Async.h"
#include "settings/qml/SettingsPageModel.h"
#include "settings/qml/SettingsPortRules.h"
#include "settings/qml/SettingsRemoteRules.h"

#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace pylora::gateway {
class GatewayStatusModel;
}
namespace pylora::lifecycle {
class GatewayLifecycleModel;
}

namespace pylora::settings {

class HostSettingsModel;

// What the port and remote cards share: the page they sit on, and one `changed` whenever
// anything they read of its settings, lifecycle and status models (or its view flags) changes.
class SettingsConnectionCard : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QObject *page READ pageObject WRITE setPage NOTIFY pageChanged)
public:
    using QObject::QObject;

    QObject *pageObject() const;
    void setPage(QObject *page);

Q_SIGNALS:
    void pageChanged();
    void changed();

protected:
    SettingsPageModel *page() const { return m_page; }
    HostSettingsModel *settings() const;
    lifecycle::GatewayLifecycleModel *lifecycle() const;
    gateway::GatewayStatusModel *status() const;

private:
    QPointer<SettingsPageModel> m_page;
    QList<QMetaObject::Connection> m_connections;
};

// The Gateway port card's view model: every label, colour and enable of the card.
class SettingsPortCardModel : public SettingsConnectionCard {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString badgeTitle READ badgeTitle NOTIFY changed)
    Q_PROPERTY(QString badgeSymbol READ badgeSymbol NOTIFY changed)
    Q_PROPERTY(pylora::ColorRole badgeColor READ badgeColor NOTIFY changed)
    Q_PROPERTY(QString rangeMessage READ rangeMessage NOTIFY changed)
    Q_PROPERTY(QString savedLabel READ savedLabel NOTIFY changed)
    Q_PROPERTY(QString listenRange READ listenRange CONSTANT)
    Q_PROPERTY(QString addressLabel READ addressLabel NOTIFY changed)
    Q_PROPERTY(QString addressValue READ addressValue NOTIFY changed)
    Q_PROPERTY(QString sessionPath READ sessionPath CONSTANT)
    Q_PROPERTY(bool pending READ pending NOTIFY changed)
    Q_PROPERTY(QString pendingExplanation READ pendingExplanation NOTIFY changed)
    Q_PROPERTY(bool progressShown READ progressShown NOTIFY changed)
    Q_PROPERTY(bool restoreShown READ restoreShown NOTIFY changed)
    Q_PROPERTY(QString restoreLabel READ restoreLabel NOTIFY changed)
    Q_PROPERTY(bool cancelShown READ cancelShown NOTIFY changed)
    Q_PROPERTY(QString saveLabel READ saveLabel NOTIFY changed)
    Q_PROPERTY(bool saveEnabled READ saveEnabled NOTIFY changed)
    Q_PROPERTY(bool overviewShown READ overviewShown NOTIFY changed)
public:
    using SettingsConnectionCard::SettingsConnectionCard;

    bool busy() const;
    QString badgeTitle() const;
    QString badgeSymbol() const;
    pylora::ColorRole badgeColor() const;
    QString rangeMessage() const;
    QString savedLabel() const;
    static QString listenRange() { return QStringLiteral("所有本机网络接口"); }
    QString addressLabel() const;
    QString addressValue() const;
    static QString sessionPath() { return QStringLiteral("/v1/session"); }
    bool pending() const;
    QString pendingExplanation() const;
    bool progressShown() const;
    bool restoreShown() const;
    QString restoreLabel() const;
    bool cancelShown() const;
    QString saveLabel() const;
    bool saveEnabled() const;
    bool overviewShown() const;

private:
    PortCardInputs inputs() const;
};

// The remote connection card's view model: the relay's status, notices and buttons.
class SettingsRemoteCardModel : public SettingsConnectionCard {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool configured READ configured NOTIFY changed)
    Q_PROPERTY(QString routeId READ routeId NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(pylora::ColorRole statusColor READ statusColor NOTIFY changed)
    Q_PROPERTY(QString addressHint READ addressHint NOTIFY changed)
    Q_PROPERTY(bool registerShown READ registerShown NOTIFY changed)
    Q_PROPERTY(bool registerProminent READ configuredNot NOTIFY changed)
    Q_PROPERTY(bool registerEnabled READ registerEnabled NOTIFY changed)
    Q_PROPERTY(bool registering READ registering NOTIFY changed)
    Q_PROPERTY(QString registerLabel READ registerLabel NOTIFY changed)
    Q_PROPERTY(QString removeLabel READ removeLabel NOTIFY changed)
    // The status notice (a SettingsNotice), or undefined.
    Q_PROPERTY(QVariant statusNotice READ statusNotice NOTIFY changed)
    // The button under the status notice; empty when there is none.
    Q_PROPERTY(QString statusActionLabel READ statusActionLabel NOTIFY changed)
    Q_PROPERTY(bool overviewShown READ overviewShown NOTIFY changed)
public:
    using SettingsConnectionCard::SettingsConnectionCard;
    ~SettingsRemoteCardModel() override;

    bool busy() const;
    bool configured() const;
    bool configuredNot() const { return !configured(); }
    QString routeId() const;
    QString statusText() const;
    pylora::ColorRole statusColor() const;
    QString addressHint() const;
    bool registerShown() const;
    bool registerEnabled() const;
    bool registering() const;
    QString registerLabel() const;
    QString removeLabel() const;
    QVariant statusNotice() const;
    QString statusActionLabel() const;
    bool overviewShown() const;

    // The Route ID, plain, replacing whatever the clipboard held.
    Q_INVOKABLE void copyRouteId() const;
    // Opens the re-registration group, goes to the overview, or checks the connection again.
    Q_INVOKABLE void performStatusAction();
    // One health check of 3 seconds; its result shows through the status model.
    Q_INVOKABLE void recheckConnection();
    QCoro::Task<> waitForRecheck() const { return m_recheck.wait(); }

private:
    RemoteCardInputs inputs() const;

    TaskHandle<> m_recheck;
};

} // namespace pylora::settings
