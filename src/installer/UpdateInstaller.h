#pragma once

#include "MacUpdateTransaction.h"
#include "UpdateProcess.h"
#include "UpdateSettings.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <unistd.h>

namespace pylora::installer {

// One run of PyloraUpdateInstaller: accepts a stopped update transaction from the installed app
// that started it, agrees with that app over "ready" / "INSTALL" / "committed", waits for it to
// quit, verifies package and apps again under the Gateway operation lock, exchanges the new app
// with the installed one, records the outcome and relaunches the app.
class UpdateInstaller {
public:
    static constexpr int UsageStatus = 64;

    struct Options {
        int input = STDIN_FILENO;
        int output = STDOUT_FILENO;
        // How long the app may take to quit after "committed".
        std::chrono::milliseconds appExitWait{30'000};
        std::chrono::milliseconds appExitPoll{100};
        // The process that started the installer.
        std::function<std::optional<UpdateProcess>()> parent = [] { return UpdateProcess::inspect(::getppid()); };
        // What releases and bundles are judged against: the build's settings.
        ReleaseEnvironment releaseEnvironment = ReleaseEnvironment::current();
        UpdateKeys keys = UpdateKeys::configured();
        // Starts the installed app again; by default detached in its own session.
        std::function<void(const MacUpdateTransaction &)> relaunch = relaunchDetached;
    };

    explicit UpdateInstaller(Options options);
    UpdateInstaller() : UpdateInstaller(Options{}) {}

    // The whole run for a command line without the program name; returns the exit status.
    int run(const QStringList &arguments);

    // Starts "<destination>/Contents/MacOS/Pylora" with the relaunch arguments, in its own session,
    // with the standard streams on /dev/null and no other descriptor; not waited for.
    static void relaunchDetached(const MacUpdateTransaction &transaction);
    // The executable the installed app runs as.
    static QString appExecutable(const QString &bundlePath);

    // Afterwards: the recorded outcome, for tests.
    const std::optional<MacUpdateTransaction> &acceptedTransaction() const { return m_accepted; }
    bool relaunchRequested() const { return m_relaunch; }

private:
    void work(const QString &state, const QStringList &allowed);
    void accept(const QString &state, const QStringList &allowed);
    void handshake(const QString &state);
    void waitForAppExit();
    void exchangeUnderOperationLock(const QString &state);
    void writeLine(const char *line);
    std::optional<QByteArray> readLine();

    Options m_options;
    std::optional<MacUpdateTransaction> m_accepted;
    std::optional<UpdateProcess> m_parent;
    bool m_relaunch = false;
};

} // namespace pylora::installer
