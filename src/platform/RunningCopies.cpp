/*
 * Tracks the other running copies of the app on the session bus and relays show-window requests
 * between them. start() subscribes to NameOwnerChanged and the notice signal, claims this copy's
 * per-pid name, then lists the existing names and confirms each one. Later launches and quits
 * arrive through onNameOwnerChanged, which confirms new owners and removes released names. Before
 * confirm adds a copy, the bus must report that the name's owner has the pid the name carries, and
 * /proc must show that pid's executable. The shared m_alive flag lets a suspended coroutine notice
 * that the object is gone.
 */
#include "RunningCopies.h"

#include "Platform.h"

#include <qcoro/qcorodbuspendingcall.h>
#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QPointer>

#include <unistd.h>

namespace pylora::platform {

namespace {
const QString DBusService = QStringLiteral("org.freedesktop.DBus");
const QString DBusPath = QStringLiteral("/org/freedesktop/DBus");
// The app's start waits for the first list: a bus that does not answer must not hold it long.
constexpr int CallTimeout = 3000;

QDBusMessage busCall(const QString &method)
{
    return QDBusMessage::createMethodCall(DBusService, DBusPath, DBusService, method);
}
} // namespace

RunningCopies::RunningCopies(QString bundleIdentifier, QDBusConnection bus, QObject *parent)
    : QObject(parent), m_bundleIdentifier(std::move(bundleIdentifier)), m_bus(std::move(bus)), m_ownPid(::getpid())
{
}

RunningCopies::~RunningCopies()
{
    *m_alive = false;
    // Undoes the two subscriptions made in start(), and only when the connection is still up.
    if (m_bus.isConnected()) {
        m_bus.disconnect(QString(), DBusPath, DBusService, QStringLiteral("NameOwnerChanged"), this,
                         SLOT(onNameOwnerChanged(QDBusMessage)));
        m_bus.disconnect(QString(), QLatin1String(NoticePath), QLatin1String(NoticeInterface), QLatin1String(NoticeMember), this,
                         SLOT(onShowMainWindow(QDBusMessage)));
    }
}

QString RunningCopies::busName(const QString &bundleIdentifier, qint64 pid)
{
    // For example, the identifier "a.b" with pid 42 gives "a.b.instance42".
    return bundleIdentifier + QStringLiteral(".instance") + QString::number(pid);
}

std::optional<qint32> RunningCopies::processIdentifierFromName(const QString &bundleIdentifier, const QString &name)
{
    const QString prefix = bundleIdentifier + QStringLiteral(".instance");
    if (!name.startsWith(prefix))
        return std::nullopt;
    const QString digits = name.mid(prefix.size());
    // At most ten digits keeps the number near the qint32 range; toInt then rejects larger values
    // such as 9999999999.
    if (digits.isEmpty() || digits.size() > 10 || !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c.isDigit(); }))
        return std::nullopt;
    bool ok = false;
    const qint32 pid = digits.toInt(&ok);
    // Zero is refused, so "x.instance0" gives nothing, while a leading zero such as "042" still
    // parses as 42.
    return ok && pid > 0 ? std::optional(pid) : std::nullopt;
}

QString RunningCopies::executableOf(qint32 pid)
{
    // canonicalFilePath resolves the /proc link and returns an empty string when it cannot be
    // resolved.
    return QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath();
}

std::optional<RunningCopy> RunningCopies::copy(qint32 pid) const
{
    // A linear scan over the confirmed copies.
    for (const auto &c : m_copies)
        if (c.processIdentifier == pid)
            return c;
    return std::nullopt;
}

