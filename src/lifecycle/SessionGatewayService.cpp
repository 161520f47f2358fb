#include "SessionGatewayService.h"

#include "GatewayStartupSupport.h"
#include "common/Async.h"
#include "common/Json.h"
#include "common/TestHooks.h"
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

// The recorded process as it is now, while it still is that very process: same pid and start
// time, in this boot. A process that has ended but is not reaped yet can no longer be
// described, so it counts as gone.
std::optional<UpdateProcess> nowOf(const UpdateProcess &process)
{
    if (process.recordedBoot() == system::RecordedBoot::Earlier)
        return std::nullopt;
    auto current = UpdateProcess::inspect(process.pid);
    if (!current || !current->isSameProcess(process))
        return std::nullopt;
    return current;
}

bool stillRuns(const UpdateProcess &process) { return nowOf(process).has_value(); }

// The app itself, or a process of its session or group (the shell or session manager that
// leads it, a job beside it): never signalled nor waited for, whatever it carries. What a
// subreaper there adopted, the detached launcher among it, leads a session of its own and is
// judged like any other process.
bool isAppsOwn(qint32 pid)
{
    if (pid == getpid())
        return true;
    const auto stat = system::ProcessTable::system().stat(pid);
    return stat && system::isCallersOwn(pid, *stat);
}

// The process table as a registration's proofs read it: a process of the app's own session or
// group carries no mark, so it proves no group ours (a shell the app was started from may
// descend from the Gateway and carry its mark, and so do its jobs).
class TableOutsideTheApp final : public system::ProcessTable {
public:
    std::optional<system::ProcessStat> stat(int32_t pid) const override { return ProcessTable::system().stat(pid); }
    std::optional<std::vector<int32_t>> pids() const override { return ProcessTable::system().pids(); }
    int signalZero(int32_t target) const override { return ProcessTable::system().signalZero(target); }
    long ticksPerSecond() const override { return ProcessTable::system().ticksPerSecond(); }
    std::string boot() const override { return ProcessTable::system().boot(); }
    std::string mark(int32_t pid) const override { return isAppsOwn(pid) ? std::string() : ProcessTable::system().mark(pid); }
};

QList<UpdateProcess> stillRunning(const QList<UpdateProcess> &processes)
{
    QList<UpdateProcess> running;
    for (const UpdateProcess &process : processes) {
        if (stillRuns(process))
            running.append(process);
    }
    return running;
}

// Without pidfds nothing is signalled: a signal by number may reach whatever took a freed number.
bool canSignal()
{
    if (system::pidfdsAvailable())
        return true;
    qCWarning(lcLifecycle) << "the session service's processes are not stopped: this kernel gives no pidfds to signal them through";
    return false;
}

// Signals what has been pinned and proven ours. A process that has ended since is not hit,
// nor is whatever took its number.
void signalPinned(const std::vector<system::PinnedProcess> &pinned, int signal)
{
    if (pinned.empty())
        return;
    testhooks::stopPoint("session-stop-signal");
    for (const system::PinnedProcess &process : pinned)
        process.signal(signal);
}

