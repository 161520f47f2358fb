#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace pylora::settings {

// The settings page's drafts and its one running operation. The shell reads the operation
// and the unapplied-edits flag (navigation and close guard) and resets the relay drafts.
class HostSettingsModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool operationRunning READ operationRunning NOTIFY operationChanged)
    Q_PROPERTY(bool hasUnappliedChanges READ hasUnappliedChanges NOTIFY draftsChanged)
    Q_PROPERTY(QString enrollmentCode READ enrollmentCode WRITE setEnrollmentCode NOTIFY draftsChanged)
    Q_PROPERTY(QString relayURL READ relayURL WRITE setRelayURL NOTIFY draftsChanged)
public:
    enum class Operation { saveName, savePort, checkPort, registerRelay, removeRelay, notifications, codexAPI, generationAPI };
    Q_ENUM(Operation)

    explicit HostSettingsModel(QObject *parent = nullptr) : QObject(parent) {}

    const std::optional<Operation> &operation() const { return m_operation; }
    bool operationRunning() const { return m_operation.has_value(); }
    bool hasUnappliedChanges() const { return m_unapplied; }
    QString enrollmentCode() const { return m_enrollmentCode; }
    QString relayURL() const { return m_relayURL; }

    void setEnrollmentCode(const QString &code);
    void setRelayURL(const QString &url);
    // Resets every draft to the applied values; nothing while an operation runs.
    Q_INVOKABLE void discardUnappliedChanges();

    // The settings page's edits and operations arrive with the settings page; until then
    // these stand in for them.
    void setOperation(std::optional<Operation> operation);
    void setHasUnappliedChanges(bool unapplied);

Q_SIGNALS:
    void operationChanged();
    void draftsChanged();

private:
    std::optional<Operation> m_operation;
    bool m_unapplied = false;
    QString m_enrollmentCode;
    QString m_relayURL;
};

} // namespace pylora::settings
