#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <optional>

// JSON as text for showing and editing on the Codex page.
namespace pylora::gateway {

// A reply body re-written indented with sorted keys and "/" escaped. Throws json::DecodingError
// when the body is not a JSON object or array.
QString prettyPrintedJSON(const QByteArray &body);

struct JsonTextPreview {
    QString text;
    bool truncated = false;
};
// At most 8000 characters and 120 lines of `text`.
JsonTextPreview jsonTextPreview(const QString &text);

// A typed value as standard JSON: any lone value (object, array, string, number, true, false,
// null) between white space; nothing for anything else.
std::optional<QJsonValue> parseJSONValueText(const QString &text);

// The message to show for a typed configuration value, or nothing when it is a valid JSON value.
std::optional<QString> validateJSONValueText(const QString &text);

// Whether a comma outside string literals is followed, across white space only, by "]" or "}".
bool hasTrailingComma(const QString &text);

} // namespace pylora::gateway
