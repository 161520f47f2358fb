#include "LogindInhibitor.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace pylora::launcher {

namespace {

constexpr auto DefaultSystemBus = "unix:path=/run/dbus/system_bus_socket";
constexpr qsizetype MaximumMessage = 1024 * 1024;

enum MessageType : quint8 { MethodCall = 1, MethodReturn = 2, ErrorReply = 3, Signal = 4 };
enum HeaderField : quint8 {
    FieldPath = 1, FieldInterface = 2, FieldMember = 3, FieldErrorName = 4, FieldReplySerial = 5,
    FieldDestination = 6, FieldSender = 7, FieldSignature = 8, FieldUnixFds = 9,
};

struct Failure {
    InhibitFailure kind;
    QString detail;
};

class Socket {
public:
    ~Socket() { if (fd >= 0) ::close(fd); }
    int fd = -1;
};

qint64 monotonicMilliseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// Waits for the socket to become readable or writable before the deadline.
void await(int fd, short events, qint64 deadline)
{
    for (;;) {
        const qint64 left = deadline - monotonicMilliseconds();
        if (left <= 0)
            throw Failure{InhibitFailure::BusProtocol, QStringLiteral("the system bus did not answer in time")};
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, int(left));
        if (ready > 0)
            return;
        if (ready < 0 && errno != EINTR)
            throw Failure{InhibitFailure::BusProtocol, QString::fromLocal8Bit(std::strerror(errno))};
    }
}

void sendAll(int fd, const QByteArray &bytes, qint64 deadline)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        await(fd, POLLOUT, deadline);
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            throw Failure{InhibitFailure::BusProtocol, QStringLiteral("the system bus closed the connection")};
        sent += n;
    }
}

// One address of a D-Bus address list: "unix:path=..." or "unix:abstract=...", values %-escaped.
std::optional<sockaddr_un> socketAddress(const QString &entry, socklen_t *length)
{
    if (!entry.startsWith(QLatin1String("unix:")))
        return std::nullopt;
    for (const QString &pair : entry.mid(5).split(QLatin1Char(','))) {
        const qsizetype equals = pair.indexOf(QLatin1Char('='));
        const QString key = pair.left(equals);
        if (equals < 0 || (key != QLatin1String("path") && key != QLatin1String("abstract")))
            continue;
        const QByteArray value = QByteArray::fromPercentEncoding(pair.mid(equals + 1).toUtf8());
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const bool abstract = key == QLatin1String("abstract");
        const size_t offset = abstract ? 1 : 0;
        if (value.isEmpty() || size_t(value.size()) + offset >= sizeof(address.sun_path))
            return std::nullopt;
        std::memcpy(address.sun_path + offset, value.constData(), size_t(value.size()));
        *length = socklen_t(offsetof(sockaddr_un, sun_path) + offset + size_t(value.size()) + (abstract ? 0 : 1));
        return address;
    }
    return std::nullopt;
}

int connectToSystemBus()
{
    const QByteArray configured = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    const QString addresses = configured.isEmpty() ? QString::fromLatin1(DefaultSystemBus) : QString::fromUtf8(configured);
    for (const QString &entry : addresses.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        socklen_t length = 0;
        const auto address = socketAddress(entry, &length);
        if (!address)
            continue;
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            continue;
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&*address), length) == 0)
            return fd;
        ::close(fd);
    }
    throw Failure{InhibitFailure::BusUnavailable, QStringLiteral("cannot connect to the system bus")};
}

