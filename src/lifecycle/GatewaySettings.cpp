/*
 * Reads and writes the managed gateway configuration as JSON, checks user-entered network and
 * Codex API settings, and derives defaults such as the device name. decode and encode mirror each
 * other: version, hostId, codexExecutable and codexVersion are always written, while deviceName,
 * port and relay are written only when set and read with the optional readers. Validation reports
 * problems by throwing GatewayLifecycleError kinds rather than returning flags, and
 * isPlainIPv4Address backs the API host check.
 */
#include "GatewaySettings.h"

#include "GatewayLifecycleError.h"
#include "common/Json.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSysInfo>
#include "common/Text.h"

#include <arpa/inet.h>

namespace pylora::lifecycle {

namespace {

// Upper bound for the trimmed device name, as measured by graphemeCount rather than by QString
// length.
constexpr int MaximumDeviceNameLength = 80;

// The name the desktop shows for this machine: the pretty host name that hostnamectl keeps,
// else the plain host name.
QString computerName()
{
    QFile machineInfo(QStringLiteral("/etc/machine-info"));
    if (machineInfo.open(QIODevice::ReadOnly)) {
        // Only the first 64 KiB are read; the first PRETTY_HOSTNAME line with a non-empty value
        // wins, so later lines are ignored.
        const auto lines = machineInfo.read(64 * 1024).split('\n');
        for (const QByteArray &line : lines) {
            if (!line.startsWith("PRETTY_HOSTNAME="))
                continue;
            QByteArray value = line.mid(int(qstrlen("PRETTY_HOSTNAME="))).trimmed();
            // One pair of matching outer quotes is stripped: "Lab PC" in double quotes becomes Lab
            // PC, while a lone or mismatched quote is kept as part of the name.
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
                value = value.mid(1, value.size() - 2);
            const QString name = QString::fromUtf8(value).trimmed();
            if (!name.isEmpty())
                return name;
        }
    }
    // Reached when the file is missing, unreadable or has no non-empty pretty name.
    return QSysInfo::machineHostName().trimmed();
}

} // namespace

ManagedGatewayConfiguration ManagedGatewayConfiguration::decode(const QByteArray &bytes)
{
    return json::decodeRecord(bytes, [](const json::ObjectReader &reader) {
        ManagedGatewayConfiguration configuration;
        configuration.version = reader.integer(QStringLiteral("version"));
        configuration.hostId = reader.string(QStringLiteral("hostId"));
        configuration.codexExecutable = reader.string(QStringLiteral("codexExecutable"));
        configuration.codexVersion = reader.string(QStringLiteral("codexVersion"));
        configuration.deviceName = reader.optionalString(QStringLiteral("deviceName"));
        configuration.port = reader.optionalInteger(QStringLiteral("port"));
        configuration.relay = reader.optionalRecord(QStringLiteral("relay"), [](const json::ObjectReader &relay) {
            return GatewayRelaySettings{relay.string(QStringLiteral("baseUrl")), relay.string(QStringLiteral("routeId")),
                                        relay.string(QStringLiteral("credentialPath"))};
        });
        return configuration;
    });
}

QByteArray ManagedGatewayConfiguration::encode() const
{
    QJsonObject object{
        {QStringLiteral("version"), version},
        {QStringLiteral("hostId"), hostId},
        {QStringLiteral("codexExecutable"), codexExecutable},
        {QStringLiteral("codexVersion"), codexVersion},
    };
    if (deviceName)
        object.insert(QStringLiteral("deviceName"), *deviceName);
    if (port)
        object.insert(QStringLiteral("port"), *port);
    if (relay) {
        object.insert(QStringLiteral("relay"), QJsonObject{
                                                   {QStringLiteral("baseUrl"), relay->baseUrl},
                                                   {QStringLiteral("routeId"), relay->routeId},
                                                   {QStringLiteral("credentialPath"), relay->credentialPath},
                                               });
    }
    return json::prettyPrinted(object);
}

void CodexAPISettings::validate(int gatewayPort) const
{
    // Checks run in order, so a bad host is reported before a bad port, and a port clash only for
    // an otherwise valid setting; the range 1024 to 65535 means, for example, 80 throws
    // invalidPort.
    if (!isPlainIPv4Address(host))
        throw GatewayLifecycleError::invalidCodexAPI(CodexAPIProblem::listenAddress());
    if (port < 1024 || port > 65535)
        throw GatewayLifecycleError::invalidPort();
    // The clash is an error only when the API is enabled; a disabled setting may keep the
    // gateway's port.
    if (enabled && port == gatewayPort)
        throw GatewayLifecycleError::invalidCodexAPI(CodexAPIProblem::portClash());
}

GatewayNetworkSettings defaultNetworkSettings(bool isAcceptance)
{
    QString name = computerName();
    // Used only when both the pretty name and the host name come back empty.
    if (name.isEmpty())
        name = QStringLiteral("This Mac");
    return {name, defaultGatewayPort(isAcceptance)};
}

GatewayNetworkSettings validateNetworkSettings(const QString &deviceName, qint64 port)
{
    const QString trimmed = deviceName.trimmed();
    // Trimming comes first, so a name of only spaces is rejected as empty and the returned name
    // carries no outer spaces.
    if (trimmed.isEmpty() || graphemeCount(trimmed) > MaximumDeviceNameLength)
        throw GatewayLifecycleError::invalidDeviceName();
    if (port < 1024 || port > 65535)
        throw GatewayLifecycleError::invalidPort();
    // The range check above makes the narrowing from qint64 to int lossless.
    return {trimmed, int(port)};
}

bool isPlainIPv4Address(const QString &host)
{
    // KeepEmptyParts keeps "1..2.3" at four parts, one of them empty, so it reaches the later
    // checks instead of being miscounted.
    const QStringList parts = host.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (parts.size() != 4)
        return false;
    in_addr address{};
    if (inet_pton(AF_INET, host.toUtf8().constData(), &address) != 1)
        return false;
    // Each part must be written canonically: for "010", toInt gives 10 and QString::number(10) is
    // "10", which differs, so the host is rejected whatever inet_pton accepted.
    for (const QString &part : parts) {
        bool ok = false;
        const int value = part.toInt(&ok, 10);
        if (part.isEmpty() || !ok || QString::number(value) != part)
            return false;
    }
    return true;
}

QString hexString(const QByteArray &bytes)
{
    // Lowercase hex, two characters per byte: bytes 0x0A 0xFF give "0aff".
    return QString::fromLatin1(bytes.toHex());
}

QString hexDigest(const QByteArray &bytes)
{
    // A SHA-256 digest is 32 bytes, so the result is always 64 hex characters.
    return hexString(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
}

} // namespace pylora::lifecycle
