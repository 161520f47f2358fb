/*
 * Exposes the update page's state to QML as properties of one object. The view sets `model`, and
 * every other property except `buttons` reads from the cached UpdatePageLook that refresh
 * rebuilds. All look properties share the single lookChanged signal, so QML rereads them together
 * after each model state change. The button list is a member object that lives as long as this
 * one, which is why its property is CONSTANT. Presses go back through perform, which maps the
 * action number to a model call.
 */
#pragma once

#include "UpdateButtonsModel.h"
#include "update/MacUpdateModel.h"
#include "update/qml/UpdatePageRules.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace pylora::update {

// The update page's view of the model: what updatePageLook decides, with the palette's
// colours, and the page's buttons as a keyed list the view repeats.
class UpdatePageModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(pylora::update::MacUpdateModel *model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(bool showsSpinner READ showsSpinner NOTIFY lookChanged)
    Q_PROPERTY(QString iconSymbol READ iconSymbol NOTIFY lookChanged)
    Q_PROPERTY(pylora::ColorRole iconTone READ iconTone NOTIFY lookChanged)
    Q_PROPERTY(bool showsMessage READ showsMessage NOTIFY lookChanged)
    Q_PROPERTY(pylora::ColorRole messageTone READ messageTone NOTIFY lookChanged)
    Q_PROPERTY(bool showsResults READ showsResults NOTIFY lookChanged)
    Q_PROPERTY(pylora::ColorRole gatewayTone READ gatewayTone NOTIFY lookChanged)
    Q_PROPERTY(pylora::update::UpdateButtonsModel *buttons READ buttons CONSTANT)
    Q_PROPERTY(QString note READ note NOTIFY lookChanged)
    Q_PROPERTY(bool showsReleaseNotes READ showsReleaseNotes NOTIFY lookChanged)
public:
    explicit UpdatePageModel(QObject *parent = nullptr);

    MacUpdateModel *model() const { return m_model; }
    void setModel(MacUpdateModel *model);

    bool showsSpinner() const { return m_look.showsSpinner; }
    // The symbol is absent while the model is working, and then reads as an empty string.
    QString iconSymbol() const { return m_look.iconSymbol.value_or(QString()); }
    pylora::ColorRole iconTone() const { return m_look.iconTone; }
    bool showsMessage() const { return m_look.showsMessage; }
    pylora::ColorRole messageTone() const { return m_look.messageTone; }
    bool showsResults() const { return m_look.showsResults; }
    pylora::ColorRole gatewayTone() const { return m_look.gatewayTone; }
    UpdateButtonsModel *buttons() { return &m_buttons; }
    // An absent note reads as an empty string.
    QString note() const { return m_look.note.value_or(QString()); }
    bool showsReleaseNotes() const { return m_look.showsReleaseNotes; }

    // Runs a button's action (its `action` value) on the model.
    Q_INVOKABLE void perform(int action);

Q_SIGNALS:
    void modelChanged();
    void lookChanged();

private:
    void refresh();

    // QPointer clears itself when the model is destroyed, so the getters and perform then see null
    // instead of a dangling pointer.
    QPointer<MacUpdateModel> m_model;
    // Holds the default look (no spinner, no message, no buttons) until a model is set.
    UpdatePageLook m_look;
    UpdateButtonsModel m_buttons{this};
};

} // namespace pylora::update