QByteArray readLine(int fd, qint64 deadline)
{
    QByteArray line;
    while (!line.endsWith("\r\n")) {
        if (line.size() > 4096)
            throw Failure{InhibitFailure::BusProtocol, QStringLiteral("overlong authentication reply")};
        await(fd, POLLIN, deadline);
        char c = 0;
        const ssize_t n = ::recv(fd, &c, 1, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            throw Failure{InhibitFailure::BusProtocol, QStringLiteral("the system bus closed the connection")};
        line.append(c);
    }
    line.chop(2);
    return line;
}

void authenticate(int fd, qint64 deadline)
{
    const QByteArray uid = QByteArray::number(::geteuid()).toHex();
    sendAll(fd, QByteArray(1, '\0') + "AUTH EXTERNAL " + uid + "\r\n", deadline);
    if (!readLine(fd, deadline).startsWith("OK "))
        throw Failure{InhibitFailure::BusProtocol, QStringLiteral("the system bus refused authentication")};
    sendAll(fd, "NEGOTIATE_UNIX_FD\r\n", deadline);
    if (readLine(fd, deadline) != "AGREE_UNIX_FD")
        throw Failure{InhibitFailure::BusProtocol, QStringLiteral("the system bus cannot pass descriptors")};
    sendAll(fd, "BEGIN\r\n", deadline);
}

// Little-endian marshalling of the few types a method call needs.
class Writer {
public:
    QByteArray bytes;

    void align(int n) { while (bytes.size() % n) bytes.append('\0'); }
    void byte(quint8 value) { bytes.append(char(value)); }
    void uint32(quint32 value)
    {
        align(4);
        for (int i = 0; i < 4; ++i)
            bytes.append(char((value >> (8 * i)) & 0xff));
    }
    void string(const QByteArray &value)
    {
        uint32(quint32(value.size()));
        bytes.append(value).append('\0');
    }
    void signature(const QByteArray &value)
    {
        byte(quint8(value.size()));
        bytes.append(value).append('\0');
    }
    void patchUint32(qsizetype at, quint32 value)
    {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = char((value >> (8 * i)) & 0xff);
    }
};

QByteArray methodCall(quint32 serial, const QByteArray &destination, const QByteArray &path, const QByteArray &interface,
                      const QByteArray &member, const QList<QByteArray> &stringArguments)
{
    Writer body;
    for (const QByteArray &argument : stringArguments)
        body.string(argument);

    Writer message;
    message.byte('l');
    message.byte(MethodCall);
    message.byte(0);
    message.byte(1);
    message.uint32(quint32(body.bytes.size()));
    message.uint32(serial);
    message.uint32(0); // length of the header fields, patched below
    const qsizetype fieldsStart = 16;
    auto field = [&](HeaderField code, const char *type, const QByteArray &value) {
        message.align(8);
        message.byte(code);
        message.signature(type);
        if (std::strcmp(type, "g") == 0)
            message.signature(value);
        else
            message.string(value);
    };
    field(FieldPath, "o", path);
    field(FieldDestination, "s", destination);
    field(FieldInterface, "s", interface);
    field(FieldMember, "s", member);
    if (!stringArguments.isEmpty())
        field(FieldSignature, "g", QByteArray(stringArguments.size(), 's'));
    message.patchUint32(12, quint32(message.bytes.size() - fieldsStart));
    message.align(8);
    return message.bytes + body.bytes;
}

struct Message {
    quint8 type = 0;
    quint32 replySerial = 0;
    quint32 unixFds = 0;
    QByteArray errorName;
    QByteArray signature;
    QByteArray body;
    bool bigEndian = false;
};

class Reader {
public:
    Reader(const QByteArray &bytes, bool bigEndian) : m_bytes(bytes), m_bigEndian(bigEndian) {}

    qsizetype position = 0;

    void align(int n) { position = (position + n - 1) / n * n; }
    void need(qsizetype n) const
    {
        if (position + n > m_bytes.size())
            throw Failure{InhibitFailure::BusProtocol, QStringLiteral("malformed message from the system bus")};
    }
    quint8 byte()
    {
        need(1);
        return quint8(m_bytes.at(position++));
    }
    quint32 uint32()
    {
        align(4);
        need(4);
        quint32 value = 0;
        for (int i = 0; i < 4; ++i) {
            const quint32 b = quint8(m_bytes.at(position + i));
            value |= m_bigEndian ? b << (8 * (3 - i)) : b << (8 * i);
        }
        position += 4;
        return value;
    }
    QByteArray string()
    {
        const quint32 length = uint32();
        need(qsizetype(length) + 1);
        const QByteArray value = m_bytes.mid(position, length);
        position += qsizetype(length) + 1;
        return value;
    }
    QByteArray signature()
    {
        const quint8 length = byte();
        need(qsizetype(length) + 1);
        const QByteArray value = m_bytes.mid(position, length);
        position += qsizetype(length) + 1;
        return value;
    }

private:
    const QByteArray &m_bytes;
    bool m_bigEndian;
};

// The length of the message at the start of `buffer`, once its fixed header has arrived.
std::optional<qsizetype> messageLength(const QByteArray &buffer)
{
    if (buffer.size() < 16)
        return std::nullopt;
    Reader reader(buffer, buffer.at(0) == 'B');
    reader.position = 4;
    const quint32 bodyLength = reader.uint32();
    reader.position = 12;
    const quint32 fieldsLength = reader.uint32();
    const qint64 total = (16 + qint64(fieldsLength) + 7) / 8 * 8 + qint64(bodyLength);
    if (total > MaximumMessage)
        throw Failure{InhibitFailure::BusProtocol, QStringLiteral("oversized message from the system bus")};
    return qsizetype(total);
}

Message parse(const QByteArray &bytes)
{
    Message message;
    message.bigEndian = bytes.at(0) == 'B';
    if (!message.bigEndian && bytes.at(0) != 'l')
        throw Failure{InhibitFailure::BusProtocol, QStringLiteral("malformed message from the system bus")};
    Reader reader(bytes, message.bigEndian);
    reader.position = 1;
    message.type = reader.byte();
    reader.position = 12;
    const qsizetype fieldsEnd = 16 + qsizetype(reader.uint32());
    while (reader.position < fieldsEnd) {
        reader.align(8);
        const quint8 code = reader.byte();
        const QByteArray type = reader.signature();
        QByteArray text;
        quint32 number = 0;
        if (type == "s" || type == "o")
            text = reader.string();
        else if (type == "g")
            text = reader.signature();
        else if (type == "u")
            number = reader.uint32();
        else
            throw Failure{InhibitFailure::BusProtocol, QStringLiteral("unexpected header field from the system bus")};
        if (code == FieldReplySerial)
            message.replySerial = number;
        else if (code == FieldUnixFds)
            message.unixFds = number;
        else if (code == FieldErrorName)
            message.errorName = text;
        else if (code == FieldSignature)
            message.signature = text;
    }
    reader.position = fieldsEnd;
    reader.align(8);
    message.body = bytes.mid(reader.position);
    return message;
}

struct Received {
    Message message;
    QList<int> descriptors;
};

class Connection {
public:
    explicit Connection(int fd) : m_fd(fd) {}
    ~Connection()
    {
        for (int fd : std::as_const(m_descriptors))
            ::close(fd);
    }

    Received next(qint64 deadline)
    {
        for (;;) {
            if (const auto length = messageLength(m_buffer); length && m_buffer.size() >= *length) {
                Received received{parse(m_buffer.left(*length)), {}};
                m_buffer.remove(0, *length);
                const qsizetype count = qMin<qsizetype>(received.message.unixFds, m_descriptors.size());
                received.descriptors = m_descriptors.mid(0, count);
                m_descriptors.remove(0, count);
                return received;
            }
            await(m_fd, POLLIN, deadline);
            char data[4096];
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 16)];
            iovec vector{data, sizeof data};
            msghdr header{};
            header.msg_iov = &vector;
            header.msg_iovlen = 1;
            header.msg_control = control;
            header.msg_controllen = sizeof control;
            const ssize_t n = ::recvmsg(m_fd, &header, MSG_CMSG_CLOEXEC);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0)
                throw Failure{InhibitFailure::BusProtocol, QStringLiteral("the system bus closed the connection")};
            for (cmsghdr *c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
                if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
                    continue;
                const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (size_t i = 0; i < count; ++i) {
                    int fd = -1;
                    std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                    m_descriptors.append(fd);
                }
            }
            m_buffer.append(data, n);
        }
    }

