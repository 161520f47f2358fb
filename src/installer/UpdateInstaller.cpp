#include "UpdateInstaller.h"

#include "AppExchange.h"
#include "MacUpdateError.h"
#include "PyloraPaths.h"
#include "common/UniqueFd.h"
#include "UpdateFiles.h"
#include "UpdateInstallLock.h"
#include "UpdateVerification.h"

#include "common/BootClock.h"
#include "common/TestHooks.h"
#include "platform/AppBundle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace pylora::installer {

namespace {

constexpr auto acceptanceIdentifier = "works.vandrelle.pylora.macos.acceptance";
constexpr auto operationLockName = "gateway-operation.lock";
// Longer than any line the app sends; a longer line is not "INSTALL" anyway.
constexpr qsizetype maximumLine = 4096;

[[noreturn]] void invalidOrigin()
{
    throw MacUpdateError(QStringLiteral("安装事务的来源无效。"));
}

QString describe(const std::exception &error)
{
    if (const auto *known = dynamic_cast<const Error *>(&error))
        return known->description();
    return QString::fromLocal8Bit(error.what());
}

bool isRegularFile(const QString &path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode);
}

} // namespace

UpdateInstaller::UpdateInstaller(Options options) : m_options(std::move(options)) {}

QString UpdateInstaller::appExecutable(const QString &bundlePath)
{
    return QDir(bundlePath).filePath(QStringLiteral("Contents/MacOS/Pylora"));
}

int UpdateInstaller::run(const QStringList &arguments)
{
    if (arguments.size() != 1 || arguments.first().isEmpty())
        return UsageStatus;
    const QString state = QDir::cleanPath(QFileInfo(arguments.first()).absoluteFilePath());
    const QStringList allowed{QDir::cleanPath(PyloraPaths::state(false)), QDir::cleanPath(PyloraPaths::state(true))};
    if (!allowed.contains(state))
        return UsageStatus;
    if (MacUpdateTransaction::resolvedPath(state) != state)
        return UsageStatus;

    std::optional<UpdateInstallLock> lock;
    try {
        lock.emplace(state);
    } catch (const std::exception &) {
        return 0;
    }

    std::optional<QString> failure;
    try {
        work(state, allowed);
    } catch (const std::exception &error) {
        failure = describe(error);
    }
    // Released before the outcome is written and the app relaunched, so the new app can take it.
    lock.reset();

    if (failure && m_accepted) {
        MacUpdateTransaction outcome = *m_accepted;
        outcome.phase = m_relaunch ? MacUpdateTransaction::Phase::Failed : MacUpdateTransaction::Phase::Cancelled;
        outcome.detail = *failure;
        try {
            outcome.save(state);
        } catch (const std::exception &) {
        }
        m_accepted = outcome;
    }
    if (m_relaunch && m_accepted) {
        try {
            m_options.relaunch(*m_accepted);
        } catch (const std::exception &) {
        }
    }
    return 0;
}

void UpdateInstaller::work(const QString &state, const QStringList &allowed)
{
    accept(state, allowed);
    handshake(state);
    waitForAppExit();
    exchangeUnderOperationLock(state);
}

void UpdateInstaller::accept(const QString &state, const QStringList &allowed)
{
    MacUpdateTransaction transaction = MacUpdateTransaction::read(state, m_options.releaseEnvironment);

    const bool acceptance = transaction.bundleID == QLatin1String(acceptanceIdentifier);
    if (state != allowed.at(acceptance ? 1 : 0))
        invalidOrigin();
    if (transaction.phase != MacUpdateTransaction::Phase::Stopped)
        invalidOrigin();
    const QString destination = transaction.destinationPath();
    if (!MacUpdateTransaction::installLocations(transaction.bundleID).contains(destination))
        invalidOrigin();
    if (MacUpdateTransaction::resolvedPath(destination) != destination)
        invalidOrigin();
    m_parent = m_options.parent();
    if (!m_parent)
        invalidOrigin();
    // The installer must have been started by the installed app it is about to replace.
    const platform::AppBundle bundle = platform::AppBundle::at(destination);
    const QString executable = appExecutable(destination);
    if (bundle.info().isEmpty() || !isRegularFile(executable) || executable != m_parent->executable)
        invalidOrigin();

    m_accepted = std::move(transaction);
}

