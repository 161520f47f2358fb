/*
 * Answers the main window's close requests against the settings model: a running operation always
 * refuses, unapplied edits refuse and raise the discard question once, and the answer decides
 * whether the window should try closing again.
 */
#include "SettingsWindowCloseGuard.h"

#include "settings/HostSettingsModel.h"

namespace pylora::app {

SettingsWindowCloseGuard::SettingsWindowCloseGuard(settings::HostSettingsModel *model, QObject *parent) : QObject(parent), m_model(model) {}

bool SettingsWindowCloseGuard::shouldCloseWindow(bool otherwise)
{
    if (!m_model)
        return otherwise;
    if (m_model->operation())
        return false;
    if (!m_model->hasUnappliedChanges())
        return otherwise;
    // A second close while the question is open is refused without signalling again.
    if (m_showingConfirmation)
        return false;
    m_showingConfirmation = true;
    emit showingConfirmationChanged();
    return false;
}

bool SettingsWindowCloseGuard::finishConfirmation(bool discard)
{
    if (!m_showingConfirmation)
        return false;
    m_showingConfirmation = false;
    emit showingConfirmationChanged();
    if (!discard || !m_model)
        return false;
    m_model->discardUnappliedChanges();
    return true;
}

} // namespace pylora::app
