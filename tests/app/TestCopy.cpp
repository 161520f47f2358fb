// pylora-test-copy <bundle identifier> [support folder]: a stand-in copy of the app on the session
// bus for the copy-coordination tests. Given a folder, it first takes host-instance.lock there, as
// a managing copy does. Prints "ready", then "shown" for each show-window notice meant for it.
#include "app/HostInstanceLock.h"
#include "platform/RunningCopies.h"

#include <QCoreApplication>
#include <QDBusConnection>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (argc < 2)
        return 2;
    std::shared_ptr<pylora::app::HostInstanceLock> lock;
    if (argc >= 3) {
        try {
            lock = pylora::app::HostInstanceLock::acquire(QString::fromLocal8Bit(argv[2]));
        } catch (const pylora::Error &error) {
            std::fprintf(stderr, "%s\n", qPrintable(error.description()));
            return 3;
        }
    }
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
