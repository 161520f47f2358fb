/*
 * Reads and writes the Gateway's settings files in the store's directory: gateway.json (host
 * identity, located executable and its version, name, port, relay), the two API files with their
 * access keys, and the relay credential. prepare builds and saves the managed configuration on a
 * worker thread and waits for that worker even after cancellation, so no write outlives the
 * caller's task. API files are accepted only as small owner-only regular files and are validated
 * after decoding. Writers keep a stored key unless rotation is requested, creating one only when
 * an enabled interface has none. Relay enrollment saves gateway.json from inside the credential
 * replacement.
 */
#include "ManagedGatewayConfigurationStore.h"

#include "GatewayLifecycleError.h"
#include "GatewayStartupSupport.h" // lcLifecycle
#include "RelayCredentialFile.h"
#include "RelayEnrollmentClient.h"
#include "common/Async.h"
#include "common/Json.h"
#include "common/PrivateFiles.h"
#include "installer/MacUpdateError.h"
#include "installer/UpdateFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <QtConcurrent>

#include <sodium.h>

#include <atomic>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace pylora::lifecycle {

namespace {

// All three files sit directly in the store's directory and are reached through filePath.
const QString GatewayFileName = QStringLiteral("gateway.json");
const QString CodexAPIFileName = QStringLiteral("codex-api.json");
const QString GenerationAPIFileName = QStringLiteral("generation-api.json");

// gateway.json holds nothing secret; the cap only keeps a runaway file from being read whole.
constexpr qint64 MaximumGatewayFileSize = 1024 * 1024;
// API files hold an access key; any file above 4096 bytes is refused as insecure rather than
// truncated.
constexpr qint64 MaximumAPIFileSize = 4096;

QByteArray readGatewayFile(const QString &path)
{
    return PrivateFiles::readFile(path, MaximumGatewayFileSize, PrivateFiles::Modes::Any);
}

// 32 random bytes from libsodium become 64 lower-case hex digits, the form isAccessKey accepts. A
// failing sodium_init surfaces as EIO.
QString newAccessKey()
{
    QByteArray bytes(32, Qt::Uninitialized);
    if (sodium_init() < 0)
        throw PosixError(EIO);
    randombytes_buf(bytes.data(), size_t(bytes.size()));
    return hexString(bytes);
}

// Exactly 64 characters, each 0-9 or a-f; upper-case hex digits are refused.
bool isAccessKey(const QString &key)
{
    if (key.size() != 64)
        return false;
    return std::all_of(key.begin(), key.end(), [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); });
}

// An API file's bytes: nothing when absent (a dangling link counts as absent); the
// owner-only-file error when it is not a private regular file of at most 4 KiB.
std::optional<QByteArray> readAPIFile(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat info {};
    // stat follows links, so a dangling link gives ENOENT and counts as absent. The lstat that
    // follows then judges the link itself, so even a link to a valid file fails S_ISREG.
    if (::stat(encoded.constData(), &info) != 0) {
        if (errno == ENOENT)
            return std::nullopt;
        throw PosixError(errno);
    }
    if (::lstat(encoded.constData(), &info) != 0)
        throw PosixError(errno);
    const auto insecure = [] { return GatewayLifecycleError::invalidCodexAPI(CodexAPIProblem::insecureFile()); };
    // Example: mode 0640 has bits inside 077 and is refused; only files whose group and other bits
    // are all clear pass.
    if (!S_ISREG(info.st_mode) || (info.st_mode & 077) != 0 || info.st_size > MaximumAPIFileSize)
        throw insecure();
    try {
        // Checked again on the opened descriptor, so the file tested is the file read.
        return installer::UpdateFiles::readRecord(path, MaximumAPIFileSize);
    } catch (const installer::MacUpdateError &) {
        throw insecure();
    }
}

// A present key must be well-formed even when the interface is disabled, and an enabled interface
// must have a key.
void checkKey(const std::optional<QString> &key, bool enabled)
{
    if (key && !isAccessKey(*key))
        throw GatewayLifecycleError::invalidCodexAPI(CodexAPIProblem::invalidKey());
    if (!key && enabled)
        throw GatewayLifecycleError::invalidCodexAPI(CodexAPIProblem::missingKey());
}

// Rotation always yields a new key without consulting the stored file. Otherwise the stored key is
// kept, and only an enabled interface lacking one gets a new key. A disabled interface without a
// stored key stays keyless.
std::optional<QString> chooseKey(bool rotateKey, bool enabled, const std::function<std::optional<QString>()> &storedKey)
{
    if (rotateKey)
        return newAccessKey();
    std::optional<QString> key = storedKey();
    if (!key && enabled)
        key = newAccessKey();
    return key;
}

} // namespace