// Signals every process of the snapshot that still is the process it was, each pinned before
// it is proven.
void signalAll(const QList<UpdateProcess> &processes, int signal)
{
    std::vector<system::PinnedProcess> pinned;
    for (const UpdateProcess &process : processes) {
        if (process.pid <= 1 || process.recordedBoot() == system::RecordedBoot::Earlier)
            continue;
        auto member = system::PinnedProcess::pin(process.pid);
        if (member && member->is(process.identity()) && !system::isCallersOwn(member->pid(), member->stat()))
            pinned.push_back(std::move(*member));
    }
    signalPinned(pinned, signal);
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
// number) is still the registration's, judged afresh each time by the shared rule: its recorded
// leader lives, or a live member outside the app's own session and group carries the
// registration's mark. Having seen the launcher a moment ago proves nothing once our members
// are gone: the number may be anyone's by then.
bool groupRuns(const UpdateProcess &root)
{
    static const TableOutsideTheApp table;
    return root.pid > 1 && system::recordedGroupIsRunning(root.pid, root.identity(), table);
}

// The launcher still runs and leads or joined the app's own session or group, as when the
// Gateway runs the app for its remote user: it is never signalled, so this stop cannot end it.
bool launcherIsAppsOwn(const UpdateProcess &root)
{
    return root.pid > 1 && stillRuns(root) && isAppsOwn(root.pid);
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
// launcher refuses to start beside them. Each member is signalled, pinned, while the recorded
// leader or a marked member proves the group ours. A group of the app's own session is never
// signalled: while it still proves itself ours, the stop fails.
QCoro::Task<bool> endGroup(UpdateProcess root, std::chrono::milliseconds grace)
{
    for (const int signal : {SIGTERM, SIGKILL}) {
        if (!groupRuns(root))
            co_return true;
        if (!canSignal())
            co_return false;
        const auto group = system::pinGroup(root.pid, {root.identity()});
        if (group.callersOwn)
            co_return false;
        signalPinned(group.members, signal);
        if (co_await waitUntilGroupEnds(root, signal == SIGTERM ? grace : KillWait))
            co_return true;
    }
    co_return false;
}

// The members of the launcher's group are signalled too (catching members started after the
// snapshot), but only while the group proves itself ours through one of them: its recorded
// leader, a marked member, or a member of the snapshot still in it.
void signalGroup(const UpdateProcess &root, const QList<UpdateProcess> &members, int signal)
{
    if (root.pid <= 1)
        return;
    std::vector<system::ProcessIdentity> ours{root.identity()};
    for (const UpdateProcess &member : members)
        ours.push_back(member.identity());
    signalPinned(system::pinGroup(root.pid, ours).members, signal);
}

bool carriesMark(const UpdateProcess &process, const QString &mark)
{
    return !mark.isEmpty() && QString::fromStdString(system::processMark(process.pid)) == mark;
}

QSet<qint32> pidsOf(const QList<UpdateProcess> &processes)
{
    QSet<qint32> pids;
    for (const UpdateProcess &process : processes)
        pids.insert(process.pid);
    return pids;
}

// Adds to `members` every process of the snapshot that descends from one of them.
void addDescendants(QList<UpdateProcess> &members, const QList<UpdateProcess> &snapshot)
{
    QSet<qint32> pids = pidsOf(members);
    for (bool grew = true; grew;) {
        grew = false;
        for (const UpdateProcess &process : snapshot) {
            if (!pids.contains(process.pid) && pids.contains(process.parent)) {
                pids.insert(process.pid);
                members.append(process);
                grew = true;
            }
        }
    }
}

// What a registration names to stop, from one snapshot: the launcher and everything that
// descends from it or shares its group while the launcher runs, and every process carrying the
// registration's mark with what descends from those, so that a Gateway whose launcher the
// record does not name (the app died before writing it) is found too. The app and what it
// started never belong to it. Nothing at all when the launcher's tree holds the app and the
// launcher does not carry the mark: a launcher runs detached from the app, so such a record
// more likely names one of the app's forebears.
std::optional<QList<UpdateProcess>> treeOf(const UpdateProcess &root)
{
    const bool launcherRuns = root.pid > 1 && stillRuns(root);
    QList<UpdateProcess> snapshot;
    try {
        snapshot = UpdateProcess::all();
    } catch (const installer::MacUpdateError &error) {
        qCWarning(lcLifecycle) << "process tree of the session service unavailable:" << error.description();
        return launcherRuns ? QList<UpdateProcess>{root} : QList<UpdateProcess>();
    }
    QList<UpdateProcess> app;
    QList<UpdateProcess> marked;
    for (const UpdateProcess &process : snapshot) {
        if (process.pid == getpid())
            app.append(process);
        else if (carriesMark(process, root.mark))
            marked.append(process);
    }
    addDescendants(app, snapshot);
    addDescendants(marked, snapshot);
    const QSet<qint32> excluded = pidsOf(app);

    QList<UpdateProcess> members;
    if (launcherRuns) {
        try {
            members = UpdateProcess::owned(root, snapshot);
        } catch (const installer::MacUpdateError &) {
            // Ended since the snapshot.
        }
    }
    if (pidsOf(members).contains(getpid()) && !carriesMark(root, root.mark))
        return std::nullopt;
    const QSet<qint32> known = pidsOf(members);
    for (const UpdateProcess &process : marked) {
        if (!known.contains(process.pid))
            members.append(process);
    }
    members.removeIf([&](const UpdateProcess &process) { return excluded.contains(process.pid) || isAppsOwn(process.pid); });
    return members;
}

// Stops the members of one look: SIGTERM to all, then SIGKILL to what is left after the grace.
// Members found meanwhile (children started while stopping) join the kill.
QCoro::Task<bool> stopMembers(UpdateProcess root, QList<UpdateProcess> members, std::chrono::milliseconds grace)
{
    if (!canSignal())
        co_return false;
    signalGroup(root, members, SIGTERM);
    signalAll(members, SIGTERM);
    if (co_await waitUntilGone(members, grace))
        co_return true;
    const QSet<qint32> known = pidsOf(members);
    for (const UpdateProcess &member : treeOf(root).value_or(QList<UpdateProcess>())) {
        if (!known.contains(member.pid))
            members.append(member);
    }
    signalGroup(root, members, SIGKILL);
    signalAll(members, SIGKILL);
    co_return co_await waitUntilGone(members, KillWait);
}

// A Gateway may start a detached helper as it ends, in a session of its own where no group
// signal reaches; each round stops what the last look found.
constexpr int StopRounds = 3;

// Stops a registration's processes, then the launcher's group, and looks again until a fresh
// look finds nothing. It succeeds only once the launcher no longer runs and nothing it proves
// ours outside the app's own session and group does.
QCoro::Task<bool> stopTree(UpdateProcess root, std::chrono::milliseconds grace)
{
    // A record of an earlier boot, or one naming the app itself, names nothing to stop.
    if (root.recordedBoot() == system::RecordedBoot::Earlier || root.pid == getpid())
        co_return true;
    const auto tree = treeOf(root);
    if (!tree)
        co_return true;
    // Failing before anything is signalled leaves the Gateway whole for a stop from elsewhere.
    if (launcherIsAppsOwn(root))
        co_return false;
    QList<UpdateProcess> members = *tree;
    for (int round = 0; round < StopRounds; ++round) {
        if (!members.isEmpty() && !co_await stopMembers(root, members, grace))
            co_return false;
        if (!co_await endGroup(root, grace))
            co_return false;
        members = treeOf(root).value_or(QList<UpdateProcess>());
        if (members.isEmpty())
            co_return !stillRuns(root);
    }
    co_return false;
}

} // namespace

struct SessionGatewayService::Registration {
    QString label;
    QString launcher;
    // pid 0: no launcher was started, it had ended at once, or the app died before it ran. The
    // mark, which every process the launcher starts carries, is written before it starts.
    UpdateProcess process;
};

namespace {

void writeRegistration(const QString &path, const QString &label, const QString &launcher, const UpdateProcess &process)
{
    QJsonObject record{
        {QStringLiteral("label"), label},
        {QStringLiteral("launcher"), launcher},
        {QStringLiteral("pid"), process.pid},
        {QStringLiteral("started"), qint64(process.started)},
        {QStringLiteral("microseconds"), qint64(process.microseconds)},
    };
    if (!process.boot.isEmpty())
        record.insert(QStringLiteral("boot"), process.boot);
    if (!process.mark.isEmpty())
        record.insert(QStringLiteral("mark"), process.mark);
    installer::UpdateFiles::writeRecord(path, json::serialize(record));
}

} // namespace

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
            registration.process.mark = reader.optionalString(QStringLiteral("mark")).value_or(QString());
            // The launcher leads a session, and so a group, of its own.
            registration.process.group = registration.process.pid;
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
        if ((running || !existing->process.mark.isEmpty()) && !co_await stopTree(existing->process, m_terminationGrace))
            throw GatewayServiceError(QStringLiteral("无法停止之前的后台服务进程，请稍后重试。"));
    }

    // The record names the mark before the launcher runs: should the app die before it names
    // the launcher too, the mark still leads to the Gateway.
    UpdateProcess process;
    process.mark = QString::fromStdString(system::newMark());
    try {
        writeRegistration(recordPath(), m_configuration.label, launcher, process);
    } catch (const Error &error) {
        throw GatewayServiceError(error.description());
    }
    if (definition.runAtLoad) {
        QList<QByteArray> environment;
        for (const QString &entry : launcherEnvironment(m_configuration.dataHome))
            environment.append(entry.toUtf8());
        if (!process.mark.isEmpty())
            environment.append(QByteArray(system::MarkVariable) + '=' + process.mark.toLatin1());
        const SpawnResult spawned = co_await awaitFuture(QtConcurrent::run(spawnDetached, QFile::encodeName(launcher), environment));
        if (spawned.error != 0 || spawned.pid <= 0)
            throw GatewayServiceError(QStringLiteral("无法启动后台服务：") + QString::fromLocal8Bit(strerror(spawned.error ? spawned.error : EIO)));
        testhooks::stopPoint("session-launcher-started");
        // A launcher that has already ended leaves no start time; the record then names no process.
        if (const auto launched = UpdateProcess::inspect(spawned.pid)) {
            const QString mark = process.mark;
            process = *launched;
            process.mark = mark;
        }
    }

    std::exception_ptr writeError;
    try {
        writeRegistration(recordPath(), m_configuration.label, launcher, process);
    } catch (...) {
        writeError = std::current_exception();
    }
    if (writeError) {
        // Without its record the launcher could never be stopped again.
        co_await stopTree(process, m_terminationGrace);
        std::rethrow_exception(writeError);
    }
    qCInfo(lcLifecycle) << "session service registered, launcher pid" << process.pid;
    m_lastStatus = GatewayServiceStatus::Enabled;
}

QCoro::Task<> SessionGatewayService::unregisterService()
{
    const auto registration = readRegistration();
    if (registration && (registration->process.pid > 1 || !registration->process.mark.isEmpty())) {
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
