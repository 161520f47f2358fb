#include "JsonText.h"

#include "common/Json.h"

#include <QTextBoundaryFinder>

namespace pylora::gateway {

namespace {

constexpr qsizetype previewCharacterLimit = 8000;
constexpr qsizetype previewLineLimit = 120;

} // namespace

QString prettyPrintedJSON(const QByteArray &body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || document.isNull())
        throw json::DecodingError(json::DecodingError::Kind::Corrupted, {});
    // Qt writes valid UTF-8 from its own strings, so the text form cannot fail here.
    return QString::fromUtf8(json::prettyPrinted(document.isObject() ? QJsonValue(document.object())
                                                                     : QJsonValue(document.array())));
}

JsonTextPreview jsonTextPreview(const QString &text)
{
    // Characters are grapheme clusters: a CR LF pair is one character and no line break here.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype characters = 0;
    qsizetype lines = 1;
    qsizetype previous = 0;
    qsizetype end = text.size();
    bool truncated = false;
    for (qsizetype boundary = finder.toNextBoundary(); boundary != -1; boundary = finder.toNextBoundary()) {
        if (characters == previewCharacterLimit) {
            truncated = true;
            end = previous;
            break;
        }
        ++characters;
        if (boundary - previous == 1 && text.at(previous) == QLatin1Char('\n')) {
            if (lines == previewLineLimit) {
                truncated = true;
                end = previous;
                break;
            }
            ++lines;
        }
        previous = boundary;
    }
    return {text.left(end), truncated};
}

std::optional<QString> validateJSONValueText(const QString &text)
{
    if (text.trimmed().isEmpty())
        return QStringLiteral("请输入 JSON 值。");
    if (!json::parseValue(text.toUtf8()) || hasTrailingComma(text))
        return QStringLiteral("不是合法 JSON。对象键和字符串需使用双引号；也可输入 true、数字或 null。");
    return std::nullopt;
}

bool hasTrailingComma(const QString &text)
{
    bool inString = false;
    bool escaped = false;
    std::optional<char32_t> lastSignificant;
    for (const char32_t c : text.toUcs4()) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == U'\\')
                escaped = true;
            else if (c == U'"')
                inString = false;
            continue;
        }
        if (c == U'"') {
            inString = true;
            lastSignificant = c;
        } else if (QChar::isSpace(c)) {
            continue;
        } else if (c == U']' || c == U'}') {
            if (lastSignificant == U',')
                return true;
            lastSignificant = c;
        } else {
            lastSignificant = c;
        }
    }
    return false;
}

} // namespace pylora::gateway
