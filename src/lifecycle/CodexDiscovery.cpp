/*
 * Finds a Codex CLI by building an ordered list of candidate paths from PATH, nvm installs and
 * fixed folders, then running each executable one with --version until one answers with a
 * codex-cli version line. locate shares one deadline across all candidates and gives each probe
 * the smaller of the time left and the per-probe limit. probeVersion polls its child in short
 * steps, so the deadline and the cancellation callback are both checked while the child starts and
 * while it writes. The first path that answers is returned with its links resolved.
 */
#include "CodexDiscovery.h"

#include "GatewayLifecycleError.h"
#include "common/BootClock.h"
#include "platform/GatewayServiceManaging.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>

namespace pylora::lifecycle::CodexDiscovery {

namespace {

using namespace std::chrono_literals;

// Output is read in blocks of this size; the poll interval bounds how late a passed deadline or a
// cancellation is noticed.
constexpr qint64 ReadBlock = 4096;
constexpr int PollMilliseconds = 10;

bool isCodexVersion(const QString &text)
{
    // \A and \z anchor the whole text, so "codex-cli 0.20.0" matches, while a second line or a
    // third word does not; \S+ demands one version token with no spaces.
    static const QRegularExpression pattern(QStringLiteral("\\Acodex-cli \\S+\\z"), QRegularExpression::UseUnicodePropertiesOption);
    return pattern.match(text).hasMatch();
}

} // namespace

Environment currentEnvironment(const QString &bundlePath)
{
    return {
        qEnvironmentVariable("PATH"),
        QDir::homePath(),
        bundlePath + QStringLiteral("/Contents/Resources/Gateway/bin"),
    };
}

QStringList candidatePaths(const Environment &environment)
{
    QStringList candidates;
    // SkipEmptyParts drops empty entries, so "::/usr/bin" yields only "/usr/bin".
    const QStringList entries = environment.pathVariable.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString &entry : entries) {
        // A relative entry would make the result depend on whatever folder the app runs in.
        if (!entry.startsWith(QLatin1Char('/')))
            continue;
        candidates.append(entry + QStringLiteral("/codex"));
    }

    const QString nvmFolder = environment.homeFolder + QStringLiteral("/.nvm/versions/node");
    // Hidden and System entries count as versions too; NoSort because the list is sorted next.
    QStringList versions = QDir(nvmFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    // Descending character order, not numeric: "v20.1.0" precedes "v18.17.0", but "v9.0.0"
    // precedes both because '9' is greater than '2'.
    std::sort(versions.begin(), versions.end(), [](const QString &a, const QString &b) { return a > b; });
    for (const QString &version : versions)
        candidates.append(nvmFolder + QLatin1Char('/') + version + QStringLiteral("/bin/codex"));

    candidates.append(QStringLiteral("/opt/homebrew/bin/codex"));
    candidates.append(QStringLiteral("/usr/local/bin/codex"));
    candidates.append(environment.homeFolder + QStringLiteral("/.local/bin/codex"));
    candidates.append(QStringLiteral("/home/linuxbrew/.linuxbrew/bin/codex"));
    candidates.removeDuplicates(); // keeps each path's first position
    return candidates;
}

std::optional<QString> probeVersion(const QString &path, std::chrono::milliseconds limit, const Environment &environment,
                                    const std::function<bool()> &isCancelled)
{
    QProcess process;
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    // The child's PATH is the candidate's own folder, then the bundle's Gateway bin folder, then
    // the system folders; the app's PATH is not passed on.
    variables.insert(QStringLiteral("PATH"), QStringList{QFileInfo(path).path(), environment.gatewayBinFolder, QStringLiteral("/usr/bin"),
                                                         QStringLiteral("/bin"), QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")}
                                                 .join(QLatin1Char(':')));
    process.setProcessEnvironment(variables);
    process.setProgram(path);
    process.setArguments({QStringLiteral("--version")});
    // The child shares the app's standard input and its error output is discarded, so only
    // standard output is collected.
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    process.setStandardErrorFile(QProcess::nullDevice());
    process.setReadChannel(QProcess::StandardOutput);
    // Starting counts against the limit: a start held up by a slow disk must not stretch it.
    const Deadline deadline = Deadline::after(limit);
    const auto stopped = [&] { return deadline.hasPassed() || (isCancelled && isCancelled()); };
    process.start(QIODevice::ReadOnly);
    // A start still pending is checked every 10 ms; NotRunning means starting has failed, and
    // nothing was started that needs killing.
    while (!process.waitForStarted(PollMilliseconds)) {
        if (process.state() == QProcess::NotRunning)
            return std::nullopt;
        if (stopped()) {
            process.kill();
            // Waits without a limit so the killed child is reaped before returning.
            process.waitForFinished(-1);
            return std::nullopt;
        }
    }

    QByteArray collected;
    bool completed = false;
    // Loops until the output passes the cap, the deadline passes or cancellation comes, each
    // leaving `completed` false; a non-empty block is followed by another read, and only an empty
    // read after the child has ended marks all output drained.
    for (;;) {
        const QByteArray block = process.read(ReadBlock);
        collected += block;
        // Stops once more than OutputCap bytes arrived, for example at 65537.
        if (collected.size() > OutputCap)
            break;
        if (stopped())
            break;
        if (!block.isEmpty())
            continue;
        if (process.state() != QProcess::NotRunning) {
            // Wakes early when output arrives or the process ends; never past the poll interval.
            process.waitForReadyRead(PollMilliseconds);
            continue;
        }
        completed = true;
        break;
    }
    if (!completed) {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(-1);
        }
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    // Trimming removes the trailing newline, so "codex-cli 0.20.0\n" is tested as "codex-cli
    // 0.20.0".
    const QString text = QString::fromUtf8(collected).trimmed();
    if (!isCodexVersion(text))
        return std::nullopt;
    return text;
}

Executable locate(const Environment &environment, const std::function<bool()> &isCancelled, Budget budget)
{
    const Deadline deadline = Deadline::after(budget.lookup);
    const QStringList candidates = candidatePaths(environment);
    for (const QString &candidate : candidates) {
        // A cancellation during a probe only makes that probe return nothing; this check, at the
        // start of the next iteration, is what throws.
        if (isCancelled && isCancelled())
            throw CancelledError();
        if (deadline.hasPassed())
            break;
        if (!platform::isExecutableFile(candidate))
            continue;
        // With 7000 ms of the lookup left each probe gets the full 5000; with 2000 left it gets
        // 2000.
        const auto limit = std::min<std::chrono::milliseconds>(deadline.remaining(), budget.probe);
        if (const auto version = probeVersion(candidate, limit, environment, isCancelled))
            return {QFileInfo(candidate).canonicalFilePath(), *version};
    }
    // Reached both when every candidate fails and when the lookup deadline passes first.
    throw GatewayLifecycleError::codexNotFound();
}

} // namespace pylora::lifecycle::CodexDiscovery
