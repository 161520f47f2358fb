// pylora-test-copy <bundle identifier>: a stand-in copy of the app on the session bus for the
// copy-coordination tests. Prints "ready", then "shown" for each show-window notice meant for it.
#include "platform/RunningCopies.h"

#include <QCoreApplication>
#include <QDBusConnection>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (argc < 2)
        return 2;
    pylora::platform::RunningCopies copies(QString::fromLocal8Bit(argv[1]), QDBusConnection::sessionBus());
    QObject::connect(&copies, &pylora::platform::RunningCopies::showMainWindowRequested, [] {
        std::printf("shown\n");
        std::fflush(stdout);
    });
    auto start = [&]() -> QCoro::Task<> {
        co_await copies.start();
        std::printf("ready\n");
        std::fflush(stdout);
    };
    auto starting = start();
    return application.exec();
}
