#include "lifecycle/CodexDiscovery.h"
#include "lifecycle/GatewayLifecycleError.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

using namespace pylora;
using namespace pylora::lifecycle;
using namespace std::chrono_literals;

namespace {

// Holds up every start of a file: the kernel makes an exec of a leased file wait until the
// lease holder lets go.
class StartBlocker {
public:
    explicit StartBlocker(const QString &path) : m_previous(std::signal(SIGIO, SIG_IGN)) // the lease-break notice
    {
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        m_holds = m_fd >= 0 && ::fcntl(m_fd, F_SETLEASE, F_WRLCK) == 0;
    }
    ~StartBlocker()
    {
        if (m_releaser.joinable())
            m_releaser.join();
        if (m_fd >= 0)
            ::close(m_fd);
        std::signal(SIGIO, m_previous);
    }
    bool holds() const { return m_holds; }
    void releaseAfter(std::chrono::milliseconds span)
    {
        m_releaser = std::thread([fd = m_fd, span] {
            std::this_thread::sleep_for(span);
            ::fcntl(fd, F_SETLEASE, F_UNLCK);
        });
    }

private:
    void (*m_previous)(int);
    int m_fd = -1;
    bool m_holds = false;
    std::thread m_releaser;
};

class CodexDiscoveryTest : public testing::Test {
protected:
    QString root() const { return m_dir.path(); }
    QString home() const { return root() + QStringLiteral("/home"); }

