#pragma once

// A logind that answers Inhibit on a private bus: it hands out one end of a pipe and keeps the
// other, so a test can tell whether the caller still holds the inhibitor.
#include <QDBusContext>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QStringList>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace pylora::test {

class FakeLogind : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    bool refuse = false;
    QStringList arguments;
    int heldEnd = -1; // our end of the pipe whose other end the caller holds

    ~FakeLogind() override
    {
        if (heldEnd >= 0)
            ::close(heldEnd);
    }

    // The caller let go: its end of the pipe is closed.
    bool released() const
    {
        pollfd entry{heldEnd, POLLIN, 0};
        return heldEnd >= 0 && ::poll(&entry, 1, 0) > 0;
    }

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString &what, const QString &who, const QString &why, const QString &mode)
    {
        arguments = {what, who, why, mode};
        if (refuse) {
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Permission denied"));
            return {};
        }
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return {};
        if (heldEnd >= 0)
            ::close(heldEnd);
        heldEnd = ends[0];
        QDBusUnixFileDescriptor given(ends[1]);
        ::close(ends[1]);
        return given;
    }
};

} // namespace pylora::test
