/*
 * Reads processes from /proc/<pid>/stat into ProcessEntry values. inspect reads one process and
 * all() walks the numeric folders of /proc. isRunning tells a process's identity by its start
 * ticks, and tree gathers a root's descendants, group and session from one snapshot taken by
 * all().
 */
#include "ProcessTable.h"

#include <QDir>
#include <QFile>
#include <QSet>

namespace pylora::platform::ProcessTable {

std::optional<ProcessEntry> parseStat(pid_t pid, const QByteArray &line)
{
    // The last ')' ends the name even when the name holds ')' itself, as in "a) b (c)"; only fixed
    // fields follow it.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    // After the name: state(3) ppid(4) pgrp(5) session(6) ... starttime(22).
    const QList<QByteArray> fields = line.mid(close + 1).simplified().split(' ');
    // Twenty fields are needed to reach starttime at index 19 (field 22 overall), and the state
    // must be a single character.
    if (fields.size() < 20 || fields.at(0).size() != 1)
        return std::nullopt;
    bool ok[4] = {};
    ProcessEntry entry;
    entry.pid = pid;
    entry.state = fields.at(0).at(0);
    entry.parent = fields.at(1).toInt(&ok[0]);
    entry.group = fields.at(2).toInt(&ok[1]);
    entry.session = fields.at(3).toInt(&ok[2]);
    entry.startTicks = fields.at(19).toULongLong(&ok[3]);
    if (!ok[0] || !ok[1] || !ok[2] || !ok[3])
        return std::nullopt;
    return entry;
}

std::optional<ProcessEntry> inspect(pid_t pid)
{
    if (pid <= 0)
        return std::nullopt;
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    // A process that ended between listing and opening gives nullopt here, and all() simply leaves
    // it out.
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return parseStat(pid, file.read(4096));
}

QList<ProcessEntry> all()
{
    QList<ProcessEntry> entries;
    const QStringList names = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        bool ok = false;
        const int pid = name.toInt(&ok);
        if (!ok || pid <= 0)
            continue;
        if (auto entry = inspect(pid))
            entries.append(*entry);
    }
    return entries;
}

bool isRunning(pid_t pid, quint64 startTicks)
{
    const auto entry = inspect(pid);
    // Matching start ticks tell a recycled pid apart, since a new process that reuses the pid has
    // other ticks.
    return entry && entry->startTicks == startTicks && !entry->isZombie();
}

QList<ProcessEntry> tree(pid_t root, const QList<ProcessEntry> &snapshot)
{
    QSet<pid_t> members{root};
    // Repeats whole passes until one adds nothing, so a grandchild listed before its parent still
    // joins on a later pass.
    for (bool grew = true; grew;) {
        grew = false;
        for (const ProcessEntry &entry : snapshot) {
            if (members.contains(entry.pid))
                continue;
            // Group and session are compared with the root's pid, so they match only when the root
            // leads its group or session.
            if (members.contains(entry.parent) || entry.group == root || entry.session == root) {
                members.insert(entry.pid);
                grew = true;
            }
        }
    }
    QList<ProcessEntry> result;
    // Keeps the snapshot's order rather than the order in which members were found.
    for (const ProcessEntry &entry : snapshot) {
        if (members.contains(entry.pid))
            result.append(entry);
    }
    return result;
}

} // namespace pylora::platform::ProcessTable
