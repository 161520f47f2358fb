// pylora-test-subreaper: what surrounds the app in a user's session, for the tests of the
// session login service. It marks itself a child subreaper, as a session manager or tini does, so
// the launcher the app starts detached is adopted by it, and then carries out its actions in
// order:
//   setsid               leads a session (and a group) of its own
//   stranger             the first adopted process it reaps is followed at once by a stranger
//                        that takes the freed pid (as a busy machine can by chance; here
//                        through clone3's set_tid, as soon as no member of the pid's group is
//                        left) and leads a session and group of its own
//   stranger-job         the same, but the one taking the freed pid is a job of its session:
//                        leading a group of its own there, carrying what it carries
//   mark-from <record>   runs on with the "mark" of the registration record <record> in its
//                        environment, as a shell started from the Gateway's own tools would
//   job                  starts a job beside it, in its group
//   hold <pid file>      when the child it runs stops itself (at a test stop point) for the
//                        first time, ends the group led by the process <pid file> names with
//                        SIGTERM and lets the child go on once it has reaped that leader (and a
//                        stranger has taken its number); later stops go on at once
//   run <program> <argument>... ;
//                        runs a child (in its group) to its end; its output passes through
// Then it prints one line for itself and one for each stranger and job: "<who> untouched", or
// the signals it got. A stranger or job still running at the end is killed.
//
// pylora-test-subreaper gateway <folder> [lingering-child | detaching-child]: a Gateway for a
// fake launcher to exec. It writes the pid of its child (with lingering-child) to <folder>/child,
// then its own pid to <folder>/pid. On SIGTERM it ends after a moment; its child leaves for a
// session of its own and lingers until killed. With detaching-child it starts a child only on
// SIGTERM, as a shutdown handler starting a detached helper does: the child leads a session of
// its own and writes its pid to <folder>/detached before the Gateway goes on to end.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <linux/sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

constexpr const char *MarkVariable = "PYLORA_GATEWAY_MARK";

volatile sig_atomic_t terminations = 0;
int reportFd = -1;

void countTermination(int) { ++terminations; }

// A stranger or job tells each SIGTERM through its own pipe.
void reportTermination(int)
{
    const char byte = 'T';
    ssize_t ignored = write(reportFd, &byte, 1);
    (void)ignored;
}

struct Watched {
    std::string who;
    pid_t pid = -1;
    int reports = -1; // the read end of its pipe
    int status = 0;
    bool ended = false;
};

enum class Place { InItsGroup, GroupOfItsOwn, SessionOfItsOwn };

// fork(), or with `pid` above 0 a child that gets exactly that number or is not started: while
// the number is still in use (a member of the group it led lives on), it tries again for a while.
pid_t forkAt(pid_t pid)
{
    if (pid <= 0)
        return fork();
    pid_t numbers[] = {pid};
    clone_args arguments{};
    arguments.exit_signal = SIGCHLD;
    arguments.set_tid = reinterpret_cast<uintptr_t>(numbers);
    arguments.set_tid_size = 1;
    for (int attempt = 0;; ++attempt) {
        const long child = syscall(SYS_clone3, &arguments, sizeof arguments);
        if (child >= 0 || errno != EEXIST || attempt == 6000)
            return pid_t(child);
        usleep(5 * 1000);
    }
}

// A child that reports SIGTERM and waits to be killed; with `pid` above 0, under that number.
Watched startWatched(const char *who, Place place, pid_t pid = 0)
{
    Watched watched{who};
    int channel[2];
    if (pipe2(channel, O_CLOEXEC | O_NONBLOCK) != 0)
        return watched;
    watched.pid = forkAt(pid);
    if (watched.pid < 0) {
        const int error = errno;
        close(channel[0]);
        close(channel[1]);
        errno = error;
        return watched;
    }
    if (watched.pid == 0) {
        if (place == Place::SessionOfItsOwn)
            setsid();
        else if (place == Place::GroupOfItsOwn)
            setpgid(0, 0);
        reportFd = channel[1];
        struct sigaction action {};
        action.sa_handler = reportTermination;
        sigaction(SIGTERM, &action, nullptr);
        const char ready = 'R';
        ssize_t ignored = write(reportFd, &ready, 1);
        (void)ignored;
        for (;;)
            pause();
    }
    // Both sides move a job, as a shell does, so that it leads its group before anything looks.
    if (place == Place::GroupOfItsOwn)
        setpgid(watched.pid, watched.pid);
    close(channel[1]);
    watched.reports = channel[0];
    // Nothing goes on before it stands where it should and tells SIGTERM.
    for (pollfd readable{watched.reports, POLLIN, 0};;) {
        char ready;
        if (poll(&readable, 1, -1) >= 0 && (read(watched.reports, &ready, 1) >= 0 || errno != EAGAIN))
            break;
    }
    return watched;
}

