#include "HostSectionPage.h"

#include <QtQml/qqmlextensionplugin.h>

// The page modules are static plugins of their libraries; importing them here brings them
// into every program that shows the main window.
Q_IMPORT_QML_PLUGIN(Pylora_ManagementPlugin)
Q_IMPORT_QML_PLUGIN(Pylora_ProjectsPlugin)
Q_IMPORT_QML_PLUGIN(Pylora_PairingPlugin)
Q_IMPORT_QML_PLUGIN(Pylora_CodexPlugin)
Q_IMPORT_QML_PLUGIN(Pylora_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Pylora_UpdatePlugin)

namespace pylora::app {

QUrl HostSectionPage::url() const
{
    return QUrl(QStringLiteral("qrc:/") + QString(module).replace(QLatin1Char('.'), QLatin1Char('/')) + QLatin1Char('/') + component
                + QStringLiteral(".qml"));
}

} // namespace pylora::app
