// pylora-test-lock-holder <support folder> <program> [arguments...]: takes host-instance.lock in
// the folder, as a managing copy does, and becomes <program> still holding it (same pid, so the
// pid in the file names the program).
#include "app/HostInstanceLock.h"

#include <QString>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    std::shared_ptr<pylora::app::HostInstanceLock> lock;
    try {
        lock = pylora::app::HostInstanceLock::acquire(QString::fromLocal8Bit(argv[1]));
    } catch (const pylora::Error &error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.description()));
        return 3;
    }
    // The lock belongs to the open file, which a descriptor kept across exec keeps open.
    if (::fcntl(lock->descriptor(), F_DUPFD, 3) < 0)
        return 4;
    ::execv(argv[2], argv + 2);
    std::perror("exec");
    return 5;
}