QCoro::Task<> RunningCopies::start()
{
    if (!m_bus.isConnected())
        co_return;
    // An empty sender keeps the connection from asking who owns the name (a blocking call);
    // the slots check the sender themselves.
    m_bus.connect(QString(), DBusPath, DBusService, QStringLiteral("NameOwnerChanged"), this,
                  SLOT(onNameOwnerChanged(QDBusMessage)));
    m_bus.connect(QString(), QLatin1String(NoticePath), QLatin1String(NoticeInterface), QLatin1String(NoticeMember), this,
                  SLOT(onShowMainWindow(QDBusMessage)));

    // Copied so the flag outlives this object while the coroutine is suspended.
    auto alive = m_alive;
    QDBusMessage request = busCall(QStringLiteral("RequestName"));
    request << busName(m_bundleIdentifier, m_ownPid) << uint(4) /* DBUS_NAME_FLAG_DO_NOT_QUEUE */;
    QDBusPendingReply<uint> claimed = co_await qCoro(m_bus.asyncCall(request, CallTimeout)).waitForFinished();
    // The object was destroyed while waiting, so nothing may touch its members; return at once.
    if (!*alive)
        co_return;
    // A refused claim is only logged, and listing the other copies goes on.
    if (claimed.isError())
        qCWarning(lcPlatform) << "could not claim the copy's bus name:" << claimed.error().message();

    QDBusPendingReply<QStringList> names = co_await qCoro(m_bus.asyncCall(busCall(QStringLiteral("ListNames")), CallTimeout)).waitForFinished();
    if (!*alive || names.isError())
        co_return;
    // Names are confirmed one after another with announce false, so no copiesChanged is emitted
    // for the first list, and start ends only when every name has been checked.
    for (const QString &name : names.value())
        if (processIdentifierFromName(m_bundleIdentifier, name))
            co_await confirm(name, false);
}

QCoro::Task<> RunningCopies::confirm(QString name, bool announce)
{
    const auto pid = processIdentifierFromName(m_bundleIdentifier, name);
    // Skips this copy, copies already known and names whose check is in flight, so a listed name
    // and a NameOwnerChanged for the same name are not both checked.
    if (!pid || *pid == m_ownPid || copy(*pid) || m_pending.contains(name))
        co_return;
    m_pending.insert(name);
    auto alive = m_alive;
    QDBusMessage request = busCall(QStringLiteral("GetConnectionUnixProcessID"));
    request << name;
    QDBusPendingReply<uint> owner = co_await qCoro(m_bus.asyncCall(request, CallTimeout)).waitForFinished();
    if (!*alive)
        co_return;
    // Cleared whatever the reply is, so that a later NameOwnerChanged can try the name again.
    m_pending.remove(name);
    // The name must belong to the process it names, and that process must still exist.
    if (owner.isError() || qint64(owner.value()) != *pid)
        co_return;
    const QString exe = executableOf(*pid);
    // Checked again because the list may have changed while this call was suspended.
    if (exe.isEmpty() || copy(*pid))
        co_return;
    m_copies.append({*pid, exe});
    if (announce)
        emit copiesChanged();
}

void RunningCopies::remove(qint32 pid)
{
    const auto before = m_copies.size();
    m_copies.removeIf([pid](const RunningCopy &c) { return c.processIdentifier == pid; });
    if (m_copies.size() != before)
        emit copiesChanged();
}

void RunningCopies::onNameOwnerChanged(const QDBusMessage &message)
{
    const auto args = message.arguments();
    // The match rule names no sender, so the sender is checked here. NameOwnerChanged carries the
    // name, the old owner and the new owner.
    if (message.service() != DBusService || args.size() != 3)
        return;
    const QString name = args.at(0).toString();
    const auto pid = processIdentifierFromName(m_bundleIdentifier, name);
    if (!pid || *pid == m_ownPid)
        return;
    // An empty new owner means the name was released, so that copy has quit; clearing m_pending
    // lets a later claim of the name be confirmed.
    if (args.at(2).toString().isEmpty()) {
        m_pending.remove(name);
        remove(*pid);
    } else {
        // Owned by this object's life through m_alive; the task ends on its own.
        confirm(name, true);
    }
}

void RunningCopies::onShowMainWindow(const QDBusMessage &message)
{
    const auto args = message.arguments();
    // The broadcast reaches every copy, and only the one whose pid equals the argument reacts.
    if (args.size() == 1 && args.at(0).toString() == QString::number(m_ownPid))
        emit showMainWindowRequested();
}

void RunningCopies::postShowMainWindow(qint32 pid)
{
    // Without a bus there is nobody to notify, so nothing is sent.
    if (!m_bus.isConnected())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(QLatin1String(NoticePath), QLatin1String(NoticeInterface), QLatin1String(NoticeMember));
    signal << QString::number(pid);
    // Fire-and-forget: no reply is expected, and delivery is not checked.
    m_bus.send(signal);
}

} // namespace pylora::platform
