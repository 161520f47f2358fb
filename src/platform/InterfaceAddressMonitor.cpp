#include "InterfaceAddressMonitor.h"

#include "Platform.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pylora::platform {

InterfaceAddressMonitor::InterfaceAddressMonitor(QObject *parent) : QObject(parent) {}

InterfaceAddressMonitor::~InterfaceAddressMonitor()
{
    stop();
}

void InterfaceAddressMonitor::start()
{
    if (m_fd >= 0)
        return;
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) {
        qCInfo(lcPlatform) << "no route netlink socket; address changes are not observed:" << std::strerror(errno);
        return;
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    // Links too: an interface that goes down keeps its address but is no longer usable.
    address.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_LINK;
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        qCInfo(lcPlatform) << "cannot join the route netlink groups; address changes are not observed:" << std::strerror(errno);
        ::close(fd);
        return;
    }
    m_fd = fd;
    m_notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &InterfaceAddressMonitor::drain);
}

void InterfaceAddressMonitor::stop()
{
    m_notifier.reset();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void InterfaceAddressMonitor::drain()
{
    // The content does not matter, only that something changed: the reader lists the interfaces
    // afresh. An overflowed queue (ENOBUFS) means the same.
    char buffer[8192];
    for (;;) {
        const ssize_t read = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (read > 0 || (read < 0 && (errno == EINTR || errno == ENOBUFS)))
            continue;
        break;
    }
    emit addressesChanged();
}

} // namespace pylora::platform
