/*
 * Keeps the page's look in step with one MacUpdateModel. Each stateChanged of the attached model
 * reruns updatePageLook, replaces the button rows and emits lookChanged. Button presses from QML
 * come back through perform as a model call.
 */
#include "UpdatePageModel.h"

namespace pylora::update {

UpdatePageModel::UpdatePageModel(QObject *parent) : QObject(parent) {}

void UpdatePageModel::setModel(MacUpdateModel *model)
{
    if (m_model == model)
        return;
    // Cuts every connection from the old model to this object, so a replaced model can no longer
    // trigger refresh.
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    if (m_model)
        connect(m_model, &MacUpdateModel::stateChanged, this, &UpdatePageModel::refresh);
    // Runs even when the model becomes null, so the page falls back to the default look, which has
    // no buttons.
    refresh();
    emit modelChanged();
}

void UpdatePageModel::refresh()
{
    m_look = m_model ? updatePageLook(UpdatePageInput::of(*m_model)) : UpdatePageLook{};
    // Rows are keyed by action, so a button present before and after keeps its delegate.
    m_buttons.replaceRows(m_look.buttons);
    emit lookChanged();
}

void UpdatePageModel::perform(int action)
{
    // Without a model, a press is ignored.
    if (!m_model)
        return;
    // An integer that matches no action falls through the switch and does nothing.
    switch (UpdatePageAction(action)) {
    case UpdatePageAction::cancel: m_model->cancel(); break;
    case UpdatePageAction::continueRecovery: m_model->continueRecovery(); break;
    case UpdatePageAction::setAsideRecord: m_model->setAsideUnreadableTransaction(); break;
    case UpdatePageAction::install: m_model->install(); break;
    case UpdatePageAction::removePackage: m_model->removeDownloadedPackage(); break;
    case UpdatePageAction::download: m_model->download(false); break;
    case UpdatePageAction::cancelAutomaticRetry: m_model->cancelAutomaticRetry(); break;
    }
}

} // namespace pylora::update
