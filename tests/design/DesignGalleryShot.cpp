// Renders the design kit's gallery offscreen, light and dark, with and without the dialog,
// into PNG files for people to look at: design_gallery <output folder>
#include "design/HostDesignKit.h"
#include "common/Preferences.h"
#include "platform/Appearance.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

// Always reports Unavailable as the desktop's scheme, so nothing outside the program feeds a
// colour scheme into Appearance and the loop below switches modes through the preference.
class FixedDesktop : public pylora::DesktopColorSchemeSource {
public:
    pylora::DesktopColorScheme colorScheme() const override { return pylora::DesktopColorScheme::Unavailable; }
};

// Runs a nested event loop for the given time so pending layout, animation and rendering can
// happen before the window is grabbed.
void settle(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char **argv)
{
    // Both are set before QGuiApplication is constructed, because Qt picks the platform plugin and
    // scene graph backend then; offscreen plus software rendering lets this run without a display
    // or GPU.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    // A missing folder argument exits with 2, keeping usage errors apart from render or write
    // failures, which return 1.
    if (argc < 2) {
        std::fprintf(stderr, "usage: design_gallery <output folder>\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.path());

    // The preferences file lives in a temporary folder removed when scratch is destroyed, so the
    // dark-mode toggles below leave the user's settings untouched.
    QTemporaryDir scratch;
    pylora::Preferences preferences(scratch.filePath(QStringLiteral("prefs.json")));
    FixedDesktop desktop;
    pylora::Appearance appearance(preferences, desktop);
    QQmlEngine engine;
    pylora::design::install(engine, &appearance);

    QQuickWindow window;
    QQmlComponent component(&engine, QUrl::fromLocalFile(QStringLiteral(PYLORA_GALLERY_QML)));
    std::unique_ptr<QQuickItem> gallery(qobject_cast<QQuickItem *>(component.create()));
    if (!gallery) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    gallery->setParentItem(window.contentItem());
    window.resize(int(gallery->width()), int(gallery->height()));
    window.show();

    // Four shots in order: light, light with dialog, dark, dark with dialog; dark with dialog is
    // written as design-gallery-dark-dialog.png.
    for (const bool dark : {false, true}) {
        preferences.setValue(pylora::kDarkModePreferenceKey, dark);
        for (const bool dialog : {false, true}) {
            gallery->setProperty("showDialog", dialog);
            // Waits 300 ms after each change so the new look has rendered before the grab.
            settle(300);
            const QString name = QStringLiteral("design-gallery-%1%2.png").arg(dark ? u"dark" : u"light", dialog ? u"-dialog" : u"");
            if (!window.grabWindow().save(out.filePath(name))) {
                std::fprintf(stderr, "could not write %s\n", qPrintable(out.filePath(name)));
                return 1;
            }
            std::printf("%s\n", qPrintable(out.filePath(name)));
        }
    }
    return 0;
}
