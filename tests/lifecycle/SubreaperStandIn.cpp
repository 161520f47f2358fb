// pylora-test-subreaper: what surrounds the app in a user's session, for the tests of the
// session login service. It marks itself a child subreaper, as a session manager or tini does, so
// the launcher the app starts detached is adopted by it, and then carries out its actions in
// order:
//   setsid               leads a session (and a group) of its own
//   stranger             the first adopted process it reaps is followed at once by a stranger
//                        that takes the freed pid (through /proc/sys/kernel/ns_last_pid, as a
//                        busy machine can by chance) and leads a session and group of its own
//   stranger-job         the same, but the one taking the freed pid is a job of its session:
//                        leading a group of its own there, carrying what it carries
//   mark-from <record>   runs on with the "mark" of the registration record <record> in its
//                        environment, as a shell started from the Gateway's own tools would
//   job                  starts a job beside it, in its group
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
#include <string>
#include <sys/prctl.h>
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

// A child that reports SIGTERM and waits to be killed.
Watched startWatched(const char *who, Place place)
{
    Watched watched{who};
    int channel[2];
    if (pipe2(channel, O_CLOEXEC | O_NONBLOCK) != 0)
        return watched;
    watched.pid = fork();
    if (watched.pid == 0) {
        if (place == Place::SessionOfItsOwn)
            setsid();
        else if (place == Place::GroupOfItsOwn)
            setpgid(0, 0);
        reportFd = channel[1];
        struct sigaction action {};
        action.sa_handler = reportTermination;
        sigaction(SIGTERM, &action, nullptr);
        for (;;)
            pause();
    }
    // Both sides move a job, as a shell does, so that it leads its group before anything looks.
    if (watched.pid > 0 && place == Place::GroupOfItsOwn)
        setpgid(watched.pid, watched.pid);
    close(channel[1]);
    watched.reports = channel[0];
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

// Takes `pid` for a new stranger: the kernel gives the next process the number after
// ns_last_pid.
Watched startStrangerAt(pid_t pid, Place place, std::string &failure)
{
    const int file = open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
    const std::string last = std::to_string(pid - 1);
    if (file < 0 || write(file, last.data(), last.size()) != ssize_t(last.size())) {
        failure = std::string("ns_last_pid cannot be written: ") + std::strerror(errno);
        if (file >= 0)
            close(file);
        return {};
    }
    close(file);
    Watched stranger = startWatched(place == Place::SessionOfItsOwn ? "stranger" : "job", place);
    if (stranger.pid != pid)
        failure = "the stranger got pid " + std::to_string(stranger.pid) + ", not " + std::to_string(pid);
    return stranger;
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
                const pid_t reaped = waitpid(-1, &status, 0);
                if (reaped < 0 && errno == EINTR)
                    continue;
                if (reaped < 0) {
                    failure = std::string("wait: ") + std::strerror(errno);
                    break;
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
