#pragma once

#include "common/ColorRole.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace pylora {
class Appearance;
}

// The app's fifteen named colours, each with a light and a dark value. The QML singleton
// resolves every member for the current appearance and changes them all when it flips.
class HostPalette : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool dark READ isDark NOTIFY changed)
    Q_PROPERTY(QColor windowBackground READ windowBackground NOTIFY changed)
    Q_PROPERTY(QColor sidebarBackground READ sidebarBackground NOTIFY changed)
    Q_PROPERTY(QColor surfaceBackground READ surfaceBackground NOTIFY changed)
    Q_PROPERTY(QColor border READ border NOTIFY changed)
    Q_PROPERTY(QColor primaryText READ primaryText NOTIFY changed)
    Q_PROPERTY(QColor secondaryText READ secondaryText NOTIFY changed)
    Q_PROPERTY(QColor accent READ accent NOTIFY changed)
    Q_PROPERTY(QColor accentBackground READ accentBackground NOTIFY changed)
    Q_PROPERTY(QColor successText READ successText NOTIFY changed)
    Q_PROPERTY(QColor successIndicator READ successIndicator NOTIFY changed)
    Q_PROPERTY(QColor information READ information NOTIFY changed)
    Q_PROPERTY(QColor neutral READ neutral NOTIFY changed)
    Q_PROPERTY(QColor warning READ warning NOTIFY changed)
    Q_PROPERTY(QColor warningBackground READ warningBackground NOTIFY changed)
    Q_PROPERTY(QColor error READ error NOTIFY changed)
public:
    // The one rule of the palette: a role's value in the light or the dark appearance.
    static QColor color(pylora::ColorRole role, bool dark);
    // For a colour that a model names by role; QML passes HostPalette.dark so that the
    // binding follows the appearance.
    Q_INVOKABLE QColor valueOf(pylora::ColorRole role, bool dark) const { return color(role, dark); }

    // Follows `appearance` when given; stays light otherwise. Deliberately not default-constructible:
    // QML must build the singleton through create().
    explicit HostPalette(pylora::Appearance *appearance, QObject *parent = nullptr);

    // The engine's instance follows the appearance installed with the design kit.
    static HostPalette *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    bool isDark() const { return m_dark; }

    QColor windowBackground() const { return color(pylora::ColorRole::WindowBackground, m_dark); }
    QColor sidebarBackground() const { return color(pylora::ColorRole::SidebarBackground, m_dark); }
    QColor surfaceBackground() const { return color(pylora::ColorRole::SurfaceBackground, m_dark); }
    QColor border() const { return color(pylora::ColorRole::Border, m_dark); }
    QColor primaryText() const { return color(pylora::ColorRole::PrimaryText, m_dark); }
    QColor secondaryText() const { return color(pylora::ColorRole::SecondaryText, m_dark); }
    QColor accent() const { return color(pylora::ColorRole::Accent, m_dark); }
    QColor accentBackground() const { return color(pylora::ColorRole::AccentBackground, m_dark); }
    QColor successText() const { return color(pylora::ColorRole::SuccessText, m_dark); }
    QColor successIndicator() const { return color(pylora::ColorRole::SuccessIndicator, m_dark); }
    QColor information() const { return color(pylora::ColorRole::Information, m_dark); }
    QColor neutral() const { return color(pylora::ColorRole::Neutral, m_dark); }
    QColor warning() const { return color(pylora::ColorRole::Warning, m_dark); }
    QColor warningBackground() const { return color(pylora::ColorRole::WarningBackground, m_dark); }
    QColor error() const { return color(pylora::ColorRole::Error, m_dark); }

Q_SIGNALS:
    void changed();

private:
    void follow();

    QPointer<pylora::Appearance> m_appearance;
    bool m_dark = false;
};

// The colour roles by name in QML (ColorRole.Error, ...), for views that name a palette colour.
namespace ColorRoleForeign {
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(pylora::color_role)
QML_NAMED_ELEMENT(ColorRole)
} // namespace ColorRoleForeign
