/*
 * Turns the settings model's state and the app's preferences into plain values and look structs,
 * and SettingsGeneralView hands those to QML. The view keeps guarded pointers to a
 * HostSettingsModel and a Preferences store; each setter drops the previous signal connection,
 * connects the new object's one signal to `changed`, and emits `changed`. No look is cached: every
 * getter rebuilds its struct from the current model state on each read. The only state the view
 * keeps of its own is the address of the last link that no handler opened.
 */
#include "SettingsGeneralRules.h"

#include "common/Preferences.h"
#include "platform/Appearance.h"
#include "settings/HostSettingsModel.h"

#include <QDesktopServices>

namespace pylora::settings {

bool fitsSideBySide(double headerIdealWidth, double controlIdealWidth, double spacing, double availableWidth)
{
    // The test is inclusive: a 200 header, 12 spacing and a 180 control need 392, so a width of
    // exactly 392 still lays them side by side.
    return headerIdealWidth + spacing + controlIdealWidth <= availableWidth;
}

QStringList appearanceChoiceTitles()
{
    return {QStringLiteral("跟随系统"), QStringLiteral("浅色"), QStringLiteral("深色")};
}

AppearanceChoice appearanceChoice(std::optional<bool> darkMode)
{
    if (!darkMode)
        return AppearanceChoice::system;
    // nullopt gives system (0), false gives light (1) and true gives dark (2); appearanceIndex
    // casts this enum to int, so its order must match appearanceChoiceTitles.
    return *darkMode ? AppearanceChoice::dark : AppearanceChoice::light;
}

std::optional<bool> darkModeValue(AppearanceChoice choice)
{
    switch (choice) {
    case AppearanceChoice::light: return false;
    case AppearanceChoice::dark: return true;
    case AppearanceChoice::system: break;
    }
    // `system` falls out of the switch to nullopt, which chooseAppearance takes as a request to
    // remove the key.
    return std::nullopt;
}

DeviceNameCardLook deviceNameCardLook(const HostSettingsModel &model)
{
    DeviceNameCardLook look;
    look.buttonsVisible = model.hasNameChange();
    look.inputsEnabled = model.gateOpen();
    look.saveEnabled = model.canSaveName();
    // The label changes only while the running operation is saveName; during any other operation
    // it stays "保存", even though the button may then be disabled.
    look.saveLabel = model.operation() == HostSettingsModel::Operation::saveName ? QStringLiteral("正在保存…") : QStringLiteral("保存");
    look.message = model.nameValidationMessage().value_or(QString());
    return look;
}

NotificationsLook notificationsLook(const std::optional<gateway::GatewayNotificationStatus> &status, bool loading, const QString &origin,
                                    const QString &code)
{
    NotificationsLook look;
    // With no status read yet, the spinner shows only while loading; otherwise the text says that
    // the configuration has not been obtained.
    if (!status) {
        look.body = NotificationBody::notRead;
        look.spinnerVisible = loading;
        look.readingText = loading ? QStringLiteral("正在读取通知配置…") : QStringLiteral("尚未取得通知配置");
        return look;
    }
    if (!status->configured) {
        look.body = NotificationBody::notEnrolled;
        // Only emptiness is tested, with no trimming.
        look.enrollEnabled = !origin.isEmpty() && !code.isEmpty();
        return look;
    }
    look.body = NotificationBody::enrolled;
    look.origin = status->origin.value_or(QString());
    look.sendingEnabled = status->enabled;
    // Plain decimal: no locale grouping.
    look.counters = QStringLiteral("等待处理：") + QString::number(status->pending) + QStringLiteral(" · 撤销待确认：") +
                    QString::number(status->pendingCancellationCount) + QStringLiteral(" · APNs 已接受：") +
                    QString::number(status->apnsAccepted);
    // With no error, lastError stays empty and the card draws no status line.
    if (status->lastError)
        look.lastError = QStringLiteral("最近状态：") + *status->lastError;
    return look;
}

QUrl privacyPolicyURL()
{
    return QUrl(QStringLiteral("https://vandrelle.works/pylora/privacy"));
}

QUrl supportMailURL()
{
    return QUrl(QStringLiteral("mailto:support@vandrelle.works"));
}

QObject *SettingsGeneralView::settings() const
{
    return m_settings.data();
}

void SettingsGeneralView::setSettings(QObject *settings)
{
    auto *model = qobject_cast<HostSettingsModel *>(settings);
    // qobject_cast gives null for an object of any other type, so such an argument clears the
    // model; passing the same object again returns early, so no second connection is made.
    if (m_settings == model)
        return;
    // The old connection goes first so that the previous model can no longer fire `changed`.
    disconnect(m_settingsChanged);
    m_settings = model;
    if (model) {
        m_settingsChanged = connect(model, &HostSettingsModel::derivedChanged, this, &SettingsGeneralView::changed);
    }
    emit changed();
}

QObject *SettingsGeneralView::preferences() const
{
    return m_preferences.data();
}

void SettingsGeneralView::setPreferences(QObject *preferences)
{
    auto *store = qobject_cast<Preferences *>(preferences);
    if (m_preferences == store)
        return;
    disconnect(m_preferencesChanged);
    m_preferences = store;
    if (store)
        m_preferencesChanged = connect(store, &Preferences::valueChanged, this, [this](const QString &key) {
            // Changes to other preference keys are ignored; only the dark-mode key alters what
            // this view shows.
            if (key == kDarkModePreferenceKey)
                emit changed();
        });
    emit changed();
}

int SettingsGeneralView::appearanceIndex() const
{
    // With no preferences store this reads as system, index 0.
    return int(appearanceChoice(m_preferences ? m_preferences->boolValue(kDarkModePreferenceKey) : std::nullopt));
}

void SettingsGeneralView::chooseAppearance(int index)
{
    // The bound is the number of titles (3), so -1 or 3 is dropped without writing anything.
    if (!m_preferences || index < 0 || index >= appearanceChoiceTitles().size())
        return;
    if (const auto value = darkModeValue(AppearanceChoice(index)))
        m_preferences->setValue(kDarkModePreferenceKey, *value);
    else
        m_preferences->remove(kDarkModePreferenceKey);
}

void SettingsGeneralView::openLink(const QString &address)
{
    // A successful open clears any earlier failure; a failed one keeps the address. A second
    // failure on the same address emits nothing.
    const QString unopened = QDesktopServices::openUrl(QUrl(address)) ? QString() : address;
    if (m_unopenedLink == unopened)
        return;
    m_unopenedLink = unopened;
    emit unopenedLinkChanged();
}

QString SettingsGeneralView::notificationBody() const
{
    switch (notifications().body) {
    case NotificationBody::notEnrolled: return QStringLiteral("notEnrolled");
    case NotificationBody::enrolled: return QStringLiteral("enrolled");
    case NotificationBody::notRead: break;
    }
    // notRead leaves the switch and shares this return with any value the switch does not list.
    return QStringLiteral("notRead");
}

DeviceNameCardLook SettingsGeneralView::nameLook() const
{
    // With no model the default look applies: inputs enabled, buttons hidden, save disabled, and
    // an empty label and message.
    return m_settings ? deviceNameCardLook(*m_settings) : DeviceNameCardLook{};
}

NotificationsLook SettingsGeneralView::notifications() const
{
    // No model reads as "not read" with the spinner off.
    if (!m_settings)
        return notificationsLook(std::nullopt, false, {}, {});
    return notificationsLook(m_settings->notificationStatus(), m_settings->isLoadingNotifications(), m_settings->notificationOrigin(),
                             m_settings->notificationEnrollmentCode());
}

} // namespace pylora::settings
