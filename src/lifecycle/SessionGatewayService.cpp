#include "SessionGatewayService.h"

#include "GatewayStartupSupport.h"
#include "common/Async.h"
#include "common/Json.h"
#include "installer/MacUpdateError.h"
#include "installer/UpdateFiles.h"
#include "installer/UpdateProcess.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QSet>
#include <QtConcurrent>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pylora::lifecycle {

using installer::UpdateProcess;
using platform::GatewayServiceDefinition;
using platform::GatewayServiceError;
using platform::GatewayServiceStatus;

namespace {

using namespace std::chrono_literals;

const QString RecordName = QStringLiteral("gateway-service.json");
// The search path a systemd user manager gives its services.
constexpr auto LoginPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
constexpr auto PollInterval = 50ms;
constexpr auto KillWait = 2000ms;

struct SpawnResult {
    pid_t pid = -1;
    int error = 0;
};

// Starts `program` as the grandchild of this process, in a session of its own, so that it is
// never our child: the intermediate child spawns it and exits at once. Everything the child
// touches is prepared before fork, because the app has other threads.
SpawnResult spawnDetached(const QByteArray &program, const QList<QByteArray> &environment)
{
    QList<QByteArray> environmentStore = environment;
    std::vector<char *> envp;
    for (QByteArray &entry : environmentStore)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    QByteArray programStore = program;
    char *argv[] = {programStore.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, "/");
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t allSignals;
    sigset_t noSignals;
    sigfillset(&allSignals);
    sigemptyset(&noSignals);
    posix_spawnattr_setsigdefault(&attributes, &allSignals);
    posix_spawnattr_setsigmask(&attributes, &noSignals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    SpawnResult result;
    int channel[2];
    if (pipe2(channel, O_CLOEXEC) != 0) {
        result.error = errno;
    } else {
        const pid_t child = fork();
        if (child == 0) {
            SpawnResult spawned;
            spawned.error = posix_spawn(&spawned.pid, argv[0], &actions, &attributes, argv, envp.data());
            ssize_t ignored = write(channel[1], &spawned, sizeof spawned);
            (void)ignored;
            _exit(0);
        }
        close(channel[1]);
        if (child < 0) {
            result.error = errno;
        } else {
            SpawnResult spawned;
            ssize_t count;
            do
                count = read(channel[0], &spawned, sizeof spawned);
            while (count < 0 && errno == EINTR);
            result = count == ssize_t(sizeof spawned) ? spawned : SpawnResult{-1, EIO};
            while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        close(channel[0]);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return result;
}

QString userName()
{
    if (const passwd *entry = getpwuid(geteuid()); entry && entry->pw_name)
        return QString::fromLocal8Bit(entry->pw_name);
    return qEnvironmentVariable("USER");
}

QString homeFolder()
{
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty())
        return home;
    if (const passwd *entry = getpwuid(geteuid()); entry && entry->pw_dir)
        return QString::fromLocal8Bit(entry->pw_dir);
    return QStringLiteral("/");
}

// Still the very process recorded: same pid and start time, in this boot. A process that has
// ended but is not reaped yet can no longer be described, so it counts as gone.
bool stillRuns(const UpdateProcess &process)
{
    if (process.recordedBoot() == system::RecordedBoot::Earlier)
        return false;
    const auto current = UpdateProcess::inspect(process.pid);
    return current && current->isSameProcess(process);
}

// The app's own group and session are never signalled, whatever a record says: a record
// naming them is not a launcher's.
bool isOwnGroup(pid_t group)
{
    return group == getpgrp() || group == getsid(0);
}

QList<UpdateProcess> stillRunning(const QList<UpdateProcess> &processes)
{
    QList<UpdateProcess> running;
    for (const UpdateProcess &process : processes) {
        if (stillRuns(process))
            running.append(process);
    }
    return running;
}

// Signals every process of the snapshot that still is the process it was.
void signalAll(const QList<UpdateProcess> &processes, int signal)
{
    for (const UpdateProcess &process : stillRunning(processes)) {
        if (process.pid > 1 && process.pid != getpid())
            kill(process.pid, signal);
    }
}

QCoro::Task<bool> waitUntilGone(QList<UpdateProcess> processes, std::chrono::milliseconds limit)
{
    const Deadline deadline = Deadline::after(limit);
    while (!stillRunning(processes).isEmpty()) {
        if (deadline.hasPassed())
            co_return false;
        co_await sleepFor(PollInterval);
    }
    co_return true;
}

// Whether the launcher's group (it runs in a session of its own, so its pid is the group's
// number) still has a live member, by the shared rule: members that ended but wait for a reaping
// that may never come (an init that does not reap) do not count, and a group whose number now
// belongs to a process with another start time than the launcher's is a stranger's.
bool groupRuns(const UpdateProcess &root)
{
    return root.pid > 1 && UpdateProcess::recordedGroupIsRunning(root.pid, {root});
}

QCoro::Task<bool> waitUntilGroupEnds(UpdateProcess root, std::chrono::milliseconds limit)
{
    const Deadline deadline = Deadline::after(limit);
    while (groupRuns(root)) {
        if (deadline.hasPassed())
            co_return false;
        co_await sleepFor(PollInterval);
    }
    co_return true;
}

// Ends what is left of the launcher's group once its tree is gone: children that the Gateway,
// the group's leader, left behind when it died, or members that joined after the snapshot. The
// launcher refuses to start beside them. While any of them lives, the kernel gives the group's
// number to no new process, so signalling the group reaches only them; but that holds only
// within the boot and pid namespace of the record. So the group is signalled only when the
// launcher was just seen leading it (`seen`) or the record is of this boot: a leaderless group
// under the number of a bootless record may be anyone's, and it is left alone (and still holds).
QCoro::Task<bool> endGroup(UpdateProcess root, std::chrono::milliseconds grace, bool seen)
{
    const bool ours = (seen || root.recordedBoot() == system::RecordedBoot::This) && !isOwnGroup(root.pid);
    for (const int signal : {SIGTERM, SIGKILL}) {
        if (!groupRuns(root))
            co_return true;
        if (!ours)
            co_return false;
        kill(-root.pid, signal);
        if (co_await waitUntilGroupEnds(root, signal == SIGTERM ? grace : KillWait))
            co_return true;
    }
    co_return false;
}

// The group is signalled as a whole too (catching members started after the snapshot), but
// only while one of our members still leads or belongs to it, so a reused number is never hit.
void signalGroup(const UpdateProcess &root, const QList<UpdateProcess> &members, int signal)
{
    if (isOwnGroup(root.pid))
        return;
    for (const UpdateProcess &member : stillRunning(members)) {
        if (member.group == root.pid) {
            kill(-root.pid, signal);
            return;
        }
    }
}

// The launcher and everything that descends from it or shares its group, from one snapshot;
// empty when the launcher itself is gone. Nothing at all when the tree holds the app itself: a
// launcher runs detached from the app, so such a record names the app or one of its forebears.
std::optional<QList<UpdateProcess>> treeOf(const UpdateProcess &root)
{
    if (!stillRuns(root))
        return QList<UpdateProcess>();
    QList<UpdateProcess> members;
    try {
        for (const UpdateProcess &process : UpdateProcess::owned(root)) {
            if (process.pid == getpid())
                return std::nullopt;
            members.append(process);
        }
    } catch (const installer::MacUpdateError &error) {
        qCWarning(lcLifecycle) << "process tree of the session service unavailable:" << error.description();
        if (stillRuns(root))
            members.append(root);
    }
    return members;
}

// Stops a launcher's process tree: SIGTERM to all, then SIGKILL to what is left after the
// grace. Members found later (children started while stopping) join the kill. Then its group.
QCoro::Task<bool> stopTree(UpdateProcess root, std::chrono::milliseconds grace)
{
    // A record of an earlier boot, or one naming the app itself, names no launcher to stop.
    if (root.recordedBoot() == system::RecordedBoot::Earlier || root.pid == getpid() || isOwnGroup(root.pid))
        co_return true;
    const auto tree = treeOf(root);
    if (!tree)
        co_return true;
    QList<UpdateProcess> members = *tree;
    if (members.isEmpty())
        co_return co_await endGroup(root, grace, false);
    signalGroup(root, members, SIGTERM);
    signalAll(members, SIGTERM);
    if (co_await waitUntilGone(members, grace))
        co_return co_await endGroup(root, grace, true);
    QSet<qint32> known;
    for (const UpdateProcess &member : members)
        known.insert(member.pid);
    for (const UpdateProcess &member : treeOf(root).value_or(QList<UpdateProcess>())) {
        if (!known.contains(member.pid))
            members.append(member);
    }
    signalGroup(root, members, SIGKILL);
    signalAll(members, SIGKILL);
    if (!co_await waitUntilGone(members, KillWait))
        co_return false;
    co_return co_await endGroup(root, grace, true);
}

} // namespace

struct SessionGatewayService::Registration {
    QString label;
    QString launcher;
    UpdateProcess process; // pid 0: no launcher was started, or it had ended at once
};

SessionGatewayService::SessionGatewayService(platform::GatewayServiceConfiguration configuration)
    : m_configuration(std::move(configuration))
{
}

QString SessionGatewayService::recordPath() const
{
    return m_configuration.supportFolder + QLatin1Char('/') + RecordName;
}

QStringList SessionGatewayService::launcherEnvironment(const QString &dataHome)
{
    QString language = qEnvironmentVariable("LANG");
    if (language.isEmpty())
        language = QStringLiteral("C.UTF-8");
    return {
        QStringLiteral("HOME=") + homeFolder(),
        QStringLiteral("USER=") + userName(),
        QStringLiteral("LANG=") + language,
        QStringLiteral("PATH=") + QLatin1String(LoginPath),
        QStringLiteral("XDG_DATA_HOME=") + dataHome,
    };
}

std::optional<SessionGatewayService::Registration> SessionGatewayService::readRegistration() const
{
    try {
        return json::decodeRecord(installer::UpdateFiles::readRecord(recordPath()), [](const json::ObjectReader &reader) {
            Registration registration;
            registration.label = reader.string(QStringLiteral("label"));
            registration.launcher = reader.string(QStringLiteral("launcher"));
            registration.process.pid = qint32(reader.integer(QStringLiteral("pid")));
            registration.process.started = quint64(reader.integer(QStringLiteral("started")));
            registration.process.microseconds = quint64(reader.integer(QStringLiteral("microseconds")));
            registration.process.boot = reader.optionalString(QStringLiteral("boot")).value_or(QString());
            return registration;
        });
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

GatewayServiceStatus SessionGatewayService::readStatus() const
{
    if (!GatewayServiceDefinition::read(m_configuration.bundlePath, m_configuration.label))
        return GatewayServiceStatus::NotFound;
    const auto registration = readRegistration();
    if (!registration)
        return GatewayServiceStatus::NotRegistered;
    if (!platform::isExecutableFile(registration->launcher))
        return GatewayServiceStatus::NotFound;
    return GatewayServiceStatus::Enabled;
}

QCoro::Task<GatewayServiceStatus> SessionGatewayService::status()
{
    m_lastStatus = readStatus();
    co_return m_lastStatus;
}

QCoro::Task<> SessionGatewayService::registerService()
{
    const auto definition = GatewayServiceDefinition::readForRegistration(m_configuration.bundlePath, m_configuration.label);
    const QString launcher = definition.launcherPath(m_configuration.bundlePath);

    if (const auto existing = readRegistration()) {
        const bool running = existing->process.pid > 1 && stillRuns(existing->process);
        if (running && existing->launcher == launcher) {
            m_lastStatus = GatewayServiceStatus::Enabled;
            co_return;
        }
        if (running && !co_await stopTree(existing->process, m_terminationGrace))
            throw GatewayServiceError(QStringLiteral("无法停止之前的后台服务进程，请稍后重试。"));
    }

    Registration registration{m_configuration.label, launcher, {}};
    if (definition.runAtLoad) {
        QList<QByteArray> environment;
        for (const QString &entry : launcherEnvironment(m_configuration.dataHome))
            environment.append(entry.toUtf8());
        const SpawnResult spawned = co_await awaitFuture(QtConcurrent::run(spawnDetached, QFile::encodeName(launcher), environment));
        if (spawned.error != 0 || spawned.pid <= 0)
            throw GatewayServiceError(QStringLiteral("无法启动后台服务：") + QString::fromLocal8Bit(strerror(spawned.error ? spawned.error : EIO)));
        // A launcher that has already ended leaves no start time; the record then names no process.
        if (const auto process = UpdateProcess::inspect(spawned.pid))
            registration.process = *process;
    }

    QJsonObject record{
        {QStringLiteral("label"), registration.label},
        {QStringLiteral("launcher"), registration.launcher},
        {QStringLiteral("pid"), registration.process.pid},
        {QStringLiteral("started"), qint64(registration.process.started)},
        {QStringLiteral("microseconds"), qint64(registration.process.microseconds)},
    };
    if (!registration.process.boot.isEmpty())
        record.insert(QStringLiteral("boot"), registration.process.boot);
    std::exception_ptr writeError;
    try {
        installer::UpdateFiles::writeRecord(recordPath(), json::serialize(record));
    } catch (...) {
        writeError = std::current_exception();
    }
    if (writeError) {
        // Without its record the launcher could never be stopped again.
        if (registration.process.pid > 1)
            co_await stopTree(registration.process, m_terminationGrace);
        std::rethrow_exception(writeError);
    }
    qCInfo(lcLifecycle) << "session service registered, launcher pid" << registration.process.pid;
    m_lastStatus = GatewayServiceStatus::Enabled;
}

QCoro::Task<> SessionGatewayService::unregisterService()
{
    const auto registration = readRegistration();
    if (registration && registration->process.pid > 1) {
        if (!co_await stopTree(registration->process, m_terminationGrace))
            throw GatewayServiceError(QStringLiteral("无法停止后台服务进程，请稍后重试。"));
    }
    try {
        installer::UpdateFiles::removeTree(recordPath());
    } catch (const Error &error) {
        throw GatewayServiceError(error.description());
    }
    m_lastStatus = readStatus();
}

} // namespace pylora::lifecycle
