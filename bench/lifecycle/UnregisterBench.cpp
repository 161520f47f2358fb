// How long unregistering the session login service takes beside many idle processes: every look
// of the stop reads the whole process table. A fake launcher with one child in its group ends at
// once on SIGTERM, so the figure is the stop's own work and its polling. The reference, measured
// in the same run, is one full look at the process table (every process described), so the
// ratio tells how many such looks a stop costs.
//
// Usage: lifecycle_unregister_bench [idle processes] [runs]   (2000 and 20 by default)
#include "installer/UpdateProcess.h"
#include "lifecycle/GatewayServiceFactory.h"
#include "lifecycle/SessionGatewayService.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

using namespace pylora;

namespace {

using namespace std::chrono_literals;

const QString Label = QStringLiteral("works.vandrelle.pylora.gateway");

void run(QCoro::Task<> task)
{
    QEventLoop loop;
    bool done = false;
    auto wrapper = [&]() -> QCoro::Task<> {
        co_await std::move(task);
        done = true;
        loop.quit();
    };
    auto running = wrapper();
    if (!done)
        loop.exec();
}

void write(const QString &path, const QByteArray &content, QFile::Permissions permissions)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::exit(2);
    file.write(content);
    file.close();
    file.setPermissions(permissions);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const int idleCount = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 20;

    QTemporaryDir dir;
    const QString bundle = dir.path() + QStringLiteral("/Pylora.app");
    const QString dataHome = dir.path() + QStringLiteral("/data");
    const auto ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
    write(bundle + QLatin1Char('/') + platform::GatewayServiceDefinition::relativePath(Label),
          QStringLiteral(R"({"Label": "%1", "Program": "Library/LaunchServices/PyloraGatewayLauncher", "RunAtLoad": true})")
              .arg(Label)
              .toUtf8(),
          ownerOnly);
    write(bundle + QStringLiteral("/Contents/Library/LaunchServices/PyloraGatewayLauncher"), R"(#!/bin/sh
out="$XDG_DATA_HOME/launcher"
mkdir -p "$out"
sleep 300 &
echo $$ > "$out/pid.new" && mv "$out/pid.new" "$out/pid"
wait
)",
          ownerOnly | QFile::ExeOwner);

    std::vector<pid_t> idle;
    char sleepName[] = "sleep", seconds[] = "600";
    char *sleepArguments[] = {sleepName, seconds, nullptr};
    for (int i = 0; i < idleCount; ++i) {
        pid_t pid = -1;
        if (posix_spawnp(&pid, "sleep", nullptr, nullptr, sleepArguments, environ) == 0)
            idle.push_back(pid);
    }

    const platform::GatewayServiceConfiguration configuration{bundle, Label, dir.path() + QStringLiteral("/support"), dataHome};
    const auto service = lifecycle::makeSessionGatewayService(configuration);
    const QString pidFile = dataHome + QStringLiteral("/launcher/pid");
    std::vector<double> unregisterTimes;
    std::vector<double> lookTimes;
    for (int i = 0; i <= runs; ++i) {
        QFile::remove(pidFile);
        run(service->registerService());
        while (QFileInfo(pidFile).size() == 0)
            QThread::msleep(5);
        QElapsedTimer timer;
        timer.start();
        run(service->unregisterService());
        const double unregistered = double(timer.nsecsElapsed()) / 1e6;
        timer.restart();
        const auto processes = installer::UpdateProcess::all();
        const double looked = double(timer.nsecsElapsed()) / 1e6;
        if (i == 0) // warming up
            continue;
        unregisterTimes.push_back(unregistered);
        lookTimes.push_back(looked);
        if (i == runs)
            std::printf("processes in the table: %lld\n", static_cast<long long>(processes.size()));
    }

    for (const pid_t pid : idle)
        ::kill(pid, SIGKILL);
    for (const pid_t pid : idle)
        ::waitpid(pid, nullptr, 0);

    const double stop = median(unregisterTimes);
    const double look = median(lookTimes);
    std::printf("idle processes: %d, runs: %d\n", int(idle.size()), runs);
    std::printf("unregister (median): %.1f ms\n", stop);
    std::printf("one look at the process table (median, reference): %.2f ms\n", look);
    std::printf("ratio: %.1f\n", stop / look);
    return 0;
}
