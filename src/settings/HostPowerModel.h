#pragma once

#include "common/Async.h"
#include "common/ColorRole.h"
#include "common/Revision.h"
#include "gateway_client/GatewayServiceStatus.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUuid>

#include <chrono>
#include <functional>
#include <optional>

namespace pylora::settings {

// "power-settings.json" in the support folder: whether the Gateway keeps the computer from
// idle sleep while it runs. Written only by the app, read by the app and the Gateway.
struct HostPowerSettingsStore {
    QString directory;

    // Largest file read; the real one has some thirty bytes.
    static constexpr qint64 MaximumSize = 4096;

    QString filePath() const { return directory + QStringLiteral("/power-settings.json"); }
    // The exact bytes the Gateway reads: {"version":1,"enabled":true}.
    static QByteArray encode(bool enabled);
    // The stored switch; nothing when there is no file. Throws the read error (a link, a file
    // that is not owner-only or is over the cap) or json::DecodingError (bad JSON, a missing or
    // mistyped key, another version).
    std::optional<bool> load() const;
    // Writes the file atomically, owner-only from its creation, in an owner-only folder. Throws.
    void save(bool enabled) const;
};

// The spacing of the model's reads: the polling loop and the loop that follows a change.
struct HostPowerTiming {
    std::chrono::milliseconds pollInterval{5000};
    std::chrono::milliseconds applyInterval{400};
};

// The user's wish that the computer stay awake while the Gateway runs, and the Gateway's
// report of its effect (GET "v1/local/power"). The app holds no inhibitor itself: the Gateway
// reads the file and runs the bundle's launcher in its idle-sleep mode while the wish is on.
class HostPowerModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(QString statusError READ statusErrorText NOTIFY changed)
    Q_PROPERTY(bool hasStatus READ hasStatus NOTIFY changed)
    Q_PROPERTY(bool statusActive READ statusActive NOTIFY changed)
    Q_PROPERTY(bool needsAttention READ needsAttention NOTIFY changed)
    Q_PROPERTY(bool confirmedInEffect READ confirmedInEffect NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(QString detailText READ detailText NOTIFY changed)
    // The status dot's and text's colour: Warning, SuccessIndicator or SecondaryText.
    Q_PROPERTY(pylora::ColorRole indicatorColor READ indicatorColor NOTIFY changed)
    // The switch's spoken value: "已开启，" or "已关闭，" followed by the status text.
    Q_PROPERTY(QString accessibleValue READ accessibleValue NOTIFY changed)

public:
    // (port, cancellation) -> the Gateway's report; throws.
    using ReadStatus = std::function<QCoro::Task<gateway::GatewayPowerStatus>(int, Cancellation)>;

    using Timing = HostPowerTiming;

    HostPowerModel(HostPowerSettingsStore store, int port, std::function<bool()> canManage, ReadStatus readStatus = {},
                   Timing timing = Timing(), QObject *parent = nullptr);
    ~HostPowerModel() override;

    static QCoro::Task<gateway::GatewayPowerStatus> defaultReadStatus(int port, Cancellation token);

    bool isEnabled() const { return m_isEnabled; }
    QString errorMessage() const { return m_errorMessage.value_or(QString()); }
    const std::optional<QString> &errorText() const { return m_errorMessage; }
    const std::optional<QString> &statusError() const { return m_statusError; }
    QString statusErrorText() const { return m_statusError.value_or(QString()); }
    const std::optional<gateway::GatewayPowerStatus> &status() const { return m_status; }
    bool hasStatus() const { return m_status.has_value(); }
    bool statusActive() const { return m_status && m_status->active; }
    int port() const { return m_port; }
    Revision::Token revision() const { return m_revision.current(); }
    bool isPolling() const { return m_pollingTask.isRunning(); }
    bool isApplying() const { return m_applyTask.isRunning(); }

    bool needsAttention() const;
    // Wish on, reported enabled and active, nothing to attend to.
    bool confirmedInEffect() const;
    QString statusText() const;
    QString detailText() const;
    ColorRole indicatorColor() const;
    QString accessibleValue() const;

    // Reads the stored wish. Never throws; failures are published.
    void loadSettings();
    // Stores the wish and follows its effect; a refused or failed change leaves the published
    // wish as it was, so a switch bound to it springs back.
    Q_INVOKABLE void setSleepPrevention(bool enabled);
    QCoro::Task<> refreshStatus(Cancellation token = {});
    void setPort(int port);
    void startPolling();
    // Stops both loops and forgets the report.
    void stopPolling();
    // stopPolling(), then waits until both loops have ended.
    QCoro::Task<> stopPollingAndWait();

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<> pollLoop(QPointer<HostPowerModel> model, std::chrono::milliseconds interval, Cancellation token);
    static QCoro::Task<> applyLoop(QPointer<HostPowerModel> model, std::chrono::milliseconds interval, Cancellation token);

    HostPowerSettingsStore m_store;
    std::function<bool()> m_canManage;
    ReadStatus m_readStatus;
    Timing m_timing;
    int m_port;
    bool m_isEnabled = false;
    std::optional<gateway::GatewayPowerStatus> m_status;
    std::optional<QString> m_errorMessage;
    std::optional<QString> m_statusError;
    Revision m_revision;
    TaskHandle<> m_pollingTask;
    TaskHandle<> m_applyTask;
};

} // namespace pylora::settings
