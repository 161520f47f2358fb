#pragma once

#include "gateway_client/GatewayServiceStatus.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace pylora {
class Preferences;
}

namespace pylora::settings {

class HostSettingsModel;

// The two-layout rows (control row, keep-awake row, privacy links): side by side only when the
// header at its unwrapped width, the spacing and the control at its own width all fit.
bool fitsSideBySide(double headerIdealWidth, double controlIdealWidth, double spacing, double availableWidth);

// The appearance picker's options in their order, over the stored "darkMode" value.
enum class AppearanceChoice { system, light, dark };
QStringList appearanceChoiceTitles();
AppearanceChoice appearanceChoice(std::optional<bool> darkMode);
// What is stored for a choice: nothing for `system` (the key is removed, not set to false).
std::optional<bool> darkModeValue(AppearanceChoice choice);

// The this-computer card, from the settings model's state.
struct DeviceNameCardLook {
    bool buttonsVisible = false;
    bool inputsEnabled = true;  // the field and "取消"
    bool saveEnabled = false;
    QString saveLabel;
    QString message;  // empty: none shown
    bool operator==(const DeviceNameCardLook &) const = default;
};
DeviceNameCardLook deviceNameCardLook(const HostSettingsModel &model);

// The notifications card: which body shows and what its rows say.
enum class NotificationBody { notRead, notEnrolled, enrolled };
struct NotificationsLook {
    NotificationBody body = NotificationBody::notRead;
    bool spinnerVisible = false;
    QString readingText;     // not read yet
    QString origin;          // enrolled
    bool sendingEnabled = false;
    QString counters;        // enrolled
    QString lastError;       // enrolled; empty: no line
    bool enrollEnabled = false;
    bool operator==(const NotificationsLook &) const = default;
};
// `origin` and `code` are the drafts as typed: a draft of only spaces still enables the button.
NotificationsLook notificationsLook(const std::optional<gateway::GatewayNotificationStatus> &status, bool loading, const QString &origin,
                                    const QString &code);

// The privacy card's two links.
QUrl privacyPolicyURL();
QUrl supportMailURL();

// What the general, notifications and privacy cards show, for QML to bind: every value comes
// from the rules above over the settings model and the app's preferences.
class SettingsGeneralView : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *settings READ settings WRITE setSettings NOTIFY changed)
    Q_PROPERTY(QObject *preferences READ preferences WRITE setPreferences NOTIFY changed)
    Q_PROPERTY(QStringList appearanceTitles READ appearanceTitles CONSTANT)
    Q_PROPERTY(int appearanceIndex READ appearanceIndex NOTIFY changed)
    Q_PROPERTY(bool nameButtonsVisible READ nameButtonsVisible NOTIFY changed)
    Q_PROPERTY(bool nameInputsEnabled READ nameInputsEnabled NOTIFY changed)
    Q_PROPERTY(bool nameSaveEnabled READ nameSaveEnabled NOTIFY changed)
    Q_PROPERTY(QString nameSaveLabel READ nameSaveLabel NOTIFY changed)
    Q_PROPERTY(QString nameMessage READ nameMessage NOTIFY changed)
    // "notRead", "notEnrolled" or "enrolled".
    Q_PROPERTY(QString notificationBody READ notificationBody NOTIFY changed)
    Q_PROPERTY(bool notificationSpinnerVisible READ notificationSpinnerVisible NOTIFY changed)
    Q_PROPERTY(QString notificationReadingText READ notificationReadingText NOTIFY changed)
    Q_PROPERTY(QString notificationOrigin READ notificationOrigin NOTIFY changed)
    Q_PROPERTY(bool notificationSendingEnabled READ notificationSendingEnabled NOTIFY changed)
    Q_PROPERTY(QString notificationCounters READ notificationCounters NOTIFY changed)
    Q_PROPERTY(QString notificationLastError READ notificationLastError NOTIFY changed)
    Q_PROPERTY(bool notificationEnrollEnabled READ notificationEnrollEnabled NOTIFY changed)
    // The address of the last link no handler opened; empty while none.
    Q_PROPERTY(QString unopenedLink READ unopenedLink NOTIFY unopenedLinkChanged)
    Q_PROPERTY(QString privacyPolicyAddress READ privacyPolicyAddress CONSTANT)
    Q_PROPERTY(QString supportMailAddress READ supportMailAddress CONSTANT)

public:
    using QObject::QObject;

    QObject *settings() const;
    void setSettings(QObject *settings);
    QObject *preferences() const;
    void setPreferences(QObject *preferences);

    QStringList appearanceTitles() const { return appearanceChoiceTitles(); }
    int appearanceIndex() const;
    bool nameButtonsVisible() const { return nameLook().buttonsVisible; }
    bool nameInputsEnabled() const { return nameLook().inputsEnabled; }
    bool nameSaveEnabled() const { return nameLook().saveEnabled; }
    QString nameSaveLabel() const { return nameLook().saveLabel; }
    QString nameMessage() const { return nameLook().message; }
    QString notificationBody() const;
    bool notificationSpinnerVisible() const { return notifications().spinnerVisible; }
    QString notificationReadingText() const { return notifications().readingText; }
    QString notificationOrigin() const { return notifications().origin; }
    bool notificationSendingEnabled() const { return notifications().sendingEnabled; }
    QString notificationCounters() const { return notifications().counters; }
    QString notificationLastError() const { return notifications().lastError; }
    bool notificationEnrollEnabled() const { return notifications().enrollEnabled; }
    QString unopenedLink() const { return m_unopenedLink; }
    QString privacyPolicyAddress() const { return privacyPolicyURL().toString(); }
    QString supportMailAddress() const { return supportMailURL().toString(); }

    // Stores the choice at once; "跟随系统" removes the key.
    Q_INVOKABLE void chooseAppearance(int index);
    // Opens the link with the desktop's handler; when none answers, keeps its address to show.
    Q_INVOKABLE void openLink(const QString &address);

Q_SIGNALS:
    void changed();
    void unopenedLinkChanged();

private:
    DeviceNameCardLook nameLook() const;
    NotificationsLook notifications() const;

    QPointer<HostSettingsModel> m_settings;
    QPointer<Preferences> m_preferences;
    QMetaObject::Connection m_settingsChanged;
    QMetaObject::Connection m_preferencesChanged;
    QString m_unopenedLink;
};

} // namespace pylora::settings
