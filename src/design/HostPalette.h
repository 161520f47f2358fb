#pragma once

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
    enum class Member {
        WindowBackground,
        SidebarBackground,
        SurfaceBackground,
        Border,
        PrimaryText,
        SecondaryText,
        Accent,
        AccentBackground,
        SuccessText,
        SuccessIndicator,
        Information,
        Neutral,
        Warning,
        WarningBackground,
        Error,
    };
    Q_ENUM(Member)
    static constexpr int kMemberCount = 15;

    // The one rule of the palette: a member's value in the light or the dark appearance.
    static QColor color(Member member, bool dark);
    // For a colour that a model names by member; QML passes HostPalette.dark so that the
    // binding follows the appearance.
    Q_INVOKABLE QColor valueOf(HostPalette::Member member, bool dark) const { return color(member, dark); }

    // Follows `appearance` when given; stays light otherwise. Deliberately not default-constructible:
    // QML must build the singleton through create().
    explicit HostPalette(pylora::Appearance *appearance, QObject *parent = nullptr);

    // The engine's instance follows the appearance installed with the design kit.
    static HostPalette *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    bool isDark() const { return m_dark; }

    QColor windowBackground() const { return color(Member::WindowBackground, m_dark); }
    QColor sidebarBackground() const { return color(Member::SidebarBackground, m_dark); }
    QColor surfaceBackground() const { return color(Member::SurfaceBackground, m_dark); }
    QColor border() const { return color(Member::Border, m_dark); }
    QColor primaryText() const { return color(Member::PrimaryText, m_dark); }
    QColor secondaryText() const { return color(Member::SecondaryText, m_dark); }
    QColor accent() const { return color(Member::Accent, m_dark); }
    QColor accentBackground() const { return color(Member::AccentBackground, m_dark); }
    QColor successText() const { return color(Member::SuccessText, m_dark); }
    QColor successIndicator() const { return color(Member::SuccessIndicator, m_dark); }
    QColor information() const { return color(Member::Information, m_dark); }
    QColor neutral() const { return color(Member::Neutral, m_dark); }
    QColor warning() const { return color(Member::Warning, m_dark); }
    QColor warningBackground() const { return color(Member::WarningBackground, m_dark); }
    QColor error() const { return color(Member::Error, m_dark); }

Q_SIGNALS:
    void changed();

private:
    void follow();

    QPointer<pylora::Appearance> m_appearance;
    bool m_dark = false;
};
