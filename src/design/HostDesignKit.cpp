/*
 * Loads the icon font once per process and ties each QML engine to the Appearance it should
 * follow. install sets the application font and QML import path and stores the appearance as a
 * dynamic property on the engine. installedAppearance reads that property back, and
 * HostPalette::create relies on it, so install must run before the engine builds the palette
 * singleton.
 */
#include "HostDesignKit.h"

#include "platform/Appearance.h"
#include "platform/SymbolTable.h"

#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQmlEngine>

Q_LOGGING_CATEGORY(lcDesign, "pylora.design")

namespace pylora::design {

namespace {

// Name of the engine's dynamic property that carries the appearance from install to
// installedAppearance.
constexpr const char *kAppearanceProperty = "_pylora_design_appearance";
const QString kUiFontFamily = QStringLiteral("Noto Sans CJK SC");

} // namespace

QString iconFontFamily()
{
    // The lambda runs once, and its result is cached even when empty, so a failed load is neither
    // retried nor warned about twice.
    static const QString family = [] {
        // Built into the kit; the system copy serves when the resource is missing.
        for (const QString &path : {QStringLiteral(":/Pylora/Design/fonts/") + symbols::iconFontFileName(), symbols::systemIconFontPath()}) {
            if (!QFile::exists(path))
                continue;
            // addApplicationFont returns −1 on failure, which leaves the family list empty and
            // moves on to the next path.
            const int id = QFontDatabase::addApplicationFont(path);
            const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
            if (!families.isEmpty())
                return families.first();
        }
        qCWarning(lcDesign) << "icon font could not be loaded; symbols will not show";
        return QString();
    }();
    return family;
}

void install(QQmlEngine &engine, Appearance *appearance)
{
    iconFontFamily();
    // Only when that family is installed; otherwise the application font stays as it is.
    if (QFontDatabase::families().contains(kUiFontFamily)) {
        QFont font = QGuiApplication::font();
        font.setFamilies({kUiFontFamily});
        font.setPixelSize(13);
        QGuiApplication::setFont(font);
    }
    // The module's qmldir and QML files live under qrc:/Pylora/Design.
    engine.addImportPath(QStringLiteral("qrc:/"));
    // Stored as QObject* so the QVariant can hold it; a null appearance is stored as a null
    // pointer.
    engine.setProperty(kAppearanceProperty, QVariant::fromValue(static_cast<QObject *>(appearance)));
}

Appearance *installedAppearance(QQmlEngine *engine)
{
    if (!engine)
        return nullptr;
    // A missing property and a stored null both come back as null through qobject_cast.
    return qobject_cast<Appearance *>(engine->property(kAppearanceProperty).value<QObject *>());
}

} // namespace pylora::design