private:
    int m_fd;
    QByteArray m_buffer;
    QList<int> m_descriptors;
};

QString errorText(const Message &reply)
{
    QString text = QString::fromUtf8(reply.errorName);
    if (reply.signature.startsWith('s')) {
        try {
            Reader reader(reply.body, reply.bigEndian);
            text += QStringLiteral(": ") + QString::fromUtf8(reader.string());
        } catch (const Failure &) {
        }
    }
    return text;
}

bool meansNoLogind(const QByteArray &errorName)
{
    return errorName == "org.freedesktop.DBus.Error.ServiceUnknown" || errorName == "org.freedesktop.DBus.Error.NameHasNoOwner";
}

} // namespace

InhibitResult inhibitIdleSleep(int timeoutMilliseconds)
{
    const qint64 deadline = monotonicMilliseconds() + timeoutMilliseconds;
    try {
        Socket socket;
        socket.fd = connectToSystemBus();
        authenticate(socket.fd, deadline);
        constexpr quint32 helloSerial = 1, inhibitSerial = 2;
        sendAll(socket.fd,
                methodCall(helloSerial, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello", {})
                    + methodCall(inhibitSerial, "org.freedesktop.login1", "/org/freedesktop/login1",
                                 "org.freedesktop.login1.Manager", "Inhibit",
                                 {"idle:sleep", "Pylora", "Pylora remote service", "block"}),
                deadline);
        Connection connection(socket.fd);
        for (;;) {
            Received received = connection.next(deadline);
            const Message &reply = received.message;
            if (reply.type == ErrorReply && reply.replySerial == helloSerial)
                throw Failure{InhibitFailure::BusProtocol, errorText(reply)};
            if ((reply.type != MethodReturn && reply.type != ErrorReply) || reply.replySerial != inhibitSerial) {
                for (int fd : std::as_const(received.descriptors))
                    ::close(fd);
                continue;
            }
            if (reply.type == ErrorReply)
                throw Failure{meansNoLogind(reply.errorName) ? InhibitFailure::LogindAbsent : InhibitFailure::Refused,
                              errorText(reply)};
            Reader reader(reply.body, reply.bigEndian);
            const quint32 index = reply.signature == "h" ? reader.uint32() : quint32(-1);
            if (index >= quint32(received.descriptors.size())) {
                for (int fd : std::as_const(received.descriptors))
                    ::close(fd);
                throw Failure{InhibitFailure::BusProtocol, QStringLiteral("logind returned no inhibitor descriptor")};
            }
            for (qsizetype i = 0; i < received.descriptors.size(); ++i)
                if (i != qsizetype(index))
                    ::close(received.descriptors.at(i));
            return InhibitResult{received.descriptors.at(index), {}, {}};
        }
    } catch (const Failure &failure) {
        return InhibitResult{-1, failure.kind, failure.detail};
    }
}

int runIdleSleepMode()
{
    // A parent that has gone away must not kill us before the inhibitor is released.
    ::signal(SIGPIPE, SIG_IGN);
    const InhibitResult result = inhibitIdleSleep();
    if (result.descriptor < 0) {
        std::printf("error:%d\n", int(result.failure));
        std::fflush(stdout);
        std::fprintf(stderr, "Idle-sleep inhibitor unavailable: %s\n", result.detail.toUtf8().constData());
        return 1;
    }
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(result.descriptor);
    return 0;
}

} // namespace pylora::launcher