// Describes a failure for logging. A decoding error with a non-empty JSON path gets that path in
// parentheses, other Errors give their description, and anything else gives what() in the local
// encoding.
QString readFailureCause(const std::exception &error)
{
    if (const auto *decoding = dynamic_cast<const json::DecodingError *>(&error); decoding && !decoding->path().isEmpty())
        return decoding->description() + QStringLiteral(" (") + decoding->path() + QLatin1Char(')');
    if (const auto *failure = dynamic_cast<const Error *>(&error))
        return failure->description();
    return QString::fromLocal8Bit(error.what());
}

// Never lets an Error escape. A missing file gives the defaults, and an unreadable or undecodable
// one logs a warning and gives them too. Missing name or port fields fall back one field at a
// time.
GatewayNetworkSettings ManagedGatewayConfigurationStore::loadNetworkSettings() const
{
    try {
        const auto configuration = loadConfiguration();
        if (!configuration)
            return defaultNetworkSettings(m_isAcceptance);
        GatewayNetworkSettings settings;
        settings.deviceName = configuration->deviceName ? *configuration->deviceName : defaultNetworkSettings(m_isAcceptance).deviceName;
        // A stored port beyond int's range cannot be shown or used; it counts as absent.
        const bool portFits = configuration->port && *configuration->port >= 0 && *configuration->port <= 0x7fffffff;
        settings.port = portFits ? int(*configuration->port) : defaultGatewayPort(m_isAcceptance);
        return settings;
    } catch (const Error &error) {
        qCWarning(lcLifecycle).noquote() << filePath(GatewayFileName) << "is unusable; the default name and port apply:" << readFailureCause(error);
        return defaultNetworkSettings(m_isAcceptance);
    }
}

std::optional<ManagedGatewayConfiguration> ManagedGatewayConfigurationStore::loadConfiguration() const
{
    const QString path = filePath(GatewayFileName);
    // A path that does not exist means no configuration. Read and decode failures throw.
    if (!QFileInfo::exists(path))
        return std::nullopt;
    return ManagedGatewayConfiguration::decode(readGatewayFile(path));
}

void ManagedGatewayConfigurationStore::save(const ManagedGatewayConfiguration &configuration) const
{
    // The folder is prepared on every save, so a removed directory is recreated and an existing
    // one has its permissions narrowed as createFolder's Narrow option provides.
    PrivateFiles::createFolder(m_directory, PrivateFiles::Existing::Narrow);
    installer::UpdateFiles::writeRecord(filePath(GatewayFileName), configuration.encode());
}

ManagedGatewayConfiguration ManagedGatewayConfigurationStore::prepareManagedConfiguration(
    const std::optional<GatewayNetworkSettings> &settings, const CodexDiscovery::Environment &codexEnvironment,
    const std::function<bool()> &isCancelled) const
{
    // Checked between the blocking steps. The same callback is also passed into the executable
    // lookup.
    const auto checkCancelled = [&] {
        if (isCancelled && isCancelled())
            throw CancelledError();
    };
    const QString path = filePath(GatewayFileName);
    std::optional<ManagedGatewayConfiguration> existing;
    if (QFileInfo::exists(path)) {
        const QByteArray bytes = readGatewayFile(path);
        checkCancelled();
        existing = ManagedGatewayConfiguration::decode(bytes);
    }

    // The executable is located again on every prepare, so the path and version recorded follow
    // the current installation.
    const CodexDiscovery::Executable codex = CodexDiscovery::locate(codexEnvironment, isCancelled);

    QString name;
    qint64 port = 0;
    // Name and port come from the given settings; else the defaults when no file exists; else the
    // stored values with per-field defaults. All of them then pass validateNetworkSettings, which
    // trims the name and throws on invalid input.
    if (settings) {
        name = settings->deviceName;
        port = settings->port;
    } else if (!existing) {
        const GatewayNetworkSettings defaults = defaultNetworkSettings(m_isAcceptance);
        name = defaults.deviceName;
        port = defaults.port;
    } else {
        name = existing->deviceName ? *existing->deviceName : defaultNetworkSettings(m_isAcceptance).deviceName;
        port = existing->port ? *existing->port : defaultGatewayPort(m_isAcceptance);
    }
    const GatewayNetworkSettings validated = validateNetworkSettings(name, port);

    ManagedGatewayConfiguration configuration;
    configuration.version = 1;
    // The host identity persists once written. The first prepare creates "host_" followed by a
    // lower-case UUID without braces.
    configuration.hostId = existing ? existing->hostId : QStringLiteral("host_") + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    configuration.codexExecutable = codex.path;
    configuration.codexVersion = codex.version;
    configuration.deviceName = validated.deviceName;
    configuration.port = validated.port;
    // An existing relay enrollment is carried over unchanged by reconfiguration.
    configuration.relay = existing ? existing->relay : std::nullopt;

    // A last check just before writing, so a run cancelled before this point leaves gateway.json
    // untouched.
    checkCancelled();
    save(configuration);
    return configuration;
}

