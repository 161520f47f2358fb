/*
 * Exposes button colours and opacity to QML as objects with writable boolean inputs and read-only
 * outputs that are recomputed on each read. Every setter goes through assign, which emits the
 * single changed signal only when a value differs. Every property notifies through that one
 * signal, so any input change makes QML read every output again. Subclasses choose the colour rule
 * by overriding colors(): the action style adds a destructive flag, and the toolbar style has
 * none.
 */
#pragma once

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace pylora::design {

struct ButtonColors {
    QColor text;
    QColor fill;
    // A prominent button's outline is transparent, since its fill carries the shape.
    QColor outline; // transparent: no outline
    // Defaulted member-wise comparison of the three colours.
    friend bool operator==(const ButtonColors &, const ButtonColors &) = default;
};

ButtonColors actionButtonColors(bool prominent, bool destructive, bool dark);
// Toolbar buttons look the same whatever their role.
ButtonColors toolbarButtonColors(bool prominent, bool dark);
// Disabled wins over pressed.
qreal buttonOpacity(bool enabled, bool pressed);

} // namespace pylora::design

// The look of a button for its state; the kit's button components bind to it.
class HostButtonStyleBase : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool prominent READ prominent WRITE setProminent NOTIFY changed)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY changed)
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY changed)
    Q_PROPERTY(bool pressed READ pressed WRITE setPressed NOTIFY changed)
    Q_PROPERTY(QColor textColor READ textColor NOTIFY changed)
    Q_PROPERTY(QColor fillColor READ fillColor NOTIFY changed)
    Q_PROPERTY(QColor outlineColor READ outlineColor NOTIFY changed)
    Q_PROPERTY(qreal opacity READ opacity NOTIFY changed)
    QML_ANONYMOUS
public:
    using QObject::QObject;

    bool prominent() const { return m_prominent; }
    void setProminent(bool value) { assign(m_prominent, value); }
    bool dark() const { return m_dark; }
    void setDark(bool value) { assign(m_dark, value); }
    bool enabled() const { return m_enabled; }
    void setEnabled(bool value) { assign(m_enabled, value); }
    bool pressed() const { return m_pressed; }
    void setPressed(bool value) { assign(m_pressed, value); }

    QColor textColor() const { return colors().text; }
    QColor fillColor() const { return colors().fill; }
    QColor outlineColor() const { return colors().outline; }
    qreal opacity() const { return pylora::design::buttonOpacity(m_enabled, m_pressed); }

Q_SIGNALS:
    void changed();

protected:
    // Computed afresh on each property read; nothing is cached, so no stored copy can fall behind
    // the flags.
    virtual pylora::design::ButtonColors colors() const = 0;
    // Setting a flag to the value it already has emits nothing, so bindings are not re-evaluated.
    void assign(bool &field, bool value)
    {
        if (field == value)
            return;
        field = value;
        emit changed();
    }

    bool m_prominent = false;
    bool m_dark = false;
    // Starts enabled, so a new style shows full opacity until QML says otherwise.
    bool m_enabled = true;
    bool m_pressed = false;
};

class HostActionButtonStyle : public HostButtonStyleBase {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool destructive READ destructive WRITE setDestructive NOTIFY changed)
public:
    using HostButtonStyleBase::HostButtonStyleBase;

    bool destructive() const { return m_destructive; }
    void setDestructive(bool value) { assign(m_destructive, value); }

protected:
    pylora::design::ButtonColors colors() const override;

private:
    bool m_destructive = false;
};

class HostToolbarButtonStyle : public HostButtonStyleBase {
    Q_OBJECT
    QML_ELEMENT
public:
    using HostButtonStyleBase::HostButtonStyleBase;

protected:
    pylora::design::ButtonColors colors() const override;
};
