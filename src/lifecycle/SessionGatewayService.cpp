#include "SessionGatewayService.h"

#include "Platform.h"
#include "ProcessTable.h"
#include "common/Async.h"
#include "common/Json.h"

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

namespace pylora::platform {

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

bool isExecutableFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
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

// Signals every process of the snapshot that still is the process it was.
void signalAll(const QList<ProcessEntry> &processes, int signal)
{
    for (const ProcessEntry &process : processes) {
        if (process.pid > 1 && process.pid != getpid() && ProcessTable::isRunning(process.pid, process.startTicks))
            kill(process.pid, signal);
    }
}

QList<ProcessEntry> stillRunning(const QList<ProcessEntry> &processes)
{
    QList<ProcessEntry> running;
    for (const ProcessEntry &process : processes) {
        if (ProcessTable::isRunning(process.pid, process.startTicks))
            running.append(process);
    }
    return running;
}

QCoro::Task<bool> waitUntilGone(QList<ProcessEntry> processes, std::chrono::milliseconds limit)
{
    const Deadline deadline = Deadline::after(limit);
    while (!stillRunning(processes).isEmpty()) {
        if (deadline.hasPassed())
            co_return false;
        co_await sleepFor(PollInterval);
    }
    co_return true;
}

// The group is signalled as a whole too (catching members started after the snapshot), but
// only while one of our members still leads or belongs to it, so a reused number is never hit.
void signalGroup(pid_t root, const QList<ProcessEntry> &members, int signal)
{
    for (const ProcessEntry &member : stillRunning(members)) {
        if (member.group == root) {
            kill(-root, signal);
            return;
        }
    }
}

QList<ProcessEntry> treeOf(pid_t root, quint64 startTicks)
{
    if (!ProcessTable::isRunning(root, startTicks))
        return {};
    QList<ProcessEntry> members;
    for (const ProcessEntry &entry : ProcessTable::tree(root, ProcessTable::all())) {
        if (entry.pid != getpid() && !entry.isZombie())
            members.append(entry);
    }
    return members;
}

// Stops a launcher's process tree: SIGTERM to all, then SIGKILL to what is left after the
// grace. Members found later (children started while stopping) join the kill.
QCoro::Task<bool> stopTree(pid_t root, quint64 startTicks, std::chrono::milliseconds grace)
{
    QList<ProcessEntry> members = treeOf(root, startTicks);
    if (members.isEmpty())
        co_return true;
    signalGroup(root, members, SIGTERM);
    signalAll(members, SIGTERM);
    if (co_await waitUntilGone(members, grace))
        co_return true;
    QSet<pid_t> known;
    for (const ProcessEntry &member : members)
        known.insert(member.pid);
    for (const ProcessEntry &member : treeOf(root, startTicks)) {
        if (!known.contains(member.pid))
            members.append(member);
    }
    signalGroup(root, members, SIGKILL);
    signalAll(members, SIGKILL);
    co_return co_await waitUntilGone(members, KillWait);
}

} // namespace

SessionGatewayService::SessionGatewayService(GatewayServiceConfiguration configuration, RecordFileAccess files)
    : m_configuration(std::move(configuration)), m_files(std::move(files))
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
        return json::decodeRecord(m_files.read(recordPath()), [](const json::ObjectReader &reader) {
            Registration registration;
            registration.label = reader.string(QStringLiteral("label"));
            registration.launcher = reader.string(QStringLiteral("launcher"));
            registration.pid = pid_t(reader.integer(QStringLiteral("pid")));
            registration.startTicks = quint64(reader.integer(QStringLiteral("startTicks")));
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
    if (!isExecutableFile(registration->launcher))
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
    const auto definition = GatewayServiceDefinition::read(m_configuration.bundlePath, m_configuration.label);
    if (!definition)
        throw GatewayServiceError(QStringLiteral("App 中的后台服务定义缺失或无效，请重新构建或安装 Pylora。"));
    const QString launcher = definition->launcherPath(m_configuration.bundlePath);
    if (!isExecutableFile(launcher))
        throw GatewayServiceError(QStringLiteral("App 中的 PyloraGatewayLauncher 缺失或不可执行，请重新构建或安装 Pylora。"));

    if (const auto existing = readRegistration()) {
        const bool running = existing->pid > 1 && ProcessTable::isRunning(existing->pid, existing->startTicks);
        if (running && existing->launcher == launcher) {
            m_lastStatus = GatewayServiceStatus::Enabled;
            co_return;
        }
        if (running && !co_await stopTree(existing->pid, existing->startTicks, m_terminationGrace))
            throw GatewayServiceError(QStringLiteral("无法停止之前的后台服务进程，请稍后重试。"));
    }

    Registration registration{m_configuration.label, launcher, 0, 0};
    if (definition->runAtLoad) {
        QList<QByteArray> environment;
        for (const QString &entry : launcherEnvironment(m_configuration.dataHome))
            environment.append(entry.toUtf8());
        const SpawnResult spawned = co_await awaitFuture(QtConcurrent::run(spawnDetached, QFile::encodeName(launcher), environment));
        if (spawned.error != 0 || spawned.pid <= 0)
            throw GatewayServiceError(QStringLiteral("无法启动后台服务：") + QString::fromLocal8Bit(strerror(spawned.error ? spawned.error : EIO)));
        registration.pid = spawned.pid;
        // A launcher that has already ended leaves no start time; the record then names no process.
        if (const auto entry = ProcessTable::inspect(spawned.pid))
            registration.startTicks = entry->startTicks;
        else
            registration.pid = 0;
    }

    const QJsonObject record{
        {QStringLiteral("label"), registration.label},
        {QStringLiteral("launcher"), registration.launcher},
        {QStringLiteral("pid"), qint64(registration.pid)},
        {QStringLiteral("startTicks"), qint64(registration.startTicks)},
    };
    std::exception_ptr writeError;
    try {
        m_files.write(recordPath(), json::serialize(record));
    } catch (...) {
        writeError = std::current_exception();
    }
    if (writeError) {
        // Without its record the launcher could never be stopped again.
        if (registration.pid > 1)
            co_await stopTree(registration.pid, registration.startTicks, m_terminationGrace);
        std::rethrow_exception(writeError);
    }
    qCInfo(lcPlatform) << "session service registered, launcher pid" << registration.pid;
    m_lastStatus = GatewayServiceStatus::Enabled;
}

QCoro::Task<> SessionGatewayService::unregisterService()
{
    const auto registration = readRegistration();
    if (registration && registration->pid > 1) {
        if (!co_await stopTree(registration->pid, registration->startTicks, m_terminationGrace))
            throw GatewayServiceError(QStringLiteral("无法停止后台服务进程，请稍后重试。"));
    }
    try {
        m_files.remove(recordPath());
    } catch (const Error &error) {
        throw GatewayServiceError(error.description());
    }
    m_lastStatus = readStatus();
}

} // namespace pylora::platform
