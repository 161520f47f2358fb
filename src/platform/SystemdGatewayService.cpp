/*
 * Registers a background gateway as a systemd user unit and reports its state over the session
 * bus. registerService reads the definition and writes the unit file through a temporary file and
 * a rename, then enables, reloads and, if asked, starts the unit. unregisterService stops the unit
 * and waits for its job to end, then disables it, deletes the file and reloads. status combines
 * GetUnitFileState with the launcher line kept in the unit file and whether that launcher is
 * executable, and each outcome is cached in m_lastStatus.
 */
#include "SystemdGatewayService.h"

#include "Platform.h"
#include "SystemdManagerProxy.h"
#include "common/Async.h"
#include "common/PrivateFiles.h"

#include <QCoroDBus>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>

namespace pylora::platform {

namespace {

using namespace std::chrono_literals;

const QString Service = QStringLiteral("org.freedesktop.systemd1");
const QString ManagerPath = QStringLiteral("/org/freedesktop/systemd1");
const QString ManagerInterface = QStringLiteral("org.freedesktop.systemd1.Manager");
const QString LauncherKey = QStringLiteral("X-PyloraLauncher=");
// Applies to every manager call made through callWith; the availability probe uses its own two
// seconds.
constexpr int CallTimeoutMs = 10000;

// What GetUnitFileState tells, as far as registration cares.
enum class UnitFileState { Enabled, Bad, Other };

UnitFileState unitFileState(const QString &wire)
{
    // States that mean the unit is wired in, whether enabled, linked or an alias, at runtime or
    // not. Any other state, such as "disabled" or "static", counts as not registered.
    static const QStringList enabledStates{QStringLiteral("enabled"), QStringLiteral("enabled-runtime"), QStringLiteral("linked"),
                                           QStringLiteral("linked-runtime"), QStringLiteral("alias")};
    if (enabledStates.contains(wire))
        return UnitFileState::Enabled;
    return wire == QLatin1String("bad") ? UnitFileState::Bad : UnitFileState::Other;
}

// Errors that mean the unit is not there, which unregistering treats as done.
bool isMissingUnitError(const QDBusMessage &reply)
{
    const QString name = reply.errorName();
    return name == QLatin1String("org.freedesktop.systemd1.NoSuchUnit") || name == QLatin1String("org.freedesktop.DBus.Error.FileNotFound")
        || name == QLatin1String("org.freedesktop.systemd1.LoadFailed");
}

void checkCarriable(const QString &value)
{
    for (const QChar c : value) {
        // Control characters (below 0x20, and DEL) cannot be carried within one line of a unit
        // file, so the value is refused with an error the user sees.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            throw GatewayServiceError(QStringLiteral("App 的安装路径含有控制字符，无法注册后台服务。"));
    }
}

// One quoted word of a unit file: backslash and quote escaped, "%" doubled (specifiers) and,
// in command lines, "$" doubled (variable expansion).
QString quoted(const QString &value, bool commandLine)
{
    checkCarriable(value);
    QString text = value;
    // Backslashes are doubled first so the backslash added for a quote is not doubled again. For
    // example, a"b% becomes "a\"b%%".
    text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    text.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    text.replace(QLatin1Char('%'), QStringLiteral("%%"));
    if (commandLine)
        text.replace(QLatin1Char('$'), QStringLiteral("$$"));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Puts the unit at `path` with a rename in its folder, which replaces whatever entry is there,
// a link included: the link's target is never written, and the status, which refuses a link,
// then reads the unit registered. A new unit gets a new file's mode (the umask's), a unit that
// was a regular file keeps its own; systemd reads it as the user either way.
void replaceUnitFile(const QString &path, const QByteArray &bytes)
{
    const QFileInfo info(path);
    const QByteArray target = QFile::encodeName(path);
    // A hidden name with a random suffix in the same folder, so the rename stays within one file
    // system; O_EXCL below refuses the name if it already exists.
    const QByteArray temporary =
        QFile::encodeName(info.path() + QStringLiteral("/.") + info.fileName() + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::Id128));
    // Once the temporary exists, every failure unlinks it before throwing.
    auto fail = [&](int code) {
        ::unlink(temporary.constData());
        throw GatewayServiceError(QStringLiteral("无法写入后台服务单元：") + PosixError(code).description());
    };
    // 0666 is reduced by the umask for a new unit, and O_NOFOLLOW with O_EXCL refuses a link or an
    // existing file at the temporary name.
    const UniqueFd fd(::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd)
        throw GatewayServiceError(QStringLiteral("无法写入后台服务单元：") + PosixError(errno).description());
    struct stat existing {};
    // Only a regular file's permission bits are carried over; a link or a missing target leaves
    // the umask's mode.
    if (::lstat(target.constData(), &existing) == 0 && S_ISREG(existing.st_mode) && ::fchmod(fd.get(), existing.st_mode & 07777) != 0)
        fail(errno);
    for (qsizetype written = 0; written < bytes.size();) {
        const ssize_t count = ::write(fd.get(), bytes.constData() + written, size_t(bytes.size() - written));
        // A write interrupted by a signal before it wrote anything is retried.
        if (count < 0 && errno == EINTR)
            continue;
        // A write of zero bytes would loop forever, so it is reported as EIO.
        if (count <= 0)
            fail(count < 0 ? errno : EIO);
        written += count;
    }
    // The data is flushed before the rename, so the unit's name never points at contents that have
    // not been written yet.
    if (::fsync(fd.get()) != 0 || ::rename(temporary.constData(), target.constData()) != 0)
        fail(errno);
}

void throwFailure(const QDBusMessage &reply)
{
    qCWarning(lcPlatform) << "systemd call failed:" << reply.errorName() << reply.errorMessage();
    // The user sees systemd's message after a fixed prefix, while the error name is only logged.
    throw GatewayServiceError(QStringLiteral("后台服务操作失败：") + reply.errorMessage());
}

} // namespace

// Collects the paths of finished jobs from the moment it is connected, so that a job that
// ends before its stop reply has been read is not missed. A subscribed client hears every
// unit's jobs, often several in one go: the waiter is woken once, however many arrive.
class SystemdGatewayService::JobWatcher : public QObject {
    Q_OBJECT
public:
    // Whether `job` was removed before `wait` ran out.
    QCoro::Task<bool> waitForRemoval(QString job, std::chrono::milliseconds wait)
    {
        // A job whose JobRemoved arrived before this call is already recorded, so the call returns
        // at once.
        if (!m_removed.contains(job)) {
            detail::Wake wake{Cancellation()};
            QTimer limit;
            limit.setSingleShot(true);
            // Either the time limit or the matching JobRemoved wakes the waiter; the removals of
            // other jobs are ignored.
            connect(&limit, &QTimer::timeout, &wake, [&wake] { wake.fire(); });
            // Both connections use wake as their context, so they end when wake goes out of scope
            // and the captured references are never used after that.
            connect(this, &JobWatcher::removed, &wake, [&wake, &job](const QString &path) {
                if (path == job)
                    wake.fire();
            });
            limit.start(wait);
            co_await wake.suspended();
        }
        // Checked again after waking, because a timeout and a removal differ only in whether the
        // path was recorded.
        co_return m_removed.contains(job);
    }
public:
    void jobRemoved(uint, const QDBusObjectPath &job, const QString &, const QString &)
    {
        // Every job is recorded, unrelated units included, for the watcher's whole life, so a
        // later wait still finds a job that ended earlier.
        m_removed.insert(job.path());
        emit removed(job.path());
    }
Q_SIGNALS:
    void removed(const QString &job);

private:
    QSet<QString> m_removed;
};

SystemdGatewayService::SystemdGatewayService(GatewayServiceConfiguration configuration, QDBusConnection bus, QString unitFolder)
    : m_configuration(std::move(configuration)), m_bus(std::move(bus)), m_unitFolder(std::move(unitFolder))
{
}

SystemdGatewayService::~SystemdGatewayService() = default;

QString SystemdGatewayService::defaultUnitFolder()
{
    // XDG_CONFIG_HOME counts only when it is absolute; when it is unset, the result is
    // <home>/.config/systemd/user.
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/systemd/user");
}

QByteArray SystemdGatewayService::unitFileText(const GatewayServiceDefinition &definition, const QString &launcher, const QString &dataHome)
{
    // The label goes into Description unquoted, so only its control characters are checked.
    checkCarriable(definition.label);
    QString text;
    text += QStringLiteral("# Written by Pylora when it registers its Gateway; rewritten on every registration.\n");
    text += QStringLiteral("[Unit]\nDescription=Pylora Gateway (") + definition.label + QStringLiteral(")\n");
    text += QStringLiteral("StartLimitIntervalSec=60\nStartLimitBurst=5\n");
    // The launcher is stored unquoted under its own key so that unitLauncher can read it back by
    // prefix. systemd does not act on keys that start with X-.
    text += LauncherKey + launcher + QLatin1Char('\n');
    text += QStringLiteral("\n[Service]\nType=simple\n");
    // The $ sign is doubled only in ExecStart, where variables would be expanded; Environment
    // takes the whole assignment as one quoted word.
    text += QStringLiteral("ExecStart=") + quoted(launcher, true) + QLatin1Char('\n');
    text += QStringLiteral("Environment=") + quoted(QStringLiteral("XDG_DATA_HOME=") + dataHome, false) + QLatin1Char('\n');
    // With keepAlive, a failed service restarts two seconds later, and the start limit above
    // refuses more than five starts within sixty seconds.
    text += definition.keepAlive ? QStringLiteral("Restart=on-failure\nRestartSec=2\n") : QStringLiteral("Restart=no\n");
    text += QStringLiteral("KillMode=control-group\nTimeoutStopSec=5\n");
    // Only a runAtLoad definition gets an [Install] section tying the unit to default.target.
    if (definition.runAtLoad)
        text += QStringLiteral("\n[Install]\nWantedBy=default.target\n");
    return text.toUtf8();
}

QCoro::Task<bool> SystemdGatewayService::isAvailable(QDBusConnection bus)
{
    // Without a bus connection there is no systemd manager to reach.
    if (!bus.isConnected())
        co_return false;
    QDBusMessage hasOwner = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                           QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    hasOwner << Service;
    const QDBusPendingCall ownerCall = bus.asyncCall(hasOwner, 2000);
    const QDBusMessage owned = co_await ownerCall;
    // The systemd service name must have an owner, and below the manager must answer a property
    // read; each check waits at most two seconds.
    if (owned.type() != QDBusMessage::ReplyMessage || owned.arguments().value(0).toBool() != true)
        co_return false;
    QDBusMessage version = QDBusMessage::createMethodCall(Service, ManagerPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    version << ManagerInterface << QStringLiteral("Version");
    const QDBusPendingCall versionCall = bus.asyncCall(version, 2000);
    const QDBusMessage answer = co_await versionCall;
    // Any reply counts, and the version's value is not inspected.
    co_return answer.type() == QDBusMessage::ReplyMessage;
}

QCoro::Task<QDBusMessage> SystemdGatewayService::callWith(const char *method, QList<QVariant> arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(Service, ManagerPath, ManagerInterface, QString::fromLatin1(method));
    message.setArguments(arguments);
    // Kept in the frame: the awaiter refers to the pending call while suspended.
    const QDBusPendingCall pending = m_bus.asyncCall(message, CallTimeoutMs);
    co_return co_await pending;
}

std::optional<QString> SystemdGatewayService::unitLauncher() const
{
    // By the private-file rule: a FIFO or device in the unit's place cannot hold the main
    // thread, and a link is not our unit.
    QByteArray text;
    try {
        // An Error thrown by opening or reading, or a false result from readAll, both give
        // nullopt; at most 64 KiB are read.
        const UniqueFd fd = PrivateFiles::openRegular(unitPath(), O_RDONLY | O_NOFOLLOW);
        if (!PrivateFiles::readAll(fd.get(), 64 * 1024, text))
            return std::nullopt;
    } catch (const Error &error) {
        qCWarning(lcPlatform).noquote() << "systemd unit unreadable:" << error.description();
        return std::nullopt;
    }
    const QList<QByteArray> lines = text.split('\n');
    for (const QByteArray &line : lines) {
        const QString text = QString::fromUtf8(line);
        // The first line that starts with the key wins, and the rest of that line is the launcher
        // exactly as unitFileText wrote it.
        if (text.startsWith(LauncherKey))
            return text.mid(LauncherKey.size());
    }
    return std::nullopt;
}

QCoro::Task<GatewayServiceStatus> SystemdGatewayService::status()
{
    // Without a readable definition in the bundle there is nothing to register, so the result is
    // NotFound and systemd is not asked.
    if (!GatewayServiceDefinition::read(m_configuration.bundlePath, m_configuration.label)) {
        m_lastStatus = GatewayServiceStatus::NotFound;
        co_return m_lastStatus;
    }
    const QDBusMessage reply = co_await call("GetUnitFileState", unitName());
    if (reply.type() == QDBusMessage::ErrorMessage) {
        // A missing unit means not registered, while any other error keeps the previous status and
        // is only logged.
        if (isMissingUnitError(reply))
            m_lastStatus = GatewayServiceStatus::NotRegistered;
        else
            qCWarning(lcPlatform) << "systemd unit state unavailable:" << reply.errorName();
        co_return m_lastStatus;
    }
    switch (unitFileState(reply.arguments().value(0).toString())) {
    case UnitFileState::Bad:
        // A unit file that systemd marks bad is reported the same way as a missing service.
        m_lastStatus = GatewayServiceStatus::NotFound;
        break;
    case UnitFileState::Other:
        m_lastStatus = GatewayServiceStatus::NotRegistered;
        break;
    case UnitFileState::Enabled: {
        const auto launcher = unitLauncher();
        // Enabled only when the unit names a launcher that is still an executable file; a bundle
        // moved since registering leaves a stale path and reports NotFound.
        m_lastStatus = launcher && isExecutableFile(*launcher) ? GatewayServiceStatus::Enabled : GatewayServiceStatus::NotFound;
        break;
    }
    }
    co_return m_lastStatus;
}

QCoro::Task<> SystemdGatewayService::registerService()
{
    const auto definition = GatewayServiceDefinition::readForRegistration(m_configuration.bundlePath, m_configuration.label);
    const QString launcher = definition.launcherPath(m_configuration.bundlePath);
    const QByteArray unit = unitFileText(definition, launcher, m_configuration.dataHome);

    // Creates the unit folder and its parents; if that fails, the failure shows up as the write
    // error below.
    QDir().mkpath(m_unitFolder);
    replaceUnitFile(unitPath(), unit);

    // The arguments are the unit list, runtime false (persistent links) and force true (replacing
    // existing links).
    QDBusMessage reply = co_await call("EnableUnitFiles", QStringList(unitName()), false, true);
    if (reply.type() == QDBusMessage::ErrorMessage)
        throwFailure(reply);
    // Reload makes the manager read the file just written before any start.
    reply = co_await call("Reload");
    if (reply.type() == QDBusMessage::ErrorMessage)
        throwFailure(reply);
    if (definition.runAtLoad) {
        // A registration asked for now is not held back by earlier failures' start limit.
        co_await call("ResetFailedUnit", unitName());
        // The reply to ResetFailedUnit is not checked. "replace" lets this start replace a
        // conflicting job already queued for the unit.
        reply = co_await call("StartUnit", unitName(), QString::fromLatin1("replace"));
        if (reply.type() == QDBusMessage::ErrorMessage)
            throwFailure(reply);
    }
    // Set only after every call has succeeded; a throw above leaves the previous status in place.
    m_lastStatus = GatewayServiceStatus::Enabled;
}

QCoro::Task<> SystemdGatewayService::unregisterService()
{
    // No sender: naming systemd would make the connection look up its owner synchronously. A
    // forged end of the job only lets unregistering go on before the stop is over.
    JobWatcher watcher;
    SystemdManagerProxy manager(QString(), ManagerPath, m_bus);
    QObject::connect(&manager, &SystemdManagerProxy::JobRemoved, &watcher, &JobWatcher::jobRemoved);
    // Subscribing makes systemd send JobRemoved to this connection, and it comes before StopUnit
    // so that an early end of the job is already collected.
    co_await call("Subscribe");

    QDBusMessage reply = co_await call("StopUnit", unitName(), QString::fromLatin1("replace"));
    // A missing unit has nothing to stop, so unregistering goes straight on to disabling.
    if (reply.type() == QDBusMessage::ErrorMessage && !isMissingUnitError(reply))
        throwFailure(reply);
    if (reply.type() == QDBusMessage::ReplyMessage) {
        // StopUnit replies with the job's object path, which JobRemoved later reports.
        const QString job = qvariant_cast<QDBusObjectPath>(reply.arguments().value(0)).path();
        // If the job has not ended within m_stopWait, unregistering stops here, leaving the unit
        // enabled and its file in place.
        if (!co_await watcher.waitForRemoval(job, m_stopWait))
            throw GatewayServiceError(QStringLiteral("无法停止后台服务进程，请稍后重试。"));
    }
    co_await call("Unsubscribe");

    // runtime false removes the persistent links made by EnableUnitFiles.
    reply = co_await call("DisableUnitFiles", QStringList(unitName()), false);
    if (reply.type() == QDBusMessage::ErrorMessage && !isMissingUnitError(reply))
        throwFailure(reply);
    // A file that is already gone is not an error, but one that exists and cannot be deleted is.
    if (QFileInfo::exists(unitPath()) && !QFile::remove(unitPath()))
        throw GatewayServiceError(QStringLiteral("无法删除后台服务单元。"));
    reply = co_await call("Reload");
    if (reply.type() == QDBusMessage::ErrorMessage)
        throwFailure(reply);
    // Once unregistered, the service reads as NotRegistered if the bundle still holds its
    // definition, and as NotFound if not.
    m_lastStatus = GatewayServiceDefinition::read(m_configuration.bundlePath, m_configuration.label) ? GatewayServiceStatus::NotRegistered
                                                                                                      : GatewayServiceStatus::NotFound;
}

} // namespace pylora::platform

#include "SystemdGatewayService.moc"