QCoro::Task<ManagedGatewayConfiguration> ManagedGatewayConfigurationStore::prepare(std::optional<GatewayNetworkSettings> settings,
                                                                                    CodexDiscovery::Environment codexEnvironment,
                                                                                    Cancellation token) const
{
    // Already cancelled: throws without starting the worker.
    token.throwIfCancelled();
    auto cancelled = std::make_shared<std::atomic_bool>(false);
    QObject context;
    // The token's callback sets an atomic flag that the worker polls. The local QObject ties the
    // callback's lifetime to this coroutine frame.
    token.onCancel(&context, [cancelled] { cancelled->store(true); });
    // The worker gets its own copy of the store, and the settings and environment by value, so it
    // does not depend on this object or on the frame.
    const ManagedGatewayConfigurationStore store = *this;
    auto future = QtConcurrent::run([store, settings, codexEnvironment, cancelled] {
        return store.prepareManagedConfiguration(settings, codexEnvironment, [cancelled] { return cancelled->load(); });
    });
    // A result is returned as soon as it arrives. Only cancellation falls through to the wait
    // below; other errors propagate.
    try {
        co_return co_await awaitFuture(future, token);
    } catch (const CancelledError &) {
    }
    // The caller's operation lock ends with this task, so the worker must be done before it
    // returns: it may be writing gateway.json. It checks the flag between steps and within the
    // Codex lookup, so the wait is short.
    cancelled->store(true);
    try {
        // Awaited without the token, so it truly waits for the worker to finish. The worker's
        // outcome is ignored, even a completed save, and the call still reports cancellation.
        co_await awaitFuture(future);
    } catch (...) {
    }
    throw CancelledError();
}

// Requires an existing gateway.json. The stored port, or the edition default, is revalidated
// together with the new name, so an invalid stored port makes the rename fail.
ManagedGatewayConfiguration ManagedGatewayConfigurationStore::updateDeviceName(const QString &name) const
{
    auto configuration = loadConfiguration();
    if (!configuration)
        throw GatewayLifecycleError::configurationUnavailable();
    const GatewayNetworkSettings validated =
        validateNetworkSettings(name, configuration->port ? *configuration->port : defaultGatewayPort(m_isAcceptance));
    configuration->deviceName = validated.deviceName;
    save(*configuration);
    return *configuration;
}

std::optional<StoredCodexAPIConfiguration> ManagedGatewayConfigurationStore::loadStoredCodexAPIConfiguration() const
{
    const auto bytes = readAPIFile(filePath(CodexAPIFileName));
    if (!bytes)
        return std::nullopt;
    const auto stored = json::decodeRecord(*bytes, [](const json::ObjectReader &reader) {
        StoredCodexAPIConfiguration configuration;
        configuration.enabled = reader.boolean(QStringLiteral("enabled"));
        configuration.host = reader.string(QStringLiteral("host"));
        configuration.port = reader.integer(QStringLiteral("port"));
        configuration.key = reader.optionalString(QStringLiteral("key"));
        return configuration;
    });
    // The range check must come first because settings() narrows the port to int. Example: 70000
    // or 5000000000 is caught here, yet an invalid host is still reported before the port.
    if (stored.port < 1024 || stored.port > 65535) {
        // Out of range (also beyond int): the port rule refuses it, after the address rule.
        if (!isPlainIPv4Address(stored.host))
            throw GatewayLifecycleError::invalidCodexAPI(CodexAPIProblem::listenAddress());
        throw GatewayLifecycleError::invalidPort();
    }
    // Validated against the Gateway's current port, which is read from gateway.json with its
    // fallbacks.
    stored.settings().validate(loadNetworkSettings().port);
    // Key rules come last, so an address or port problem is reported before a key problem.
    checkKey(stored.key, stored.enabled);
    return stored;
}

