// pylora-service register|unregister|status <bundle>: drives the login service of a bundle
// through its session back end, the one that never touches the user's own systemd. Used by
// `make run`; handy when poking at the launcher by hand.
#include "installer/PyloraPaths.h"
#include "lifecycle/GatewayServiceFactory.h"
#include "platform/AppBundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <optional>

using namespace pylora;

namespace {

const char *statusName(platform::GatewayServiceStatus status)
{
    switch (status) {
    case platform::GatewayServiceStatus::NotRegistered:
        return "not registered";
    case platform::GatewayServiceStatus::Enabled:
        return "enabled";
    case platform::GatewayServiceStatus::RequiresApproval:
        return "requires approval";
    case platform::GatewayServiceStatus::NotFound:
        return "not found";
    }
    // Reached only for a value outside the four named ones.
    return "unknown";
}

QCoro::Task<int> run(QString command, QString bundlePath)
{
    // Whether the bundle is an acceptance build picks both its service configuration and the agent
    // name printed later.
    const bool acceptance = platform::AppBundle::at(bundlePath).isAcceptance();
    auto service = lifecycle::makeSessionGatewayService(lifecycle::gatewayServiceConfiguration(bundlePath, acceptance));
    try {
        if (command == QLatin1String("register"))
            co_await service->registerService();
        else if (command == QLatin1String("unregister"))
            co_await service->unregisterService();
        // The status is printed after every command, so "status" only prints it.
        std::printf("%s: %s\n", qPrintable(installer::PyloraPaths::agent(acceptance)), statusName(co_await service->status()));
        co_return 0;
    } catch (const Error &error) {
        std::fprintf(stderr, "pylora-service: %s\n", error.what());
        co_return 1;
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const QStringList commands{QStringLiteral("register"), QStringLiteral("unregister"), QStringLiteral("status")};
    // Exactly one command and one bundle path are required.
    if (arguments.size() != 3 || !commands.contains(arguments.at(1))) {
        std::fprintf(stderr, "usage: pylora-service register|unregister|status <path of Pylora.app>\n");
        return 2;
    }
    // A relative bundle path is resolved against the current folder.
    const QString bundle = QFileInfo(arguments.at(2)).absoluteFilePath();
    // Stays 1 unless the coroutine finishes and stores its result.
    int status = 1;
    auto finish = [](QString command, QString bundlePath, int *result) -> QCoro::Task<> {
        *result = co_await run(command, bundlePath);
        QCoreApplication::quit();
    };
    // The optional keeps the task alive until the event loop ends; a dropped task could be
    // destroyed mid-run.
    std::optional<QCoro::Task<>> task;
    // The work starts from a zero timer, so the coroutine runs inside the event loop started next;
    // finish quits that loop when run returns.
    QTimer::singleShot(0, [&] { task.emplace(finish(arguments.at(1), bundle, &status)); });
    app.exec();
    return status;
}
