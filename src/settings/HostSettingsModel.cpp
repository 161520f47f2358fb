#include "HostSettingsModel.h"

namespace pylora::settings {

void HostSettingsModel::setEnrollmentCode(const QString &code)
{
    if (m_enrollmentCode == code)
        return;
    m_enrollmentCode = code;
    emit draftsChanged();
}

void HostSettingsModel::setRelayURL(const QString &url)
{
    if (m_relayURL == url)
        return;
    m_relayURL = url;
    emit draftsChanged();
}

void HostSettingsModel::discardUnappliedChanges()
{
    if (m_operation)
        return;
    setHasUnappliedChanges(false);
}

void HostSettingsModel::setOperation(std::optional<Operation> operation)
{
    if (m_operation == operation)
        return;
    m_operation = operation;
    emit operationChanged();
}

void HostSettingsModel::setHasUnappliedChanges(bool unapplied)
{
    if (m_unapplied == unapplied)
        return;
    m_unapplied = unapplied;
    emit draftsChanged();
}

} // namespace pylora::settings
