// Stands in for the installed app's executable (Contents/MacOS/Pylora) in the installer's tests.
// Started by a test, it starts the installer and plays the app's side of the line protocol as
// PYLORA_FAKE_APP_SCRIPT says; started again by the installer ("-n" ...), it notes the relaunch.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string env(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

void append(const std::string &path, const std::string &text)
{
    if (path.empty())
        return;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
}

bool readLine(int fd, std::string &line)
{
    line.clear();
    char byte = 0;
    while (true) {
        const ssize_t n = ::read(fd, &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        if (byte == '\n')
            return true;
        line.push_back(byte);
    }
}

void writeAll(int fd, const std::string &text)
{
    (void)!::write(fd, text.data(), text.size());
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc > 1 && std::strcmp(argv[1], "-n") == 0) {
        char self[4096] = {};
        (void)!::readlink("/proc/self/exe", self, sizeof self - 1);
        std::string note = std::string("relaunched ") + self;
        for (int i = 1; i < argc; ++i)
            note += std::string(" ") + argv[i];
        // Descriptors beyond the standard three came from someone else.
        if (DIR *fds = ::opendir("/proc/self/fd")) {
            while (const dirent *entry = ::readdir(fds)) {
                const int fd = std::atoi(entry->d_name);
                if (fd > STDERR_FILENO && fd != ::dirfd(fds))
                    note += std::string(" +fd") + entry->d_name;
            }
            ::closedir(fds);
        }
        append(env("PYLORA_FAKE_APP_MARKER"), note + "\n");
        return 0;
    }

    if (argc > 1 && std::strcmp(argv[1], "--wait") == 0) {
        ::pause(); // an app that never quits
        return 0;
    }

    const std::string installer = env("PYLORA_FAKE_APP_INSTALLER");
    const std::string state = env("PYLORA_FAKE_APP_STATE");
    const std::string script = env("PYLORA_FAKE_APP_SCRIPT");
    const std::string transcript = env("PYLORA_FAKE_APP_TRANSCRIPT");
    // Left open across exec on purpose, as an app's own lock might be: the relaunched app must
    // not inherit it from the installer.
    (void)::open("/dev/null", O_RDONLY);
    int toInstaller[2], fromInstaller[2];
    if (installer.empty() || ::pipe2(toInstaller, O_CLOEXEC) != 0 || ::pipe2(fromInstaller, O_CLOEXEC) != 0)
        return 2;
    const pid_t child = ::fork();
    if (child < 0)
        return 2;
    if (child == 0) {
        ::dup2(toInstaller[0], STDIN_FILENO);
        ::dup2(fromInstaller[1], STDOUT_FILENO);
        ::execl(installer.c_str(), installer.c_str(), state.c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(toInstaller[0]);
    ::close(fromInstaller[1]);
    const int input = toInstaller[1], output = fromInstaller[0];

    std::string line;
    if (!readLine(output, line)) {
        append(transcript, "<eof>\n");
        ::waitpid(child, nullptr, 0); // the installer ended on its own: nothing to hand over
        return 0;
    }
    append(transcript, line + "\n");
    if (script == "install" || script == "install-linger") {
        writeAll(input, "INSTALL\n");
        ::close(input);
        if (readLine(output, line))
            append(transcript, line + "\n");
        if (script == "install-linger")
            ::usleep(unsigned(std::atoi(env("PYLORA_FAKE_APP_LINGER_MS").c_str())) * 1000);
        return 0; // the app quits; the installer carries on without it
    }
    if (script == "wrong")
        writeAll(input, "install\n");
    else if (script == "silent")
        ::usleep(300 * 1000);
    ::close(input);
    while (readLine(output, line))
        append(transcript, line + "\n");
    ::waitpid(child, nullptr, 0);
    return 0;
}
