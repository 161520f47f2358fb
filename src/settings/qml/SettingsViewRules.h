#pragma once

#include "settings/SettingsNotice.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace pylora::settings {

// Puts an access key on the clipboard marked as a secret (clipboard managers then keep it out
// of their history); the key replaces whatever the clipboard held.
void copySecretToClipboard(const QString &secret);
// Puts ordinary text on the clipboard, plain.
void copyTextToClipboard(const QString &text);

// The settings page's view decisions that QML asks for by value.
class SettingsViewRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;

    // The two-layout rows: side by side when header, spacing and control fit the width.
    Q_INVOKABLE static bool fitsSideBySide(double headerIdealWidth, double controlIdealWidth, double spacing, double availableWidth);
    // The key copies: false when there is no key (the model's notice says why).
    Q_INVOKABLE static bool copyCodexAPIKey(QObject *settingsModel);
    Q_INVOKABLE static bool copyGenerationAPIKey(QObject *settingsModel);
    Q_INVOKABLE static void copyText(const QString &text) { copyTextToClipboard(text); }
};

} // namespace pylora::settings