void UpdateInstaller::handshake(const QString &state)
{
    m_accepted->proveStopped();
    // Refuse a volume without the atomic exchange while the app still runs.
    const QStringList probes = m_accepted->exchangeProbes();
    AppExchange::probe(probes.at(0), probes.at(1));
    writeLine("ready\n");

    const auto line = readLine();
    if (!line || *line != "INSTALL")
        throw MacUpdateError(QStringLiteral("安装已取消。"));

    MacUpdateTransaction installing = *m_accepted;
    installing.phase = MacUpdateTransaction::Phase::Installing;
    // The relaunch is owed only once "installing" is on disk: if this save fails the app is
    // never told "committed", keeps running, and must not get a second copy beside it.
    installing.save(state);
    m_accepted = std::move(installing);
    m_relaunch = true;
    writeLine("committed\n");
}

void UpdateInstaller::waitForAppExit()
{
    const Deadline deadline = Deadline::after(m_options.appExitWait);
    while (m_parent->isAlive() && !deadline.hasPassed())
        std::this_thread::sleep_for(m_options.appExitPoll);
    if (m_parent->isAlive())
        throw MacUpdateError(QStringLiteral("App 没有退出，安装已取消。"));
}

void UpdateInstaller::exchangeUnderOperationLock(const QString &state)
{
    // Held to the end of the exchange, so that no Gateway operation of any copy of the app runs meanwhile.
    const UniqueFd lock = lockFile(QDir(state).filePath(QLatin1String(operationLockName)),
                                   QStringLiteral("Gateway 管理操作仍在进行，安装已取消。"));

    const MacUpdateTransaction &transaction = *m_accepted;
    transaction.proveStopped();
    const QString digest = UpdateFiles::verifyPackage(transaction.package(state), transaction.release, m_options.keys);
    if (digest != transaction.sha256)
        throw MacUpdateError(QStringLiteral("暂存包已变化。"));
    const QString destination = transaction.destinationPath();
    UpdateFiles::verifyApp(destination, transaction.bundleID, transaction.sourceBuild, m_options.keys);
    UpdateFiles::verifyApp(transaction.candidate(state), transaction.bundleID, transaction.release.build, m_options.keys);
    const QString gatewayBuild =
        UpdateFiles::verifyApp(transaction.replacement(), transaction.bundleID, transaction.release.build, m_options.keys);
    if (gatewayBuild != transaction.gatewayBuild)
        throw MacUpdateError(QStringLiteral("Gateway 构建校验失败。"));
    transaction.proveStopped();

    testhooks::stopPoint("before-exchange");
    AppExchange::exchange(transaction.replacement(), destination);
    UpdateFiles::syncDirectory(QFileInfo(destination).path());
    testhooks::stopPoint("after-exchange");

    MacUpdateTransaction installed = transaction;
    installed.phase = MacUpdateTransaction::Phase::Installed;
    installed.save(state);
    m_accepted = std::move(installed);
}

void UpdateInstaller::writeLine(const char *line)
{
    const size_t length = std::strlen(line);
    ssize_t written;
    do {
        written = ::write(m_options.output, line, length);
    } while (written < 0 && errno == EINTR);
}

std::optional<QByteArray> UpdateInstaller::readLine()
{
    // One byte at a time, so nothing after the line is taken from the app's pipe.
    QByteArray line;
    while (line.size() < maximumLine) {
        char byte = 0;
        const ssize_t n = ::read(m_options.input, &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        if (byte == '\n') {
            if (line.endsWith('\r'))
                line.chop(1);
            return line;
        }
        line.append(byte);
    }
    return line;
}

void UpdateInstaller::relaunchDetached(const MacUpdateTransaction &transaction)
{
    const QByteArray executable = QFile::encodeName(appExecutable(transaction.destinationPath()));
    std::vector<QByteArray> storage{executable};
    for (const QString &argument : transaction.relaunchArguments())
        storage.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &item : storage)
        argv.push_back(item.data());
    argv.push_back(nullptr);

    struct rlimit limit {};
    const int descriptorLimit = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
        ? int(qMin<rlim_t>(limit.rlim_cur, 1 << 20))
        : 1 << 16;

    const pid_t child = ::fork();
    if (child < 0)
        throw PosixError(errno);
    if (child > 0)
        return;
    // In the child only async-signal-safe calls until exec.
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
    }
    // Whatever the old app left open in the installer (its instance lock, pipes) must not reach
    // the new app: an inherited lock descriptor would make it take itself for another copy.
    if (::close_range(STDERR_FILENO + 1, ~0U, 0) != 0) {
        for (int fd = STDERR_FILENO + 1; fd < descriptorLimit; ++fd)
            ::close(fd);
    }
    // The installer ignores SIGPIPE; the app starts with the default disposition and mask.
    ::signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(argv.front(), argv.data());
    ::_exit(127);
}

} // namespace pylora::installer
