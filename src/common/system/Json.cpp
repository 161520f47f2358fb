#include "Json.h"

#include <cmath>
#include <cstring>

namespace pylora::system {

namespace {

// ---- UTF-8 ----

// Decodes one code point at `i`, advancing it; -1 for an invalid sequence (one byte consumed).
long decodeUtf8(const std::string &text, size_t &i)
{
    const auto byte = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    int length = 0;
    long minimum = 0;
    long code = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, minimum = 0x80, code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, minimum = 0x800, code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, minimum = 0x10000, code = lead & 0x07;
    } else {
        ++i;
        return -1;
    }
    if (i + size_t(length) > text.size()) {
        ++i;
        return -1;
    }
    for (int k = 1; k < length; ++k) {
        if ((byte(i + size_t(k)) & 0xC0) != 0x80) {
            ++i;
            return -1;
        }
        code = (code << 6) | (byte(i + size_t(k)) & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        ++i;
        return -1;
    }
    i += size_t(length);
    return code;
}

void appendUtf8(std::string &out, long code)
{
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

// ---- JSON ----

// Reads what the app's reader (Qt's) reads: RFC 8259, plus what Qt lets through (control
// characters inside strings, any escaped ASCII character as itself, "1.").

class JsonParser {
public:
    explicit JsonParser(const std::string &text) : m_text(text) {}

    std::optional<JsonValue> document(std::string *error)
    {
        JsonValue value;
        // A byte order mark before the document is skipped, as the app's reader skips it.
        if (m_text.compare(0, 3, "\xEF\xBB\xBF") == 0)
            m_at = 3;
        skipSpace();
        // A lone scalar is refused, as the app's reader refuses it.
        const bool container = m_at < m_text.size() && (m_text[m_at] == '{' || m_text[m_at] == '[');
        if (!container)
            fail("illegal value");
        else if (parseValue(value, 0))
            skipSpace();
        if (!m_error && m_at != m_text.size())
            fail("garbage at the end of the document");
        if (m_error) {
            if (error)
                *error = std::string(m_error) + " at offset " + std::to_string(m_at);
            return std::nullopt;
        }
        return value;
    }

private:
    static constexpr int NestingLimit = 1024;

    bool fail(const char *reason)
    {
        if (!m_error)
            m_error = reason;
        return false;
    }
    bool atEnd() const { return m_at >= m_text.size(); }
    char peek() const { return m_text[m_at]; }
    void skipSpace()
    {
        while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            ++m_at;
    }
    bool literal(const char *word)
    {
        const size_t length = std::strlen(word);
        if (m_text.compare(m_at, length, word) != 0)
            return fail("illegal value");
        m_at += length;
        return true;
    }

    bool parseValue(JsonValue &value, int depth)
    {
        if (depth > NestingLimit)
            return fail("too deeply nested document");
        skipSpace();
        if (atEnd())
            return fail("unterminated document");
        switch (peek()) {
        case '{':
            return parseObject(value, depth);
        case '[':
            return parseArray(value, depth);
        case '"':
            value.type = JsonValue::Type::String;
            return parseString(value.string);
        case 't':
            value.type = JsonValue::Type::Boolean;
            value.boolean = true;
            return literal("true");
        case 'f':
            value.type = JsonValue::Type::Boolean;
            return literal("false");
        case 'n':
            value.type = JsonValue::Type::Null;
            return literal("null");
        default:
            return parseNumber(value);
        }
    }

    bool parseObject(JsonValue &value, int depth)
    {
        value.type = JsonValue::Type::Object;
        ++m_at;
        skipSpace();
        if (!atEnd() && peek() == '}') {
            ++m_at;
            return true;
        }
        for (;;) {
            skipSpace();
            std::string key;
            if (atEnd() || peek() != '"')
                return fail("missing name");
            if (!parseString(key))
                return false;
            skipSpace();
            if (atEnd() || peek() != ':')
                return fail("missing name separator");
            ++m_at;
            JsonValue member;
            if (!parseValue(member, depth + 1))
                return false;
            value.object[key] = std::move(member);
            skipSpace();
            if (atEnd())
                return fail("unterminated object");
            if (peek() == '}') {
                ++m_at;
                return true;
            }
            if (peek() != ',')
                return fail("missing value separator");
            ++m_at;
        }
    }

    bool parseArray(JsonValue &value, int depth)
    {
        value.type = JsonValue::Type::Array;
        ++m_at;
        skipSpace();
        if (!atEnd() && peek() == ']') {
            ++m_at;
            return true;
        }
        for (;;) {
            JsonValue element;
            if (!parseValue(element, depth + 1))
                return false;
            value.array.push_back(std::move(element));
            skipSpace();
            if (atEnd())
                return fail("unterminated array");
            if (peek() == ']') {
                ++m_at;
                return true;
            }
            if (peek() != ',')
                return fail("missing value separator");
            ++m_at;
        }
    }

    bool hex4(long &code)
    {
        if (m_at + 4 > m_text.size())
            return fail("illegal escape sequence");
        code = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = m_text[m_at++];
            code <<= 4;
            if (c >= '0' && c <= '9')
                code |= c - '0';
            else if (c >= 'a' && c <= 'f')
                code |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                code |= c - 'A' + 10;
            else
                return fail("illegal escape sequence");
        }
        return true;
    }

    bool parseString(std::string &out)
    {
        ++m_at; // the opening quote
        for (;;) {
            if (atEnd())
                return fail("unterminated string");
            const unsigned char c = static_cast<unsigned char>(peek());
            if (c == '"') {
                ++m_at;
                return true;
            }
            if (c != '\\') {
                const size_t start = m_at;
                if (decodeUtf8(m_text, m_at) < 0)
                    return fail("invalid UTF8 string");
                out.append(m_text, start, m_at - start);
                continue;
            }
            ++m_at;
            if (atEnd())
                return fail("illegal escape sequence");
            const char escape = m_text[m_at++];
            switch (escape) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                long code = 0;
                if (!hex4(code))
                    return false;
                if (code >= 0xD800 && code <= 0xDBFF && m_text.compare(m_at, 2, "\\u") == 0) {
                    const size_t back = m_at;
                    m_at += 2;
                    long low = 0;
                    if (!hex4(low))
                        return false;
                    if (low >= 0xDC00 && low <= 0xDFFF)
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    else
                        m_at = back;
                }
                if (code >= 0xD800 && code <= 0xDFFF)
                    code = 0xFFFD; // a lone surrogate
                appendUtf8(out, code);
                break;
            }
            default:
                // The app's reader takes any other escaped character as itself.
                if (static_cast<unsigned char>(escape) >= 0x80)
                    return fail("illegal escape sequence");
                out += escape;
            }
        }
    }

