#pragma once

#include "CodexRules.h"
#include "common/Async.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace pylora::gateway {
class GatewayStatusModel;
}
namespace pylora::lifecycle {
class GatewayLifecycleModel;
}
namespace pylora::management {
class GatewayCodexModel;
}

namespace pylora::codex {

// The Codex page's "upgrade and restart the Gateway": restart the login service, wait for the
// expected version, read the capabilities. It lives with the app models, not with the page, so
// a page rebuilt during an upgrade still sees it running and cannot start a second one. Its
// message of an unfinished upgrade is the shown page's: leaving the page drops it, so a page
// visited again starts without one.
class CodexGatewayUpgrade : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isUpgrading READ isUpgrading NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY changed)
    Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
public:
    // What the login service says after a refused restart.
    struct Refusal {
        std::optional<QString> error;
        platform::GatewayServiceStatus state = platform::GatewayServiceStatus::NotRegistered;
        CodexRestartHold hold = CodexRestartHold::none;
    };
    struct Steps {
        std::function<QCoro::Task<bool>()> restart;
        std::function<Refusal()> refusal;
        // True once the health reports the expected version (20 s, every 0.5 s).
        std::function<QCoro::Task<bool>(Cancellation)> waitUntilReady;
        // The health's server version; nothing without health.
        std::function<std::optional<QString>()> serverVersion;
        std::function<QCoro::Task<>(Cancellation)> readCapabilities;
    };

    explicit CodexGatewayUpgrade(Steps steps, QObject *parent = nullptr);
    // The steps of the app's own models.
    CodexGatewayUpgrade(lifecycle::GatewayLifecycleModel *lifecycle, gateway::GatewayStatusModel *status,
                        management::GatewayCodexModel *codex, QObject *parent = nullptr);
    ~CodexGatewayUpgrade() override;

    bool isUpgrading() const { return m_upgrading; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    QString errorMessageText() const { return m_errorMessage.value_or(QString()); }
    bool hasError() const { return m_errorMessage.has_value(); }

    // Starts an upgrade unless one runs.
    Q_INVOKABLE void upgradeGateway();
    // A Codex page that shows the upgrade was built or went away. Once none is shown, the
    // message is dropped, and an upgrade that ends meanwhile leaves none.
    void pageShown();
    void pageLeft();
    // Awaits the running upgrade (for tests and shutdown).
    QCoro::Task<> wait() const;

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> run(Cancellation token);
    void finish(std::optional<QString> message);

    Steps m_steps;
    bool m_upgrading = false;
    std::optional<QString> m_errorMessage;
    int m_pages = 0;
    TaskHandle<> m_task;
};

// The hold that keeps the lifecycle model from restarting the Gateway right now.
CodexRestartHold restartHold(const lifecycle::GatewayLifecycleModel &lifecycle);

} // namespace pylora::codex
