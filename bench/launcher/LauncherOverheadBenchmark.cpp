// How much time the launcher adds before the Gateway runs: the median time from starting the
// launcher of a scratch bundle until its runtime (a program that exits at once) has ended,
// against the median time of starting that runtime directly. Both are measured in this run,
// interleaved, so the ratio holds on any machine.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace {

constexpr int Runs = 100;
constexpr int WarmUp = 5;

double now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Seconds from spawning `program` until it has exited; negative when it did not exit with 0.
double timeRun(const QByteArray &program)
{
    char *argv[] = {const_cast<char *>(program.constData()), nullptr};
    const double start = now();
    pid_t pid = 0;
    if (posix_spawn(&pid, program.constData(), nullptr, nullptr, argv, environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const double elapsed = now() - start;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? elapsed : -1;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return (values[values.size() / 2] + values[(values.size() - 1) / 2]) / 2;
}

bool place(const QString &source, const QString &target, QFile::Permissions permissions)
{
    QDir().mkpath(QFileInfo(target).path());
    return QFile::copy(source, target) && QFile::setPermissions(target, permissions);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <PyloraGatewayLauncher>\n", argv[0]);
        return 2;
    }
    QTemporaryDir scratch;
    const QString contents = scratch.path() + QStringLiteral("/Pylora.app/Contents");
    const QString launcher = contents + QStringLiteral("/Library/LaunchServices/PyloraGatewayLauncher");
    const QString runtime = contents + QStringLiteral("/Resources/Gateway/bin/node");
    const auto executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    if (!place(QString::fromLocal8Bit(argv[1]), launcher, executable) || !place(QStringLiteral("/bin/true"), runtime, executable)) {
        std::fprintf(stderr, "cannot lay out the scratch bundle\n");
        return 1;
    }
    QFile buildId(contents + QStringLiteral("/Resources/Gateway/build-id"));
    buildId.open(QIODevice::WriteOnly);
    buildId.write(QByteArray(64, 'a') + '\n');
    buildId.close();
    const QString dataHome = scratch.path() + QStringLiteral("/data");
    QDir().mkpath(dataHome);
    qputenv("XDG_DATA_HOME", dataHome.toLocal8Bit());

    const QByteArray launcherPath = QFile::encodeName(launcher);
    const QByteArray runtimePath = QFile::encodeName(runtime);
    std::vector<double> direct, launched;
    for (int i = 0; i < WarmUp + Runs; ++i) {
        const double d = timeRun(runtimePath);
        const double l = timeRun(launcherPath);
        if (d < 0 || l < 0) {
            std::fprintf(stderr, "a run failed; see %s/Pylora/Logs/gateway.stderr.log\n", qPrintable(dataHome));
            return 1;
        }
        if (i >= WarmUp) {
            direct.push_back(d);
            launched.push_back(l);
        }
    }
    const double directMedian = median(direct), launchedMedian = median(launched);
    std::printf("runtime started directly:     median %.3f ms over %d runs\n", directMedian * 1e3, Runs);
    std::printf("runtime started via launcher: median %.3f ms over %d runs\n", launchedMedian * 1e3, Runs);
    std::printf("ratio %.2f, added %.3f ms (goal: under 2 ms added)\n", launchedMedian / directMedian,
                (launchedMedian - directMedian) * 1e3);
    return 0;
}
