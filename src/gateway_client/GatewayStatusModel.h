#pragma once

#include "GatewayHealth.h"
#include "common/Async.h"
#include "common/Revision.h"
#include "platform/GatewayServiceStatus.h"

#include <QDateTime>
#include <QObject>
#include <QUrl>
#include <QVariant>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace pylora::gateway {

// The Gateway `serverVersion` this build works with.
inline const QString expectedGatewayVersion = QStringLiteral("0.5.2");

struct GatewayStatusModelOptions {
    // Borrowed; the model makes its own when none is given.
    QNetworkAccessManager *network = nullptr;
    std::chrono::milliseconds pollInterval{5000};
    std::chrono::milliseconds pollTimeout{3000};
    // A check fails when nothing arrives for this long.
    std::chrono::milliseconds requestTimeout{3000};
};

// The app's one view of the Gateway's health: polls the unauthenticated "v1/health" on loopback
// every 5 seconds and publishes the reply, a verdict and the latency. A result that belongs to
// a port that is no longer current, or that arrives after a stop, is dropped.
class GatewayStatusModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(QVariant health READ healthValue NOTIFY healthChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)
    Q_PROPERTY(QDateTime lastUpdated READ lastUpdated NOTIFY lastUpdatedChanged)
    Q_PROPERTY(QDateTime lastSuccessAt READ lastSuccessAt NOTIFY lastSuccessAtChanged)
    Q_PROPERTY(bool isRefreshing READ isRefreshing NOTIFY isRefreshingChanged)
    Q_PROPERTY(QVariant latencyMilliseconds READ latencyValue NOTIFY latencyMillisecondsChanged)
    Q_PROPERTY(int port READ port WRITE updatePort NOTIFY portChanged)
    Q_PROPERTY(QString appServerSummary READ appServerSummary NOTIFY healthChanged)
    Q_PROPERTY(bool hasVersionMismatch READ hasVersionMismatch NOTIFY healthChanged)
    Q_PROPERTY(bool isExpectedVersion READ isExpectedVersion NOTIFY healthChanged)

public:
    enum class State { checking, ready, degraded, offline };
    Q_ENUM(State)

    using Options = GatewayStatusModelOptions;

    explicit GatewayStatusModel(int port, QObject *parent = nullptr);
    GatewayStatusModel(int port, Options options, QObject *parent = nullptr);
    ~GatewayStatusModel() override;

    State state() const { return m_state; }
    const std::optional<GatewayHealth> &health() const { return m_health; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    // Invalid when absent.
    QDateTime lastUpdated() const { return m_lastUpdated; }
    QDateTime lastSuccessAt() const { return m_lastSuccessAt; }
    bool isRefreshing() const { return m_isRefreshing; }
    std::optional<int> latencyMilliseconds() const { return m_latencyMilliseconds; }
    int port() const { return m_port; }
    QUrl baseUrl() const;

    QString appServerSummary() const; // "正常", "不可用" or "未知"
    bool hasVersionMismatch() const;
    bool isExpectedVersion() const;

    // A new port clears every result and shows "checking" until a check of it finishes.
    Q_INVOKABLE void updatePort(int port);
    Q_INVOKABLE void startPolling();
    // Stops polling and drops the result of a check in flight; published values stay.
    Q_INVOKABLE void stopPolling();
    bool isPolling() const { return m_polling.isRunning(); }

    // Short names used by the app shell.
    void setPort(int port) { updatePort(port); }
    void start() { startPolling(); }
    void stop() { stopPolling(); }

    // One check: true when a reply arrived and decoded (ready or degraded), false when it was
    // skipped (one already runs), stale, cancelled or failed.
    QCoro::Task<bool> refresh(std::chrono::milliseconds timeout, Cancellation token = {});
    // True once a check succeeds with the expected version; false at the deadline or when
    // cancelled. Never throws.
    QCoro::Task<bool> waitUntilReady(std::chrono::milliseconds timeout, std::chrono::milliseconds interval,
                                     Cancellation token = {});

Q_SIGNALS:
    void stateChanged();
    void healthChanged();
    void errorMessageChanged();
    void lastUpdatedChanged();
    void lastSuccessAtChanged();
    void isRefreshingChanged();
    void latencyMillisecondsChanged();
    void portChanged();

private:
    static QCoro::Task<> pollLoop(QPointer<GatewayStatusModel> model, std::chrono::milliseconds interval,
                                  std::chrono::milliseconds timeout, Cancellation token);
    void finishRefresh(quint64 revision, const Cancellation &token);

    QVariant healthValue() const { return m_health ? QVariant::fromValue(*m_health) : QVariant(); }
    QString errorMessageText() const { return m_errorMessage.value_or(QString()); }
    QVariant latencyValue() const { return m_latencyMilliseconds ? QVariant(*m_latencyMilliseconds) : QVariant(); }

    void setState(State state);
    void setHealth(std::optional<GatewayHealth> health);
    void setErrorMessage(std::optional<QString> message);
    void setLastUpdated(QDateTime time);
    void setLastSuccessAt(QDateTime time);
    void setIsRefreshing(bool refreshing);
    void setLatency(std::optional<int> latency);

    Options m_options;
    std::shared_ptr<QNetworkAccessManager> m_network;
    State m_state = State::checking;
    std::optional<GatewayHealth> m_health;
    std::optional<QString> m_errorMessage;
    QDateTime m_lastUpdated;
    QDateTime m_lastSuccessAt;
    bool m_isRefreshing = false;
    std::optional<int> m_latencyMilliseconds;
    int m_port = 0;
    Revision m_portRevision;
    TaskHandle<> m_polling;
};

struct GatewayStatusSummary {
    QString title;
    QString detail;
    bool operator==(const GatewayStatusSummary &) const = default;
};

// The one-line headline (title and detail) of the overview and the menu bar; nothing when
// there is nothing to report.
std::optional<GatewayStatusSummary> gatewayStatusSummary(const GatewayStatusModel &status, platform::GatewayServiceStatus service,
                                                         bool desiredRunning);
std::optional<GatewayStatusSummary> gatewayStatusSummary(GatewayStatusModel::State state,
                                                         const std::optional<GatewayHealth> &health,
                                                         platform::GatewayServiceStatus service, bool desiredRunning);

} // namespace pylora::gateway
