/*
 * Decodes the admin API's pairing code and pairing status records. parseInternetDateTime accepts
 * only the strict date-time form, and PairingCode::decode depends on it to fill expirationDate.
 * PairingStatus converts its state through a two-way WireTexts table.
 */
#include "PairingCode.h"

#include "GatewayAdminError.h"
#include "common/WireTexts.h"

#include <QRegularExpression>

namespace pylora::gateway {

std::optional<QDateTime> parseInternetDateTime(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral(
        R"(^([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})(?:\.([0-9]+))?(?:(Z)|([+-])([0-9]{2}):([0-9]{2}))$)"));
    // Anything outside the full pattern, such as a missing offset or a space in place of "T",
    // gives nothing.
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    auto number = [&](int group) { return match.capturedView(group).toInt(); };
    const QDate date(number(1), number(2), number(3));
    int milliseconds = 0;
    // The fraction is cut or padded to three digits: ".5" gives 500 ms, and ".123456" gives 123
    // ms.
    if (match.hasCaptured(7))
        milliseconds = match.captured(7).left(3).leftJustified(3, QLatin1Char('0')).toInt();
    const QTime time(number(4), number(5), number(6), milliseconds);
    // Out-of-range fields such as month 13 or second 60 match the pattern, but QDate or QTime
    // rejects them here.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    int offsetSeconds = 0;
    // Group 8 is the "Z". Without it the numeric offset applies: "+08:00" gives 28800 seconds and
    // "-05:30" gives -19800.
    if (!match.hasCaptured(8)) {
        const int hours = number(10);
        const int minutes = number(11);
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offsetSeconds = (hours * 60 + minutes) * 60 * (match.capturedView(9) == QLatin1String("-") ? -1 : 1);
    }
    // The result is always returned in UTC, whatever offset the text carried.
    return QDateTime(date, time, Qt::OffsetFromUTC, offsetSeconds).toUTC();
}

PairingCode PairingCode::decode(const json::ObjectReader &reader)
{
    PairingCode code;
    code.payload = reader.string(QStringLiteral("payload"));
    code.expiresAt = reader.string(QStringLiteral("expiresAt"));
    // The payload belongs to the iPhone; only its pairing id is read here.
    code.pairingId = json::decodeRecord(code.payload.toUtf8(), [](const json::ObjectReader &metadata) {
        return metadata.string(QStringLiteral("pairingId"));
    });
    // An empty expiresAt is rejected before parsing, so it is reported as an invalid response
    // rather than as a date error.
    if (code.pairingId.isEmpty() || code.expiresAt.isEmpty())
        throw GatewayAdminError::invalidResponse();
    const auto date = parseInternetDateTime(code.expiresAt);
    if (!date)
        throw GatewayAdminError::invalidResponse();
    code.expirationDate = *date;
    return code;
}

namespace {

using State = PairingStatus::State;
// The table maps each state to its wire text in both directions; value() gives nothing for unknown
// text.
constexpr WireTexts stateTexts(std::array{std::pair{State::pending, "pending"}, std::pair{State::used, "used"},
                                          std::pair{State::expired, "expired"}, std::pair{State::invalidated, "invalidated"}});

} // namespace

std::optional<PairingStatus::State> PairingStatus::stateFromWire(const QString &text)
{
    return stateTexts.value(text);
}

QString PairingStatus::toWire(State state)
{
    return stateTexts.text(state);
}

PairingStatus PairingStatus::decode(const json::ObjectReader &reader)
{
    PairingStatus status;
    status.pairingId = reader.string(QStringLiteral("pairingId"));
    status.status = reader.enumeration(QStringLiteral("status"), &stateFromWire);
    status.expiresAt = reader.string(QStringLiteral("expiresAt"));
    // deviceId and deviceGrant stay empty when the Gateway leaves them out.
    status.deviceId = reader.optionalString(QStringLiteral("deviceId"));
    status.deviceGrant = reader.optionalRecord(QStringLiteral("deviceGrant"), &DeviceGrantV2::decode);
    return status;
}

} // namespace pylora::gateway