bool writeFile(const std::string &path, const std::string &text)
{
    FILE *file = std::fopen(path.c_str(), "w");
    if (!file)
        return false;
    std::fputs(text.c_str(), file);
    return std::fclose(file) == 0;
}

std::string readFile(const std::string &path)
{
    std::string text;
    if (FILE *file = std::fopen(path.c_str(), "r")) {
        char buffer[4096];
        for (size_t count; (count = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
            text.append(buffer, count);
        std::fclose(file);
    }
    return text;
}

std::string recordedMark(const std::string &recordPath)
{
    const std::string record = readFile(recordPath);
    const size_t key = record.find("\"mark\"");
    if (key == std::string::npos)
        return {};
    const size_t open = record.find('"', record.find(':', key));
    const size_t close = open == std::string::npos ? open : record.find('"', open + 1);
    return close == std::string::npos ? std::string() : record.substr(open + 1, close - open - 1);
}

volatile sig_atomic_t gatewayTerminated = 0;
volatile sig_atomic_t childTerminated = 0;

int runGateway(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    const std::string folder = argv[2];
    if (argc > 3 && std::strcmp(argv[3], "lingering-child") == 0) {
        const pid_t child = fork();
        if (child == 0) {
            struct sigaction action {};
            action.sa_handler = [](int) { childTerminated = 1; };
            sigaction(SIGTERM, &action, nullptr);
            for (;;) {
                pause();
                if (childTerminated == 1) {
                    // Detaches to finish its clean-up, and lingers.
                    setsid();
                    signal(SIGTERM, SIG_IGN);
                    childTerminated = 2;
                }
            }
        }
        if (child < 0 || !writeFile(folder + "/child", std::to_string(child) + "\n"))
            return 1;
    }
    const bool detaching = argc > 3 && std::strcmp(argv[3], "detaching-child") == 0;
    struct sigaction action {};
    action.sa_handler = [](int) { gatewayTerminated = 1; };
    sigaction(SIGTERM, &action, nullptr);
    if (!writeFile(folder + "/pid", std::to_string(getpid()) + "\n"))
        return 1;
    while (!gatewayTerminated)
        pause();
    if (detaching) {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0)
            return 1;
        const pid_t child = fork();
        if (child == 0) {
            signal(SIGTERM, SIG_DFL);
            close(ready[0]);
            setsid();
            writeFile(folder + "/detached", std::to_string(getpid()) + "\n");
            close(ready[1]);
            for (;;)
                pause();
        }
        close(ready[1]);
        // Ends only once the child has left the group, so no group signal can reach it.
        char byte;
        while (child > 0 && read(ready[0], &byte, 1) < 0 && errno == EINTR) {
        }
        close(ready[0]);
    }
    usleep(100 * 1000);
    return 0;
}

// Takes `pid` for a new stranger.
Watched startStrangerAt(pid_t pid, Place place, std::string &failure)
{
    Watched stranger = startWatched(place == Place::SessionOfItsOwn ? "stranger" : "job", place, pid);
    if (stranger.pid != pid)
        failure = "the stranger cannot take pid " + std::to_string(pid) + ": " + std::strerror(errno);
    return stranger;
}

// The number a pid file names; 0 when it names none.
pid_t pidFrom(const std::string &path)
{
    const std::string text = readFile(path);
    char *end = nullptr;
    const long pid = std::strtol(text.c_str(), &end, 10);
    return end != text.c_str() && pid > 1 ? pid_t(pid) : 0;
}

std::string describe(const Watched &watched)
{
    std::string text;
    char byte;
    if (read(watched.reports, &byte, 1) == 1)
        text += "SIGTERM";
    if (watched.ended && WIFSIGNALED(watched.status))
        text += std::string(text.empty() ? "" : ", ") + "killed by SIG" + sigabbrev_np(WTERMSIG(watched.status));
    else if (watched.ended)
        text += std::string(text.empty() ? "" : ", ") + "ended";
    return watched.who + " " + (text.empty() ? "untouched" : text);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "gateway") == 0)
        return runGateway(argc, argv);

    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        std::printf("subreaper: %s\n", std::strerror(errno));
        return 1;
    }
    struct sigaction counting {};
    counting.sa_handler = countTermination;
    sigaction(SIGTERM, &counting, nullptr);

    std::vector<Watched> watched;
    std::optional<Place> stranger;
    std::string holdFile; // with "hold": the leader's pid file, until the first stop
    pid_t heldLeader = 0; // the leader ended during the child's first stop, until reaped
    bool allRan = true;
    std::string failure;
    for (int i = 1; i < argc && failure.empty(); ++i) {
        const std::string action = argv[i];
        if (action == "setsid") {
            if (setsid() < 0)
                failure = std::string("setsid: ") + std::strerror(errno);
        } else if (action == "stranger") {
            stranger = Place::SessionOfItsOwn;
        } else if (action == "stranger-job") {
            stranger = Place::GroupOfItsOwn;
        } else if (action == "mark-from" && i + 1 < argc) {
            const std::string mark = recordedMark(argv[i + 1]);
            if (mark.empty()) {
                failure = "the record names no mark";
                break;
            }
            setenv(MarkVariable, mark.c_str(), 1);
            // Carries it in the environment it runs with, where /proc shows it: the same
            // process, its session, its children and its subreaper role stay.
            std::vector<char *> rest{argv[0]};
            for (int j = i + 2; j < argc; ++j)
                rest.push_back(argv[j]);
            rest.push_back(nullptr);
            std::fflush(stdout);
            execve("/proc/self/exe", rest.data(), environ);
            failure = std::string("exec: ") + std::strerror(errno);
        } else if (action == "job") {
            watched.push_back(startWatched("job", Place::InItsGroup));
        } else if (action == "hold" && i + 1 < argc) {
            holdFile = argv[++i];
        } else if (action == "run") {
            std::vector<char *> command;
            for (++i; i < argc && std::strcmp(argv[i], ";") != 0; ++i)
                command.push_back(argv[i]);
            command.push_back(nullptr);
            std::fflush(stdout);
            const pid_t child = fork();
            if (child == 0) {
                signal(SIGTERM, SIG_DFL);
                execvp(command[0], command.data());
                _exit(127);
            }
            for (;;) {
                int status = 0;
                const pid_t reaped = waitpid(-1, &status, WUNTRACED);
                if (reaped < 0 && errno == EINTR)
                    continue;
                if (reaped < 0) {
                    failure = std::string("wait: ") + std::strerror(errno);
                    break;
                }
                if (WIFSTOPPED(status)) {
                    if (reaped == child && !holdFile.empty()) {
                        heldLeader = pidFrom(holdFile);
                        holdFile.clear();
                        if (heldLeader > 1 && kill(-heldLeader, SIGTERM) == 0)
                            continue;
                        std::printf("hold: no group to end (%d)\n", int(heldLeader));
                        heldLeader = 0;
                    }
                    kill(reaped, SIGCONT);
                    continue;
                }
                if (reaped == child) {
                    allRan = allRan && WIFEXITED(status) && WEXITSTATUS(status) == 0;
                    break;
                }
                bool known = false;
                for (Watched &entry : watched) {
                    if (entry.pid == reaped) {
                        entry.ended = true;
                        entry.status = status;
                        known = true;
                    }
                }
                if (!known && stranger) {
                    std::string taken;
                    const Watched started = startStrangerAt(reaped, *stranger, taken);
                    stranger.reset();
                    if (started.pid > 0)
                        watched.push_back(started);
                    if (!taken.empty())
                        std::printf("stranger: %s\n", taken.c_str());
                }
                if (heldLeader > 0 && reaped == heldLeader) {
                    heldLeader = 0;
                    kill(child, SIGCONT);
                }
            }
        } else {
            failure = "unknown action " + action;
        }
    }
    if (!failure.empty())
        std::printf("subreaper: %s\n", failure.c_str());

    // Signals still on their way land before the count is read.
    usleep(100 * 1000);
    for (Watched &entry : watched) {
        if (!entry.ended && waitpid(entry.pid, &entry.status, WNOHANG) == entry.pid)
            entry.ended = true;
    }
    std::printf("self %s\n", terminations > 0 ? "SIGTERM" : "untouched");
    for (const Watched &entry : watched)
        std::printf("%s\n", describe(entry).c_str());
    for (Watched &entry : watched) {
        if (!entry.ended) {
            kill(entry.pid, SIGKILL);
            waitpid(entry.pid, nullptr, 0);
        }
    }
    return allRan && failure.empty() ? 0 : 1;
}
