#pragma once

#include <QDBusConnection>
#include <QObject>

namespace pylora::platform {

// Tells when the machine woke from sleep: logind's PrepareForSleep(false) on the system bus.
// Without a system bus (containers, CI) it never fires.
class WakeMonitor : public QObject {
    Q_OBJECT
public:
    explicit WakeMonitor(QDBusConnection bus, QObject *parent = nullptr);

Q_SIGNALS:
    void woke();

private:
    QDBusConnection m_bus;
};

} // namespace pylora::platform
