#pragma once

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

// A child leading a group of its own that ends when let go and is left unreaped, as a stopped
// Gateway stays under an init that does not reap (containers). Reaped by the destructor.
struct UnreapedLeader {
    pid_t pid = -1;
    int hold = -1;

    UnreapedLeader()
    {
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0)
            return;
        pid = ::fork();
        if (pid == 0) {
            ::close(pipe[1]);
            ::setpgid(0, 0);
            char byte;
            (void)!::read(pipe[0], &byte, 1);
            ::_exit(0);
        }
        ::close(pipe[0]);
        hold = pipe[1];
        if (pid > 0)
            ::setpgid(pid, pid);
    }
    UnreapedLeader(const UnreapedLeader &) = delete;
    UnreapedLeader &operator=(const UnreapedLeader &) = delete;

    // Returns once the child has ended, without reaping it.
    void end()
    {
        ::close(hold);
        hold = -1;
        siginfo_t info{};
        ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT);
    }
    ~UnreapedLeader()
    {
        if (hold >= 0)
            ::close(hold);
        if (pid > 0)
            ::waitpid(pid, nullptr, 0);
    }
};
