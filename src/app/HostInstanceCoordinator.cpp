/*
 * Works out whether this copy may manage the Gateway by taking the single-instance lock and
 * checking the other running copies. Describing a copy turns its bundle's Info keys into a version
 * text and the protocol flag. The coordinator records the outcome as an optional issue and bumps
 * its revision when the copy loses or regains the right, so canManage closures built under an
 * older revision stay silent.
 */
#include "HostInstanceCoordinator.h"

#include "platform/AppBundle.h"
#include "platform/RunningCopies.h"

#include <QDir>

#include <cmath>

namespace pylora::app {

// Examples: 1 and 2.0 count; 1.5, 0, -3, "1" and infinity do not.
bool HostRunningApplication::supportsSingleInstanceProtocol(const QJsonObject &info)
{
    // JSON has one number type: an integer is a number without a fraction. A text (even "1")
    // or 0 marks an older copy.
    const QJsonValue value = info.value(QStringLiteral("PyloraSingleInstanceProtocol"));
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    return std::isfinite(number) && std::floor(number) == number && number > 0;
}

HostRunningApplication HostRunningApplication::describe(qint32 pid, std::optional<QString> bundleURL, const QJsonObject &info)
{
    const QJsonValue shortVersion = info.value(QStringLiteral("CFBundleShortVersionString"));
    const QJsonValue build = info.value(QStringLiteral("CFBundleVersion"));
    // A missing or non-text key becomes a placeholder text, so the version always has the
    // "short（build）" shape.
    const QString version = (shortVersion.isString() ? shortVersion.toString() : QStringLiteral("未知版本")) + QStringLiteral("（") +
                            (build.isString() ? build.toString() : QStringLiteral("未知构建")) + QStringLiteral("）");
    return {pid, std::move(bundleURL), version, supportsSingleInstanceProtocol(info)};
}

HostRunningApplication HostRunningApplication::describe(const platform::RunningCopy &copy)
{
    // A copy with no bundle around its executable gets empty info, so it never supports the
    // protocol and is treated as an older copy.
    const auto bundle = platform::AppBundle::containing(copy.executablePath);
    if (!bundle)
        return describe(copy.processIdentifier, std::nullopt, {});
    return describe(copy.processIdentifier, bundle->path(), bundle->info());
}

HostInstanceCoordinator::HostInstanceCoordinator(const QString &folder, Applications otherApplications)
    : m_otherApplications(std::move(otherApplications))
{
    try {
        m_lock = HostInstanceLock::acquire(folder);
        // The check runs only once the lock is held; without the lock detectIncompatibleCopy
        // returns false at once.
        if (detectIncompatibleCopy())
            m_lock.reset(); // an older copy runs: stay out of its way for this whole process
    } catch (const HostInstanceAlreadyRunning &running) {
        std::optional<HostRunningApplication> holder;
        // The pid read from the lock file is matched against the listed copies; when it is
        // unreadable or matches none, the duplicate issue names no application.
        if (running.holder()) {
            for (const auto &application : m_otherApplications()) {
                if (application.processIdentifier == *running.holder()) {
                    holder = application;
                    break;
                }
            }
        }
        m_issue = HostInstanceIssue::duplicate(holder);
    } catch (const Error &error) {
        // The failure names the lock file so the message can point at it; the revision stays 0
        // because no right was ever held.
        m_issue = HostInstanceIssue::failure(error.description(), QDir(folder).filePath(QString::fromLatin1(HostInstanceLock::FileName)));
    }
}

bool HostInstanceCoordinator::detectIncompatibleCopy()
{
    if (!m_lock)
        return false;
    for (const auto &application : m_otherApplications()) {
        if (application.supportsSingleInstance)
            continue;
        // The revision moves only on the step from managing to not managing; swapping one issue
        // for another leaves it unchanged.
        if (!m_issue)
            ++m_revision;
        m_issue = HostInstanceIssue::duplicate(application);
        return true;
    }
    return false;
}

bool HostInstanceCoordinator::refresh()
{
    // Without the lock this copy can never manage again, so every later refresh returns false.
    if (!m_lock || detectIncompatibleCopy())
        return false;
    // The revision moves only when an issue is actually cleared, so repeated refreshes while
    // already managing keep it.
    if (m_issue)
        ++m_revision;
    m_issue.reset();
    return true;
}

} // namespace pylora::app