    // Writes an executable shell script and returns its path.
    QString script(const QString &relative, const QByteArray &body)
    {
        const QString path = root() + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("#!/bin/sh\n" + body + "\n");
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    CodexDiscovery::Environment environment(const QString &pathVariable = {}) const
    {
        return {pathVariable, home(), root() + QStringLiteral("/Pylora.app/Contents/Resources/Gateway/bin")};
    }
    std::optional<QString> probe(const QByteArray &body, std::chrono::milliseconds limit = 5s)
    {
        return CodexDiscovery::probeVersion(script(QStringLiteral("bin/codex"), body), limit, environment());
    }
    pid_t pidIn(const QString &name) const
    {
        QFile file(root() + QLatin1Char('/') + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt() : 0;
    }

    QTemporaryDir m_dir;
};

TEST_F(CodexDiscoveryTest, CandidatesComeFromPathThenNvmThenFixedFolders)
{
    for (const char *version : {"v18.20.4", "v20.11.1", "v9.0.0"})
        QDir().mkpath(home() + QStringLiteral("/.nvm/versions/node/") + QLatin1String(version));
    const QString nvm = home() + QStringLiteral("/.nvm/versions/node/");
    const QStringList fixedTail{home() + QStringLiteral("/.local/bin/codex"), QStringLiteral("/home/linuxbrew/.linuxbrew/bin/codex")};

    EXPECT_EQ(CodexDiscovery::candidatePaths(environment(QStringLiteral("/usr/local/bin::/opt/homebrew/bin:relative/bin:./x:/tools/"))),
              QStringList({QStringLiteral("/usr/local/bin/codex"), QStringLiteral("/opt/homebrew/bin/codex"),
                           QStringLiteral("/tools//codex"), nvm + QStringLiteral("v9.0.0/bin/codex"),
                           nvm + QStringLiteral("v20.11.1/bin/codex"), nvm + QStringLiteral("v18.20.4/bin/codex")})
                  + fixedTail);

    EXPECT_EQ(CodexDiscovery::candidatePaths(environment()).first(), nvm + QStringLiteral("v9.0.0/bin/codex"));
    QDir(home() + QStringLiteral("/.nvm")).removeRecursively();
    EXPECT_EQ(CodexDiscovery::candidatePaths(environment()),
              QStringList({QStringLiteral("/opt/homebrew/bin/codex"), QStringLiteral("/usr/local/bin/codex")}) + fixedTail);
}

TEST_F(CodexDiscoveryTest, AVersionIsOneCodexCliLineOnStandardOutputOfACleanExit)
{
    struct Case {
        const char *body;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"echo 'codex-cli 0.20.0'", QStringLiteral("codex-cli 0.20.0")},
        {"printf '  codex-cli 1.2.3-beta  \\n\\n'", QStringLiteral("codex-cli 1.2.3-beta")},
        {"printf 'codex-cli 0.20.0\\nsecond line\\n'", std::nullopt},
        {"echo 'codex 0.20.0'", std::nullopt},
        {"echo 'codex-cli'", std::nullopt},
        {"echo 'codex-cli 1 2'", std::nullopt},
        {"echo 'codex-cli 0.20.0'; exit 1", std::nullopt},
        {"echo 'codex-cli 0.20.0' >&2", std::nullopt},
        {"head -c 70000 /dev/zero | tr '\\0' 'a'", std::nullopt},
        {"kill -9 $$", std::nullopt},
    };
    for (const Case &testCase : cases)
        EXPECT_EQ(probe(testCase.body), testCase.expected) << testCase.body;
}

TEST_F(CodexDiscoveryTest, HangingProbeIsKilledAtItsLimit)
{
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(probe("echo $$ > '" + root().toUtf8() + "/hung'; echo 'codex-cli 1'; exec sleep 300", 300ms), std::nullopt);
    // Far below the script's own run time, with room for a loaded machine.
    EXPECT_LT(timer.elapsed(), 15000);
    const pid_t hung = pidIn(QStringLiteral("hung"));
    ASSERT_GT(hung, 0);
    EXPECT_NE(kill(hung, 0), 0);

    // A CLI that exits but leaves a child holding the pipe open does not hold the probe: an
    // answer at all (not a time-out) shows it did not wait for the pipe.
    timer.restart();
    EXPECT_EQ(probe("echo 'codex-cli 2'; sleep 300 & echo $! > '" + root().toUtf8() + "/holder'", 30s), QStringLiteral("codex-cli 2"));
    EXPECT_LT(timer.elapsed(), 30000);
    kill(pidIn(QStringLiteral("holder")), SIGKILL);
}

TEST_F(CodexDiscoveryTest, TimeSpentStartingCountsAgainstTheLimit)
{
    // Starting takes 0.8 s and the answer comes 0.8 s later: past the 1.2 s limit in all,
    // though within it counted from the start.
    const QString path = script(QStringLiteral("bin/codex"), "sleep 0.8; echo 'codex-cli 1'");
    StartBlocker blocker(path);
    if (!blocker.holds())
        GTEST_SKIP() << "file leases are not available here";
    blocker.releaseAfter(800ms);
    EXPECT_EQ(CodexDiscovery::probeVersion(path, 1200ms, environment()), std::nullopt);
}

TEST_F(CodexDiscoveryTest, LocateTriesCandidatesInOrderWithinTheBudget)
{
    // A link to a script: the probe runs the link with the link's folder first on PATH; the
    // stored path is the script's real path.
    const QString real = script(QStringLiteral("lib/codex.js"), "echo \"codex-cli ${PATH%%:*}\"");
    QDir().mkpath(root() + QStringLiteral("/b"));
    QFile::link(real, root() + QStringLiteral("/b/codex"));
    script(QStringLiteral("a/codex"), "echo 'not codex'");
    QFile(root() + QStringLiteral("/c/codex")).open(QIODevice::WriteOnly); // not executable
    const auto environment = this->environment(root() + QStringLiteral("/c:") + root() + QStringLiteral("/a:") + root() + QStringLiteral("/b"));
    const auto found = CodexDiscovery::locate(environment);
    EXPECT_EQ(found.path, QFileInfo(real).canonicalFilePath());
    EXPECT_EQ(found.version, QStringLiteral("codex-cli ") + root() + QStringLiteral("/b"));

    EXPECT_THROW(CodexDiscovery::locate(environment, [] { return true; }), CancelledError);

    // Hanging candidates use up the budget; the next one is not tried.
    const QString marker = root() + QStringLiteral("/tried");
    for (const char *folder : {"h1", "h2"})
        script(QLatin1String(folder) + QStringLiteral("/codex"), "exec sleep 300");
    script(QStringLiteral("h3/codex"), "touch '" + marker.toUtf8() + "'; echo 'codex-cli 3'");
    QElapsedTimer timer;
    timer.start();
    try {
        CodexDiscovery::locate(this->environment(root() + QStringLiteral("/h1:") + root() + QStringLiteral("/h2:") + root() + QStringLiteral("/h3")),
                               {}, {500ms, 250ms});
        FAIL() << "found a hanging CLI";
    } catch (const GatewayLifecycleError &error) {
        EXPECT_EQ(error.kind(), GatewayLifecycleError::Kind::CodexNotFound);
    }
    EXPECT_LT(timer.elapsed(), 15000); // far below the hanging scripts' run time
    EXPECT_FALSE(QFileInfo::exists(marker));
}

} // namespace
