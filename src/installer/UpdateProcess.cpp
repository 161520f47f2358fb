#include "UpdateProcess.h"

#include "FileAccess.h"
#include "MacUpdateError.h"
#include "common/PrivateFiles.h"
#include "common/UniqueFd.h"

#include <QByteArray>
#include <QFile>
#include <QSet>

#include <algorithm>

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

namespace pylora::installer {

namespace {

constexpr qsizetype executablePathLimit = 4096;
// Far beyond any stat line: the command name is at most 16 bytes, the numbers are bounded.
constexpr qint64 statLineLimit = 4096;

QByteArray readStat(int processFd)
{
    const UniqueFd fd(::openat(processFd, "stat", O_RDONLY | O_CLOEXEC));
    QByteArray bytes;
    try {
        if (!fd || !PrivateFiles::readAll(fd.get(), statLineLimit, bytes))
            return {};
    } catch (const PosixError &) {
        return {};
    }
    return bytes;
}

std::optional<QByteArray> readExecutable(int processFd)
{
    QByteArray buffer(executablePathLimit, '\0');
    const ssize_t n = ::readlinkat(processFd, "exe", buffer.data(), size_t(buffer.size()));
    if (n <= 0)
        return std::nullopt;
    return buffer;
}

std::optional<qint64> parseInteger(const QByteArray &token)
{
    bool ok = false;
    const qint64 value = token.toLongLong(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

bool inInt32(qint64 value)
{
    return value >= std::numeric_limits<qint32>::min() && value <= std::numeric_limits<qint32>::max();
}

} // namespace

std::optional<UpdateProcess::StatFields> UpdateProcess::parseStat(const QByteArray &statLine)
{
    // The command name may itself hold ')' and spaces, so the fields start after the last ')'.
    const qsizetype close = statLine.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = statLine.mid(close + 1).simplified().split(' ');
    // fields[0] is the state (field 3 of proc(5)); the thread count is field 20 and the start
    // time field 22.
    constexpr qsizetype parentIndex = 1, groupIndex = 2, threadsIndex = 17, startIndex = 19;
    if (fields.size() <= startIndex || fields.at(0).size() != 1)
        return std::nullopt;
    const auto parent = parseInteger(fields.at(parentIndex));
    const auto group = parseInteger(fields.at(groupIndex));
    const auto threads = parseInteger(fields.at(threadsIndex));
    bool ok = false;
    const quint64 start = fields.at(startIndex).toULongLong(&ok);
    if (!parent || !group || !threads || !ok || !inInt32(*parent) || !inInt32(*group))
        return std::nullopt;
    return StatFields{qint32(*parent), qint32(*group), start, fields.at(0).at(0), *threads};
}

std::pair<quint64, quint64> UpdateProcess::splitTicks(quint64 ticks, long ticksPerSecond)
{
    const quint64 hz = ticksPerSecond > 0 ? quint64(ticksPerSecond) : 100;
    return {ticks / hz, (ticks % hz) * 1'000'000 / hz};
}

QString UpdateProcess::executableFromBytes(const QByteArray &bytes)
{
    const qsizetype zero = bytes.indexOf('\0');
    return QString::fromUtf8(zero < 0 ? bytes : bytes.left(zero));
}

std::optional<UpdateProcess> UpdateProcess::inspect(pid_t pid)
{
    if (pid <= 0)
        return std::nullopt;
    // Both reads go through one handle on /proc/<pid>: should the process end and its
    // identifier be reused in between, the handle still names the old one and the reads fail,
    // so a record never mixes two processes.
    const QByteArray folder = "/proc/" + QByteArray::number(pid);
    const UniqueFd process(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!process)
        return std::nullopt;
    const auto stat = parseStat(readStat(process.get()));
    if (!stat)
        return std::nullopt;
    const auto executable = readExecutable(process.get());
    if (!executable)
        return std::nullopt;
    const auto [seconds, micros] = splitTicks(stat->startTicks, ::sysconf(_SC_CLK_TCK));
    return UpdateProcess{qint32(pid), stat->parent, stat->group, seconds, micros, executableFromBytes(*executable)};
}

bool UpdateProcess::isAlive() const
{
    if (const auto current = inspect(pid))
        return current->started == started && current->microseconds == microseconds;
    if (::kill(pid, 0) == 0)
        return true;
    return errno != ESRCH;
}

QList<UpdateProcess> UpdateProcess::all()
{
    DIR *directory = ::opendir("/proc");
    if (!directory)
        throw MacUpdateError(QStringLiteral("无法枚举 Gateway 进程。"));
    QList<pid_t> pids;
    bool readFailed = false;
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(directory);
        if (!entry) {
            readFailed = errno != 0;
            break;
        }
        bool ok = false;
        const int pid = QByteArray(entry->d_name).toInt(&ok);
        if (ok && pid > 0)
            pids.append(pid);
    }
    ::closedir(directory);
    if (readFailed || pids.isEmpty())
        throw MacUpdateError(QStringLiteral("Gateway 进程列表不稳定，请重试。"));

    QList<UpdateProcess> processes;
    processes.reserve(pids.size());
    for (const pid_t pid : pids) {
        if (auto process = inspect(pid))
            processes.append(std::move(*process));
    }
    return processes;
}

QList<UpdateProcess> UpdateProcess::owned(const UpdateProcess &root)
{
    return owned(root, all());
}

QList<UpdateProcess> UpdateProcess::owned(const UpdateProcess &root, const QList<UpdateProcess> &snapshot)
{
    const bool rootPresent = std::any_of(snapshot.cbegin(), snapshot.cend(),
                                         [&](const UpdateProcess &p) { return p.isSameProcess(root); });
    if (!rootPresent)
        throw MacUpdateError(QStringLiteral("Gateway 实例已变化，请重新准备安装。"));

    QSet<qint32> owned{root.pid};
    for (bool grew = true; grew;) {
        grew = false;
        for (const UpdateProcess &process : snapshot) {
            if (owned.contains(process.pid))
                continue;
            if (owned.contains(process.parent) || process.group == root.group) {
                owned.insert(process.pid);
                grew = true;
            }
        }
    }
    QList<UpdateProcess> result;
    for (const UpdateProcess &process : snapshot) {
        if (owned.contains(process.pid))
            result.append(process);
    }
    return result;
}

bool UpdateProcess::groupIsRunning(qint32 group)
{
    // Signal 0 to the group answers for -1 (every process) or worse below 2: never "ended".
    if (group <= 1)
        return true;
    if (::kill(-group, 0) != 0 && errno == ESRCH)
        return false;
    // Signal 0 reaches zombies too, so the members themselves tell whether one still runs.
    DIR *directory = ::opendir("/proc");
    if (!directory)
        return true;
    bool seen = false;
    bool running = false;
    bool listed = true;
    while (!running) {
        errno = 0;
        const dirent *entry = ::readdir(directory);
        if (!entry) {
            listed = errno == 0;
            break;
        }
        bool ok = false;
        const int pid = QByteArray(entry->d_name).toInt(&ok);
        if (!ok || pid <= 0)
            continue;
        const QByteArray folder = "/proc/" + QByteArray::number(pid);
        const UniqueFd process(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const auto stat = process ? parseStat(readStat(process.get())) : std::nullopt;
        if (!stat || stat->group != group)
            continue;
        seen = true;
        running = !stat->ended();
    }
    ::closedir(directory);
    if (running || !listed)
        return true;
    if (seen)
        return false;
    // No member seen: they ended meanwhile, or /proc hides them (another user's, under hidepid).
    return !(::kill(-group, 0) != 0 && errno == ESRCH);
}

QJsonObject UpdateProcess::toJson() const
{
    return QJsonObject{
        {QStringLiteral("pid"), pid},
        {QStringLiteral("parent"), parent},
        {QStringLiteral("group"), group},
        {QStringLiteral("started"), qint64(started)},
        {QStringLiteral("microseconds"), qint64(microseconds)},
        {QStringLiteral("executable"), executable},
    };
}

UpdateProcess UpdateProcess::decode(const json::ObjectReader &reader)
{
    auto int32 = [&](const QString &key) {
        const qint64 value = reader.integer(key);
        if (!inInt32(value))
            throw json::DecodingError(json::DecodingError::Kind::Corrupted, key);
        return qint32(value);
    };
    auto uint64 = [&](const QString &key) {
        const qint64 value = reader.integer(key);
        if (value < 0)
            throw json::DecodingError(json::DecodingError::Kind::Corrupted, key);
        return quint64(value);
    };
    UpdateProcess process;
    process.pid = int32(QStringLiteral("pid"));
    process.parent = int32(QStringLiteral("parent"));
    process.group = int32(QStringLiteral("group"));
    process.started = uint64(QStringLiteral("started"));
    process.microseconds = uint64(QStringLiteral("microseconds"));
    process.executable = reader.string(QStringLiteral("executable"));
    return process;
}

} // namespace pylora::installer
