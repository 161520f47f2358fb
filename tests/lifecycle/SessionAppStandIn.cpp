// pylora-test-session-app <bundle> <support folder> <data home> <step>...: the app's side of the
// session login service, run as a process of its own so that a test can place it (inside a pid
// namespace, below a launcher) or kill it mid-way. Each step prints one line, "ok" or what went
// wrong; the exit status is 0 when every step printed "ok".
//   register, unregister      the service's calls
//   own-group                 leads a group of its own in its session, as a job a shell starts
//   no-pidfds                 from here on the kernel answers pidfd calls with ENOSYS, as a
//                             kernel without pidfds does
//   record-parent             writes the registration as naming this process's parent, with the
//                             mark of this process's environment, as if it had started it
//   wait-launcher             waits until the fake launcher has written its pid (the last of its
//                             pid files) and takes note of the processes the files name
//   launcher-gone             every process those files name has ended (those noted, when a
//                             stranger may have taken the number of one since)
#include "CoroTest.h"
#include "installer/UpdateProcess.h"
#include "installer/UpdateFiles.h"
#include "lifecycle/GatewayServiceFactory.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace pylora;
using installer::UpdateProcess;

namespace {

using namespace std::chrono_literals;

const QString Label = QStringLiteral("works.vandrelle.pylora.gateway");
const QStringList LauncherFiles{QStringLiteral("pid"), QStringLiteral("child"), QStringLiteral("escaped")};

pid_t launcherFile(const QString &dataHome, const QString &name)
{
    QFile file(dataHome + QStringLiteral("/launcher/") + name);
    return file.open(QIODevice::ReadOnly) ? pid_t(file.readAll().trimmed().toInt()) : 0;
}

QString recordParent(const platform::GatewayServiceConfiguration &configuration, const QString &recordPath)
{
    const auto parent = UpdateProcess::inspect(::getppid());
    if (!parent)
        return QStringLiteral("the parent cannot be described");
    const QJsonObject record{
        {QStringLiteral("label"), Label},
        {QStringLiteral("launcher"), configuration.bundlePath + QStringLiteral("/Contents/Library/LaunchServices/PyloraGatewayLauncher")},
        {QStringLiteral("pid"), parent->pid},
        {QStringLiteral("started"), qint64(parent->started)},
        {QStringLiteral("microseconds"), qint64(parent->microseconds)},
        {QStringLiteral("boot"), parent->boot},
        {QStringLiteral("mark"), qEnvironmentVariable(system::MarkVariable)},
    };
    installer::UpdateFiles::writeRecord(recordPath, QJsonDocument(record).toJson());
    return {};
}

// A seccomp filter on every thread that fails pidfd_open and pidfd_send_signal with ENOSYS.
QString withoutPidfds()
{
#if defined(__x86_64__)
    constexpr __u32 Architecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr __u32 Architecture = AUDIT_ARCH_AARCH64;
#else
    return QStringLiteral("no filter for this architecture");
#endif
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, Architecture, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_send_signal, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
    };
    const sock_fprog filter{sizeof program / sizeof program[0], program};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0
        || ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &filter) != 0)
        return QString::fromLocal8Bit(strerror(errno));
    return {};
}

// The launcher's processes as wait-launcher found them, by the file that names each.
QHash<QString, UpdateProcess> noted;

QString step(const QString &name, lifecycle::SessionGatewayService &service, const platform::GatewayServiceConfiguration &configuration)
{
    try {
        if (name == QLatin1String("register")) {
            test::runTask(service.registerService());
        } else if (name == QLatin1String("unregister")) {
            test::runTask(service.unregisterService());
        } else if (name == QLatin1String("own-group")) {
            if (::setpgid(0, 0) != 0)
                return QString::fromLocal8Bit(strerror(errno));
        } else if (name == QLatin1String("no-pidfds")) {
            return withoutPidfds();
        } else if (name == QLatin1String("record-parent")) {
            return recordParent(configuration, service.recordPath());
        } else if (name == QLatin1String("wait-launcher")) {
            if (!test::spinUntil([&] { return launcherFile(configuration.dataHome, QStringLiteral("pid")) > 1; }, 30s))
                return QStringLiteral("the launcher wrote no pid");
            for (const QString &file : LauncherFiles) {
                if (const auto process = UpdateProcess::inspect(launcherFile(configuration.dataHome, file)))
                    noted.insert(file, *process);
            }
        } else if (name == QLatin1String("launcher-gone")) {
            for (const QString &file : LauncherFiles) {
                const pid_t pid = launcherFile(configuration.dataHome, file);
                const auto current = UpdateProcess::inspect(pid);
                if (pid > 1 && current && (!noted.contains(file) || noted[file].isSameProcess(*current)))
                    return file + QStringLiteral(" still runs");
            }
        } else {
            return QStringLiteral("unknown step ") + name;
        }
    } catch (const Error &error) {
        return error.description();
    } catch (const std::exception &error) {
        return QString::fromLocal8Bit(error.what());
    }
    return {};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() < 5)
        return 2;
    const platform::GatewayServiceConfiguration configuration{arguments[1], Label, arguments[2], arguments[3]};
    const auto service = lifecycle::makeSessionGatewayService(configuration);
    service->setTerminationGrace(400ms);
    bool allDone = true;
    for (const QString &name : arguments.mid(4)) {
        const QString failure = step(name, *service, configuration);
        std::printf("%s\n", failure.isEmpty() ? "ok" : qPrintable(name + QStringLiteral(": ") + failure));
        std::fflush(stdout);
        allDone = allDone && failure.isEmpty();
    }
    return allDone ? 0 : 1;
}
