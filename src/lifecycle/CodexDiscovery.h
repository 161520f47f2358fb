#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

namespace pylora::lifecycle {

// Finding the Codex CLI that the Gateway is to run. Everything here blocks its thread (the
// probes poll a child process) and runs off the main thread, inside the configuration
// preparation; `isCancelled` is checked between candidates and during a probe.
namespace CodexDiscovery {

struct Executable {
    QString path;    // absolute, links resolved
    QString version; // e.g. "codex-cli 0.20.0"
};

struct Environment {
    QString pathVariable; // the app's PATH (empty when unset)
    QString homeFolder;
    QString gatewayBinFolder; // the bundle's Contents/Resources/Gateway/bin, second on a probe's PATH
};

inline constexpr std::chrono::milliseconds LookupBudget{10000};
inline constexpr std::chrono::milliseconds ProbeLimit{5000};
inline constexpr qsizetype OutputCap = 65536;

// The app's own environment and the bundle's Gateway runtime folder.
Environment currentEnvironment(const QString &bundlePath);

// PATH entries + "/codex" (empty and relative entries dropped), then each nvm version's
// "bin/codex" (folder names in descending character order), then the fixed folders; no path
// twice. Never fails.
QStringList candidatePaths(const Environment &environment);

// Runs `path --version` and returns its trimmed answer when the process exits with status 0
// and the whole answer matches "codex-cli <version>"; nothing otherwise (not startable, non-zero
// status, other text, more than 64 KiB, still running when `limit` ends or when cancelled,
// in which case it is killed). Never throws.
std::optional<QString> probeVersion(const QString &path, std::chrono::milliseconds limit, const Environment &environment,
                                    const std::function<bool()> &isCancelled = {});

struct Budget {
    std::chrono::milliseconds lookup = LookupBudget;
    std::chrono::milliseconds probe = ProbeLimit;
};

// The first candidate that is an executable file and answers like a Codex CLI, within the
// lookup budget (each probe getting at most `probe` of it). Throws
// GatewayLifecycleError::codexNotFound, or CancelledError.
Executable locate(const Environment &environment, const std::function<bool()> &isCancelled = {}, Budget budget = {});

} // namespace CodexDiscovery

} // namespace pylora::lifecycle
