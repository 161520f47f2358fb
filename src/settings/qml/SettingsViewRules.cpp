/*
 * Backs the settings page's QML singleton. The width test is forwarded to the shared layout rule.
 * Access keys read from the host settings model go onto the clipboard marked as secrets, and other
 * text goes onto it plain.
 */
#include "SettingsViewRules.h"

#include "SettingsGeneralRules.h"

#include "design/HostPalette.h"
#include "settings/HostSettingsModel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace pylora::settings {

void copySecretToClipboard(const QString &secret)
{
    // Once setMimeData is called, the clipboard owns this object, so it is neither deleted nor
    // reused here.
    auto *data = new QMimeData;
    data->setText(secret);
    // The hint KDE's and other clipboard managers honour: do not keep this entry.
    data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
    QGuiApplication::clipboard()->setMimeData(data);
}

void copyTextToClipboard(const QString &text)
{
    QGuiApplication::clipboard()->setText(text);
}

bool SettingsViewRules::fitsSideBySide(double headerIdealWidth, double controlIdealWidth, double spacing, double availableWidth)
{
    // Forwarded as is, so QML and C++ callers get the same answer for the same widths.
    return settings::fitsSideBySide(headerIdealWidth, controlIdealWidth, spacing, availableWidth);
}

bool SettingsViewRules::copyCodexAPIKey(QObject *settingsModel)
{
    auto *model = qobject_cast<HostSettingsModel *>(settingsModel);
    // A null object, or one that is not a HostSettingsModel, gives no key, the same as a model
    // without one.
    const auto key = model ? model->codexAPIAccessKey() : std::nullopt;
    if (key)
        copySecretToClipboard(*key);
    // When false, the clipboard keeps whatever it held before.
    return key.has_value();
}

bool SettingsViewRules::copyGenerationAPIKey(QObject *settingsModel)
{
    auto *model = qobject_cast<HostSettingsModel *>(settingsModel);
    // Same steps as the Codex key, but with the generation key.
    const auto key = model ? model->generationAPIAccessKey() : std::nullopt;
    if (key)
        copySecretToClipboard(*key);
    return key.has_value();
}

} // namespace pylora::settings