std::optional<StoredGenerationAPIConfiguration> ManagedGatewayConfigurationStore::loadStoredGenerationAPIConfiguration() const
{
    const auto bytes = readAPIFile(filePath(GenerationAPIFileName));
    if (!bytes)
        return std::nullopt;
    const auto stored = json::decodeRecord(*bytes, [](const json::ObjectReader &reader) {
        StoredGenerationAPIConfiguration configuration;
        configuration.enabled = reader.boolean(QStringLiteral("enabled"));
        configuration.key = reader.optionalString(QStringLiteral("key"));
        return configuration;
    });
    checkKey(stored.key, stored.enabled);
    return stored;
}

void ManagedGatewayConfigurationStore::writeCodexAPIConfiguration(const CodexAPISettings &settings, bool rotateKey) const
{
    // Settings are validated before any file is read, so invalid settings leave codex-api.json
    // unchanged. Without rotation, a stored file that fails its checks throws here instead of
    // being overwritten.
    settings.validate(loadNetworkSettings().port);
    const auto key = chooseKey(rotateKey, settings.enabled, [&]() -> std::optional<QString> {
        const auto stored = loadStoredCodexAPIConfiguration();
        return stored ? stored->key : std::nullopt;
    });
    QJsonObject object{
        {QStringLiteral("enabled"), settings.enabled},
        {QStringLiteral("host"), settings.host},
        {QStringLiteral("port"), settings.port},
    };
    // The key field is left out when none was chosen, e.g. for a disabled interface with no stored
    // key.
    if (key)
        object.insert(QStringLiteral("key"), *key);
    PrivateFiles::createFolder(m_directory, PrivateFiles::Existing::Narrow);
    installer::UpdateFiles::writeRecord(filePath(CodexAPIFileName), json::serialize(object));
}

void ManagedGatewayConfigurationStore::writeGenerationAPIConfiguration(bool enabled, bool rotateKey) const
{
    // Same key rules as the Codex API file; there are no address or port settings to check.
    const auto key = chooseKey(rotateKey, enabled, [&]() -> std::optional<QString> {
        const auto stored = loadStoredGenerationAPIConfiguration();
        return stored ? stored->key : std::nullopt;
    });
    QJsonObject object{{QStringLiteral("enabled"), enabled}};
    if (key)
        object.insert(QStringLiteral("key"), *key);
    PrivateFiles::createFolder(m_directory, PrivateFiles::Existing::Narrow);
    installer::UpdateFiles::writeRecord(filePath(GenerationAPIFileName), json::serialize(object));
}

} // namespace pylora::lifecycle

// Relay enrollment files.
namespace pylora::lifecycle {

namespace {
// The credential sits next to gateway.json in the store's directory.
const QString RelayCredentialFileName = QStringLiteral("relay-credential");
} // namespace

// The credential is checked before anything is touched, and gateway.json must already exist. The
// credential path is stored in absolute form.
GatewayRelaySettings ManagedGatewayConfigurationStore::storeRelayEnrollment(const QString &baseUrl, const QString &routeId,
                                                                            const QString &hostCredential) const
{
    if (!isRelayCredential(hostCredential))
        throw GatewayLifecycleError::invalidRelayResponse();
    auto configuration = loadConfiguration();
    if (!configuration)
        throw GatewayLifecycleError::configurationUnavailable();
    PrivateFiles::createFolder(m_directory, PrivateFiles::Existing::Narrow);
    const GatewayRelaySettings relay{baseUrl, routeId, QFileInfo(filePath(RelayCredentialFileName)).absoluteFilePath()};
    configuration->relay = relay;
    // gateway.json is saved from within replaceRelayCredential's callback rather than separately
    // after it.
    replaceRelayCredential(relay.credentialPath, hostCredential.toUtf8(), [&] { save(*configuration); });
    return relay;
}

// Without a configuration nothing is removed, not even the credential file. gateway.json is saved
// without the relay before the credential is unlinked, and a credential that is already missing is
// not an error.
void ManagedGatewayConfigurationStore::removeRelayEnrollment() const
{
    auto configuration = loadConfiguration();
    if (!configuration)
        return;
    configuration->relay.reset();
    save(*configuration);
    if (::unlink(QFile::encodeName(filePath(RelayCredentialFileName)).constData()) != 0 && errno != ENOENT)
        throw PosixError(errno);
}

} // namespace pylora::lifecycle
