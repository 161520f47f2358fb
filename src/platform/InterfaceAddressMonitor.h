#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace pylora::platform {

// Tells when an IPv4 address or a network link of this machine comes or goes, from the
// kernel's route notifications (a netlink socket): no timer and no polling, and nothing while
// the network stays as it is. Where the socket cannot be opened (a sandbox without netlink) it
// gives no updates; that is not an error.
class InterfaceAddressMonitor : public QObject {
    Q_OBJECT
public:
    explicit InterfaceAddressMonitor(QObject *parent = nullptr);
    ~InterfaceAddressMonitor() override;

    void start();
    void stop();
    bool isRunning() const { return m_fd >= 0; }

Q_SIGNALS:
    // Once for each burst of notifications that arrived together.
    void addressesChanged();

private:
    void drain();

    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace pylora::platform
