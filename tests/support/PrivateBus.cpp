#include "PrivateBus.h"

#include <QUuid>

namespace pylora::test {

namespace {
// Generous: a loaded machine may take seconds to start the daemon, and every wait ends as
// soon as it is ready.
constexpr int StartWaitMs = 60000;
} // namespace

PrivateBus::PrivateBus()
{
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                    QStringLiteral("--address=unix:tmpdir=/tmp")});
    if (!m_daemon.waitForStarted(StartWaitMs))
        return;
    // The address is printed once the daemon listens.
    QByteArray line;
    while (!line.contains('\n') && m_daemon.waitForReadyRead(StartWaitMs))
        line += m_daemon.readAllStandardOutput();
    if (line.contains('\n'))
        m_address = QString::fromUtf8(line.left(line.indexOf('\n')).trimmed());
}

PrivateBus::~PrivateBus()
{
    for (const QString &name : std::as_const(m_connections))
        QDBusConnection::disconnectFromBus(name);
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        m_daemon.waitForFinished(5000);
    }
}

QDBusConnection PrivateBus::connect(const QString &name)
{
    const QString unique = name + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_connections.append(unique);
    return QDBusConnection::connectToBus(m_address, unique);
}

} // namespace pylora::test
