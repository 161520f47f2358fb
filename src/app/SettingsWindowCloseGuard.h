#pragma once

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace pylora::settings {
class HostSettingsModel;
}

namespace pylora::app {

// Keeps the main window open while a settings operation runs, and asks before unapplied
// settings edits are dropped with it.
class SettingsWindowCloseGuard : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the root view model")
    Q_PROPERTY(bool showingConfirmation READ showingConfirmation NOTIFY showingConfirmationChanged)
public:
    explicit SettingsWindowCloseGuard(settings::HostSettingsModel *model, QObject *parent = nullptr);

    bool showingConfirmation() const { return m_showingConfirmation; }

    // The window's question whether it may close. Shows the discard question when edits are
    // unapplied; `otherwise` is the answer of whoever decides when the guard has no objection.
    Q_INVOKABLE bool shouldCloseWindow(bool otherwise = true);
    // The discard question's answer: true for "放弃修改". Returns whether to close again.
    Q_INVOKABLE bool finishConfirmation(bool discard);

Q_SIGNALS:
    void showingConfirmationChanged();

private:
    QPointer<settings::HostSettingsModel> m_model;
    bool m_showingConfirmation = false;
};

} // namespace pylora::app
