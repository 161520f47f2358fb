#include "WakeMonitor.h"

#include <QDBusMessage>

namespace pylora::platform {

WakeMonitor::WakeMonitor(QDBusConnection bus, QObject *parent) : QObject(parent), m_bus(std::move(bus))
{
    if (!m_bus.isConnected())
        return;
    // No sender filter here: naming logind would make the connection look up its owner
    // synchronously. A forged signal costs no more than the checks a real wake runs.
    m_bus.connect(QString(), QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
                  QStringLiteral("PrepareForSleep"), this, SLOT(onPrepareForSleep(QDBusMessage)));
}

void WakeMonitor::onPrepareForSleep(const QDBusMessage &message)
{
    const auto args = message.arguments();
    if (args.size() == 1 && args.at(0).typeId() == QMetaType::Bool && !args.at(0).toBool())
        emit woke();
}

} // namespace pylora::platform
