#include "JsonText.h"

#include "common/Json.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace pylora::gateway {

namespace {

constexpr qsizetype previewCharacterLimit = 8000;
constexpr qsizetype previewLineLimit = 120;

// The JSON grammar for one value between white space. Qt's parser is laxer than the standard
// (it takes ".5", "1.", escapes such as "\x" and raw control characters inside strings), and
// what the user types must be standard JSON before it is shown as valid or sent.
class StrictJson {
public:
    explicit StrictJson(const QByteArray &text) : m_at(text.constData()), m_end(text.constData() + text.size()) {}

    bool isOneValue()
    {
        skipSpace();
        if (!value(0))
            return false;
        skipSpace();
        return m_at == m_end;
    }

private:
    static constexpr int maximumDepth = 512;

    bool atEnd() const { return m_at == m_end; }
    bool take(char c)
    {
        if (atEnd() || *m_at != c)
            return false;
        ++m_at;
        return true;
    }
    void skipSpace()
    {
        while (!atEnd() && (*m_at == ' ' || *m_at == '\t' || *m_at == '\n' || *m_at == '\r'))
            ++m_at;
    }
    bool digits()
    {
        const char *start = m_at;
        while (!atEnd() && *m_at >= '0' && *m_at <= '9')
            ++m_at;
        return m_at != start;
    }
    bool literal(const char *word)
    {
        for (; *word; ++word)
            if (!take(*word))
                return false;
        return true;
    }
    bool number()
    {
        take('-');
        if (take('0')) {
            if (!atEnd() && *m_at >= '0' && *m_at <= '9')
                return false;
        } else if (!digits()) {
            return false;
        }
        if (take('.') && !digits())
            return false;
        if (take('e') || take('E')) {
            if (!take('+'))
                take('-');
            return digits();
        }
        return true;
    }
    bool string()
    {
        if (!take('"'))
            return false;
        while (!atEnd()) {
            const auto c = static_cast<unsigned char>(*m_at++);
            if (c == '"')
                return true;
            if (c < 0x20)
                return false;
            if (c != '\\')
                continue;
            if (atEnd())
                return false;
            const char escaped = *m_at++;
            if (escaped == 'u') {
                for (int i = 0; i < 4; ++i, ++m_at)
                    if (atEnd() || !std::isxdigit(static_cast<unsigned char>(*m_at)))
                        return false;
            } else if (!std::strchr("\"\\/bfnrt", escaped) || escaped == '\0') {
                return false;
            }
        }
        return false;
    }
    bool members(int depth, char close, bool keyed)
    {
        skipSpace();
        if (take(close))
            return true;
        for (;;) {
            if (keyed) {
                if (!string())
                    return false;
                skipSpace();
                if (!take(':'))
                    return false;
                skipSpace();
            }
            if (!value(depth + 1))
                return false;
            skipSpace();
            if (take(close))
                return true;
            if (!take(','))
                return false;
            skipSpace();
        }
    }
    bool value(int depth)
    {
        if (atEnd() || depth > maximumDepth)
            return false;
        switch (*m_at) {
        case '{':
            ++m_at;
            return members(depth, '}', true);
        case '[':
            ++m_at;
            return members(depth, ']', false);
        case '"':
            return string();
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default:
            return number();
        }
    }

    const char *m_at;
    const char *m_end;
};

} // namespace

std::optional<QJsonValue> parseJSONValueText(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    if (!StrictJson(bytes).isOneValue())
        return std::nullopt;
    return json::parseValue(bytes);
}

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
    // The finder classifies every code unit it is given up front, which for a reply of several
    // MiB holds the main thread for a long frame; so it reads a window that holds the preview in
    // the usual case, and a wider one whenever a character might run past the window's end.
    qsizetype window = 4 * previewCharacterLimit + 64;
    for (;;) {
        // A window cut between the halves of a surrogate pair shows a lone surrogate, a
        // character of its own, and so a boundary inside the real character.
        if (window < text.size() && text.at(window - 1).isHighSurrogate() && text.at(window).isLowSurrogate())
            ++window;
        window = std::min(window, text.size());
        const bool whole = window == text.size();
        // Characters are grapheme clusters: a CR LF pair is one character and no line break here.
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, QStringView(text).left(window));
        // Short of the text's end, the window's end is no boundary of the whole text, and the
        // last boundary before it is trusted neither: it depends on the character after it.
        qsizetype trusted = window;
        if (!whole) {
            finder.setPosition(window);
            trusted = std::max<qsizetype>(finder.toPreviousBoundary(), 0);
            finder.toStart();
        }
        qsizetype characters = 0;
        qsizetype lines = 1;
        qsizetype previous = 0;
        bool cutShort = false;
        for (qsizetype boundary = finder.toNextBoundary(); boundary != -1; boundary = finder.toNextBoundary()) {
            // Any boundary, trusted or not, says that the text goes on after the previous one.
            if (characters == previewCharacterLimit)
                return {text.left(previous), true};
            if (boundary >= trusted && !whole) {
                cutShort = true;
                break;
            }
            ++characters;
            if (boundary - previous == 1 && text.at(previous) == QLatin1Char('\n')) {
                if (lines == previewLineLimit)
                    return {text.left(previous), true};
                ++lines;
            }
            previous = boundary;
        }
        if (!cutShort)
            return {text.left(previous), false};
        window *= 2;
    }
}

std::optional<QString> validateJSONValueText(const QString &text)
{
    if (text.trimmed().isEmpty())
        return QStringLiteral("请输入 JSON 值。");
    if (!parseJSONValueText(text) || hasTrailingComma(text))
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
