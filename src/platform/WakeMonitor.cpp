#include "WakeMonitor.h"

#include "LogindManagerProxy.h"

namespace pylora::platform {

WakeMonitor::WakeMonitor(QDBusConnection bus, QObject *parent) : QObject(parent), m_bus(std::move(bus))
{
    if (!m_bus.isConnected())
        return;
    // No sender: naming logind would make the connection look up its owner synchronously. A
    // forged signal costs no more than the checks a real wake runs.
    auto *logind = new LogindManagerProxy(QString(), QStringLiteral("/org/freedesktop/login1"), m_bus, this);
    connect(logind, &LogindManagerProxy::PrepareForSleep, this, [this](bool sleeping) {
        if (!sleeping)
            emit woke();
    });
}

} // namespace pylora::platform
