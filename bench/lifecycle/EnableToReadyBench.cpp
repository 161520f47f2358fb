// How long the user waits after "enable": from GatewayLifecycleModel::enable() until the model
// has verified the Gateway ready, through the login service's session back end, the
// development bundle's launcher and the Gateway stand-in. The readiness wait probes once at
// once, finds nothing listening yet and pauses for the startup policy's retry interval before
// it probes again, so that first pause is the floor of the wait and the reference of the
// ratio; the stand-in's own time from the start of its process to listening, which it logs
// ("startup_ms=") in the same run, is printed beside it.
//
// Usage: lifecycle_enable_ready_bench [runs]   (10 by default; one more run warms up first)
#include "common/Preferences.h"
#include "lifecycle/GatewayLifecycleModel.h"
#include "lifecycle/GatewayServiceFactory.h"
#include "lifecycle/SessionGatewayService.h"
#include "platform/NetworkPathMonitor.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace pylora;

namespace {

template <typename T>
T run(QCoro::Task<T> task)
{
    QEventLoop loop;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    auto wrapper = [&]() -> QCoro::Task<> {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            result = true;
        } else {
            result = co_await std::move(task);
        }
        loop.quit();
    };
    auto running = wrapper();
    if (!result)
        loop.exec();
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

quint16 freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return (values[values.size() / 2] + values[(values.size() - 1) / 2]) / 2;
}

// The last "startup_ms=" the stand-in logged.
std::optional<double> standInStartup(const QString &log)
{
    const auto matches = QRegularExpression(QStringLiteral("startup_ms=([0-9.]+)")).globalMatch(log);
    std::optional<double> last;
    for (auto it = matches; it.hasNext();)
        last = it.next().captured(1).toDouble();
    return last;
}

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    // A private home: the support folder, the preferences and the installed bundle live there.
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/pylora-bench-XXXXXX"));
    const QString root = QDir(home.path()).canonicalPath();
    qputenv("HOME", root.toUtf8());
    qputenv("XDG_DATA_HOME", (root + QStringLiteral("/.local/share")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/.config")).toUtf8());
    QCoreApplication app(argc, argv);

    const QString bundle = root + QStringLiteral("/Applications/Pylora.app");
    QDir().mkpath(root + QStringLiteral("/Applications"));
    if (QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), QStringLiteral(PYLORA_DEV_BUNDLE), bundle}) != 0) {
        std::fprintf(stderr, "cannot copy the development bundle %s\n", PYLORA_DEV_BUNDLE);
        return 1;
    }
    const QString support = root + QStringLiteral("/.local/share/Pylora");
    lifecycle::ManagedGatewayConfigurationStore store(support, false);
    Preferences preferences(root + QStringLiteral("/.config/Pylora/bench.json"));
    std::shared_ptr<lifecycle::SessionGatewayService> service = lifecycle::makeSessionGatewayService(lifecycle::gatewayServiceConfiguration(bundle, false));
    service->setTerminationGrace(std::chrono::milliseconds(2000));

    const lifecycle::GatewayStartupPolicy policy;
    std::vector<double> enableToReady;
    std::vector<double> execToListening;
    for (int i = 0; i <= runs; ++i) {
        lifecycle::ManagedGatewayConfiguration configuration;
        configuration.hostId = QStringLiteral("host_bench");
        configuration.codexExecutable = QStringLiteral("/usr/bin/true");
        configuration.codexVersion = QStringLiteral("codex-cli 0.0.0");
        configuration.port = freePort();
        store.save(configuration);
        QFile::remove(support + QStringLiteral("/Logs/gateway.stdout.log"));
        preferences.setValue(QStringLiteral("gateway.desiredRunning"), false);

        lifecycle::GatewayLifecycleModel::Setup setup{store, &preferences, bundle, policy,
                                                     [] { return true; }, [] { return false; }};
        setup.service = service;
        // No Codex lookup: the machine may have no Codex CLI, and the lookup is not the start.
        setup.prepare = [store](std::optional<lifecycle::GatewayNetworkSettings>, Cancellation) -> QCoro::Task<lifecycle::ManagedGatewayConfiguration> {
            co_return lifecycle::ManagedGatewayConfiguration::decode(readFile(store.filePath(QStringLiteral("gateway.json"))));
        };
        setup.makePathMonitor = [] { return std::unique_ptr<platform::NetworkPathMonitor>(); };
        lifecycle::GatewayLifecycleModel model(std::move(setup));

        QElapsedTimer timer;
        timer.start();
        run(model.enable());
        const double elapsed = double(timer.nsecsElapsed()) / 1e6;
        const bool ready = model.gatewayReachable() && model.startupPhase() == QStringLiteral("已就绪");
        const auto startup = standInStartup(QString::fromUtf8(readFile(support + QStringLiteral("/Logs/gateway.stdout.log"))));
        run(model.disable());
        if (!ready || !startup) {
            std::fprintf(stderr, "run %d: not ready (%s %s)\n", i, qPrintable(model.startupPhase()), qPrintable(model.errorMessage()));
            return 1;
        }
        if (i == 0)
            continue; // warm-up: caches and the first node start
        enableToReady.push_back(elapsed);
        execToListening.push_back(*startup);
        std::printf("run %2d: enable to ready %7.1f ms, stand-in exec to listening %6.1f ms\n", i, elapsed, *startup);
    }
    const double lifecycle = median(enableToReady);
    const double standIn = median(execToListening);
    const double firstPause = policy.retryInterval * 1000;
    std::printf("median of %d: enable to verified ready %.1f ms, stand-in exec to listening %.1f ms\n", runs, lifecycle, standIn);
    std::printf("enable to ready / first readiness pause (%.0f ms): %.2fx (goal <= 1.5x)\n", firstPause, lifecycle / firstPause);
    return 0;
}