    // The extent of a number is scanned as the app's reader scans it (digits after the point
    // may be missing); the text must then convert whole.
    bool parseNumber(JsonValue &value)
    {
        const size_t start = m_at;
        const auto digits = [&] {
            while (!atEnd() && peek() >= '0' && peek() <= '9')
                ++m_at;
        };
        if (!atEnd() && peek() == '-')
            ++m_at;
        if (!atEnd() && peek() == '0')
            ++m_at;
        else
            digits();
        bool integral = true;
        if (!atEnd() && peek() == '.') {
            ++m_at;
            const size_t fraction = m_at;
            digits();
            integral = m_at == fraction;
        }
        if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
            ++m_at;
            integral = false;
            if (!atEnd() && (peek() == '+' || peek() == '-'))
                ++m_at;
            digits();
        }
        const std::string literal = m_text.substr(start, m_at - start);
        value.type = JsonValue::Type::Number;
        if (integral) {
            errno = 0;
            char *end = nullptr;
            const long long exact = std::strtoll(literal.c_str(), &end, 10);
            if (errno == 0 && !literal.empty() && *end == '\0') {
                value.exact = true;
                value.exactValue = exact;
                value.number = double(exact);
                return true;
            }
        }
        char *end = nullptr;
        value.number = std::strtod(literal.c_str(), &end);
        if (literal.empty() || *end != '\0' || !std::isfinite(value.number))
            return fail("illegal number");
        return true;
    }

    const std::string &m_text;
    size_t m_at = 0;
    const char *m_error = nullptr;
};

} // namespace

const JsonValue *JsonValue::member(const std::string &key) const
{
    if (type != Type::Object)
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &it->second;
}

std::optional<int64_t> JsonValue::integer() const
{
    if (type != Type::Number)
        return std::nullopt;
    if (exact)
        return exactValue;
    // 2^63 is exactly representable; anything at or above it does not fit.
    if (std::trunc(number) != number || number < -9223372036854775808.0 || number >= 9223372036854775808.0)
        return std::nullopt;
    return int64_t(number);
}

std::optional<JsonValue> parseJson(const std::string &text, std::string *error)
{
    return JsonParser(text).document(error);
}

std::string jsonString(const std::string &text)
{
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const long code = decodeUtf8(text, i);
        switch (code) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (code < 0) {
                appendUtf8(out, 0xFFFD);
            } else if (code < 0x20) {
                out += "\\u00";
                out += hex[code >> 4];
                out += hex[code & 0xF];
            } else {
                appendUtf8(out, code);
            }
        }
    }
    out += '"';
    return out;
}

} // namespace pylora::system
