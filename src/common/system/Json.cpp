/*
 * Parses JSON text into a flat vector of nodes that hold offsets into the text, then either
 * resolves one string node on demand or builds a JsonValue tree from the nodes; it also writes
 * UTF-8 text back out as a JSON string literal. Parser moves one cursor through the text
 * recursively and appends each node before its children, filling in a container's extent, count
 * and `next` only after its closing bracket is read. valueOf and jsonNodeString read the nodes
 * together with the text they came from, so that text must outlive the nodes. jsonString
 * re-encodes through decodeUtf8 and appendUtf8.
 */
#include "Json.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace pylora::system {

namespace {

// ---- UTF-8 ----

// Decodes one code point at `i`, advancing it; -1 for an invalid sequence (one byte consumed).
long decodeUtf8(const std::string &text, size_t &i)
{
    // Reads bytes as unsigned so that lead bytes at or above 0x80 compare correctly even where
    // char is signed.
    const auto byte = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    // The lead byte's high bits pick the length, and `minimum` is the smallest code point that
    // length may carry. For example, C3 A9 gives length 2 and code 3, then (3 << 6) | 0x29 = 0xE9.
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
    // A sequence cut off by the end of the text is invalid; only the lead byte is consumed, so the
    // following byte is tried again as a start of its own.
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
    // Rejects overlong forms (C0 80 decodes to 0, below the minimum of 0x80), UTF-16 surrogate
    // values and anything beyond U+10FFFF.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        ++i;
        return -1;
    }
    i += size_t(length);
    return code;
}

// Expects a valid code point; the number of bytes written follows its range, so U+FFFD takes three
// bytes and a Latin-1 byte such as 0xE9 takes two.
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

// The depth at which container refuses. It bounds the recursion between value and container, so a
// deeply nested text fails instead of exhausting the stack.
constexpr int nestingLimit = 1024;

// A parser that accepts what the app's reader (Qt's) accepts (a leading byte order mark, raw
// control characters and unknown escapes in strings, "1." and ".5"; strictly valid UTF-8),
// into nodes that point into the text instead of building values.
class Parser {
public:
    // Keeps a reference to the caller's vector and works with indices, because each push_back may
    // move the nodes.
    Parser(const char *text, size_t size, std::vector<JsonNode> &nodes)
        : m_nodes(nodes), m_begin(text), m_cursor(text), m_end(text + size)
    {
    }

    // The cursor position when parsing stopped, reported as the error offset.
    size_t offset() const { return size_t(m_cursor - m_begin); }

    // Nothing when the text is not one object or array between white space; else its kind.
    std::optional<JsonNode::Kind> parse()
    {
        // Offsets are 32-bit; Qt's own parser refuses far smaller documents.
        if (m_end - m_begin >= std::numeric_limits<uint32_t>::max())
            return std::nullopt;
        // Skips a UTF-8 byte order mark before the leading white space.
        if (m_end - m_cursor >= 3 && std::memcmp(m_cursor, "\xEF\xBB\xBF", 3) == 0)
            m_cursor += 3;
        skipSpace();
        // Only an object or array may be the root; a bare string or number is refused here.
        if (m_cursor == m_end || (*m_cursor != '{' && *m_cursor != '['))
            return std::nullopt;
        // About one node per 16 bytes of a typical reply; a denser text grows the list.
        m_nodes.reserve(size_t(m_end - m_cursor) / 16 + 4);
        // The root is parsed at depth 0, and on success it is node 0.
        if (!value(0))
            return std::nullopt;
        skipSpace();
        if (m_cursor != m_end)
            return std::nullopt;
        return m_nodes.front().kind;
    }

private:
    void skipSpace()
    {
        while (m_cursor != m_end && (*m_cursor == ' ' || *m_cursor == '\n' || *m_cursor == '\r' || *m_cursor == '\t'))
            ++m_cursor;
    }

    // Fits in 32 bits because parse refuses texts of 2^32 − 1 bytes or more.
    uint32_t offsetOf(const char *at) const { return uint32_t(at - m_begin); }

    // Returns the new node's index. A reference to the node would go stale once children are
    // added, so callers index again afterwards.
    uint32_t add(JsonNode::Kind kind)
    {
        m_nodes.push_back(JsonNode{kind});
        return uint32_t(m_nodes.size() - 1);
    }

    // Matches the whole word. What follows it is left to the caller, so in "[truex]" the container
    // rejects the 'x'.
    bool literal(const char *word, size_t length, JsonNode::Kind kind)
    {
        if (size_t(m_end - m_cursor) < length || std::memcmp(m_cursor, word, length) != 0)
            return false;
        m_cursor += length;
        const uint32_t index = add(kind);
        m_nodes[index].next = index + 1;
        return true;
    }

    // Dispatches on the first character. Anything else is tried as a number, and number fails when
    // it consumes nothing.
    bool value(int depth)
    {
        if (m_cursor == m_end)
            return false;
        switch (*m_cursor) {
        case '{':
            return container(depth, true);
        case '[':
            return container(depth, false);
        case '"':
            return string();
        case 't':
            return literal("true", 4, JsonNode::True);
        case 'f':
            return literal("false", 5, JsonNode::False);
        case 'n':
            return literal("null", 4, JsonNode::Null);
        default:
            return number();
        }
    }

    // Adds the container's node first, then its members recursively. For [1,[2]] the nodes are 0
    // Array, 1 Number, 2 Array, 3 Number; node 2 gets next 4 and count 1, and node 0 gets next 4
    // and count 2.
    bool container(int depth, bool isObject)
    {
        if (depth >= nestingLimit)
            return false;
        const char *start = m_cursor++;
        const uint32_t index = add(isObject ? JsonNode::Object : JsonNode::Array);
        const char close = isObject ? '}' : ']';
        uint32_t count = 0;
        skipSpace();
        // An empty container ends here with count 0.
        if (m_cursor != m_end && *m_cursor == close) {
            ++m_cursor;
        } else {
            for (;;) {
                if (isObject) {
                    // An object's key must be a string node, so its members alternate between key
                    // node and value node.
                    if (m_cursor == m_end || *m_cursor != '"' || !string())
                        return false;
                    skipSpace();
                    if (m_cursor == m_end || *m_cursor != ':')
                        return false;
                    ++m_cursor;
                    skipSpace();
                }
                if (!value(depth + 1))
                    return false;
                ++count;
                skipSpace();
                if (m_cursor == m_end)
                    return false;
                if (*m_cursor == close) {
                    ++m_cursor;
                    break;
                }
                // After a comma a value is required, so "[1,]" fails: value sees ']' and number
                // consumes nothing.
                if (*m_cursor != ',')
                    return false;
                ++m_cursor;
                skipSpace();
            }
        }
        // The reference is taken only now because the children's push_back calls may have moved
        // the storage.
        JsonNode &node = m_nodes[index];
        node.begin = offsetOf(start);
        node.end = offsetOf(m_cursor);
        node.count = count;
        // The index just past the whole subtree, so readers can skip it in one step.
        node.next = uint32_t(m_nodes.size());
        return true;
    }

    static bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

    // One multi-byte UTF-8 sequence at the cursor, no overlong form, surrogate or value
    // beyond U+10FFFF.
    bool utf8Sequence()
    {
        // Leads C0, C1 and F5 and above, and stray continuation bytes, fall through to false. E0
        // followed by a byte below A0 is overlong, ED followed by A0 or above encodes a surrogate,
        // F0 followed by a byte below 90 is overlong, and F4 followed by 90 or above lies past
        // U+10FFFF.
        const auto *p = reinterpret_cast<const unsigned char *>(m_cursor);
        const auto available = m_end - m_cursor;
        const unsigned char lead = p[0];
        if (lead >= 0xC2 && lead <= 0xDF && available >= 2 && isContinuation(p[1])) {
            m_cursor += 2;
            return true;
        }
        if (lead >= 0xE0 && lead <= 0xEF && available >= 3 && isContinuation(p[1]) && isContinuation(p[2])) {
            if ((lead == 0xE0 && p[1] < 0xA0) || (lead == 0xED && p[1] >= 0xA0))
                return false;
            m_cursor += 3;
            return true;
        }
        if (lead >= 0xF0 && lead <= 0xF4 && available >= 4 && isContinuation(p[1]) && isContinuation(p[2])
            && isContinuation(p[3])) {
            if ((lead == 0xF0 && p[1] < 0x90) || (lead == 0xF4 && p[1] >= 0x90))
                return false;
            m_cursor += 4;
            return true;
        }
        return false;
    }

    bool string()
    {
        const uint32_t index = add(JsonNode::String);
        const char *start = ++m_cursor;
        bool escaped = false;
        bool ascii = true;
        for (;;) {
            if (m_cursor == m_end)
                return false;
            const auto c = static_cast<unsigned char>(*m_cursor);
            if (c == '"')
                break;
            if (c == '\\') {
                escaped = true;
                if (++m_cursor == m_end)
                    return false;
                if (*m_cursor == 'u') {
                    if (m_end - m_cursor < 5)
                        return false;
                    for (int i = 1; i <= 4; ++i) {
                        if (!std::isxdigit(static_cast<unsigned char>(m_cursor[i])))
                            return false;
                    }
                    m_cursor += 5;
                } else {
                    ++m_cursor;
                }
            } else if (c < 0x80) {
                ++m_cursor;
            } else {
                ascii = false;
                if (!utf8Sequence())
                    return false;
            }
        }
        JsonNode &node = m_nodes[index];
        node.escaped = escaped;
        // A string counts as plain only without escapes and without any byte above 0x7F, so its
        // raw text is its value.
        node.ascii = ascii && !escaped;
        node.begin = offsetOf(start);
        node.end = offsetOf(m_cursor);
        node.next = index + 1;
        ++m_cursor;
        return true;
    }

    // Qt's reading: an integer that fits is held as one, anything else as a double, and a
    // number out of a double's range is refused.
    bool number()
    {
        // Scans the widest span the number grammar allows and lets from_chars judge it. "-" alone
        // consumes a byte but then fails to convert.
        const char *start = m_cursor;
        bool integral = true;
        if (m_cursor != m_end && *m_cursor == '-')
            ++m_cursor;
        if (m_cursor != m_end && *m_cursor == '0') {
            ++m_cursor;
        } else {
            while (m_cursor != m_end && isDigit(*m_cursor))
                ++m_cursor;
        }
        if (m_cursor != m_end && *m_cursor == '.') {
            integral = false;
            ++m_cursor;
            while (m_cursor != m_end && isDigit(*m_cursor))
                ++m_cursor;
        }
        if (m_cursor != m_end && (*m_cursor == 'e' || *m_cursor == 'E')) {
            integral = false;
            ++m_cursor;
            if (m_cursor != m_end && (*m_cursor == '-' || *m_cursor == '+'))
                ++m_cursor;
            while (m_cursor != m_end && isDigit(*m_cursor))
                ++m_cursor;
        }
        // A number must be followed by something (a bare number is no document anyway).
        if (m_cursor == m_end || m_cursor == start)
            return false;
        // An integer that int64 can hold is converted exactly and then stored as a double. One
        // outside that range, such as 9223372036854775808, fails here and is read by the double
        // path instead.
        if (integral) {
            int64_t whole = 0;
            const auto [end, error] = std::from_chars(start, m_cursor, whole);
            if (error == std::errc() && end == m_cursor)
                return addNumber(double(whole), start);
        }
        // from_chars reads strtod's grammar ("1.", ".5"), as Qt does, and refuses what a
        // double cannot hold.
        double value = 0;
        // A value too large for a double, such as 1e400, makes from_chars report an error, and the
        // number is refused.
        const auto [end, error] = std::from_chars(start, m_cursor, value);
        if (error != std::errc() || end != m_cursor)
            return false;
        return addNumber(value, start);
    }

    bool addNumber(double value, const char *start)
    {
        const uint32_t index = add(JsonNode::Number);
        m_nodes[index].number = value;
        m_nodes[index].begin = offsetOf(start);
        m_nodes[index].end = offsetOf(m_cursor);
        m_nodes[index].next = index + 1;
        return true;
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    std::vector<JsonNode> &m_nodes;
    const char *m_begin;
    const char *m_cursor;
    const char *m_end;
};

// Builds the tree recursively. An array's first item is at index + 1, and each later item is
// reached through the previous item's `next`.
JsonValue valueOf(const std::string &text, const std::vector<JsonNode> &nodes, uint32_t index)
{
    const JsonNode &node = nodes[index];
    JsonValue value;
    switch (node.kind) {
    case JsonNode::Null:
        break;
    case JsonNode::False:
    case JsonNode::True:
        value.type = JsonValue::Type::Boolean;
        value.boolean = node.kind == JsonNode::True;
        break;
    case JsonNode::Number:
        value.type = JsonValue::Type::Number;
        value.number = node.number;
        break;
    case JsonNode::String:
        value.type = JsonValue::Type::String;
        value.string = jsonNodeString(text.data(), node);
        break;
    case JsonNode::Array: {
        value.type = JsonValue::Type::Array;
        value.array.reserve(node.count);
        uint32_t item = index + 1;
        for (uint32_t i = 0; i < node.count; ++i, item = nodes[item].next)
            value.array.push_back(valueOf(text, nodes, item));
        break;
    }
    case JsonNode::Object: {
        value.type = JsonValue::Type::Object;
        // Key and value alternate. For {"a":[1],"b":2}, with nodes 0 Object, 1 "a", 2 Array, 3
        // Number, 4 "b", 5 Number, key 1 gives member 2, and nodes[2].next gives key 4.
        uint32_t key = index + 1;
        for (uint32_t i = 0; i < node.count; ++i) {
            const uint32_t member = nodes[key].next;
            // Qt finds a key by its text as written, a U+FEFF at its start included.
            const JsonNode &name = nodes[key];
            // An escaped key is resolved, while an unescaped key is taken raw, so a leading U+FEFF
            // stays part of it. Assigning into the map lets a later duplicate key replace an
            // earlier one.
            value.object[name.escaped ? jsonNodeString(text.data(), name) : text.substr(name.begin, name.end - name.begin)] =
                valueOf(text, nodes, member);
            key = nodes[member].next;
        }
        break;
    }
    }
    return value;
}

} // namespace

// Null for a value that is not an object, and for a missing key.
const JsonValue *JsonValue::member(const std::string &key) const
{
    if (type != Type::Object)
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &it->second;
}

// The range check comes before the cast, because converting an out-of-range or non-finite double
// to int64_t is undefined. −2^63 itself is accepted.
std::optional<int64_t> integralNumber(double number)
{
    // 2^63 is exactly representable; anything at or above it does not fit.
    if (!std::isfinite(number) || std::trunc(number) != number || number < -9223372036854775808.0
        || number >= 9223372036854775808.0)
        return std::nullopt;
    return int64_t(number);
}

std::optional<int64_t> JsonValue::integer() const
{
    return type == Type::Number ? integralNumber(number) : std::nullopt;
}

// Clears `nodes` first, so they hold only this parse. The offset is written only on failure.
std::optional<JsonNode::Kind> parseJsonNodes(const char *text, size_t size, std::vector<JsonNode> &nodes,
                                             size_t *errorOffset)
{
    nodes.clear();
    Parser parser(text, size, nodes);
    const auto kind = parser.parse();
    if (!kind && errorOffset)
        *errorOffset = parser.offset();
    return kind;
}

// Without escapes the value is a copy of the raw span. With escapes it is rebuilt from the walk's
// runs, characters and UTF-16 units.
std::string jsonNodeString(const char *text, const JsonNode &node)
{
    if (!node.escaped) {
        // Qt's reader drops a U+FEFF at the start of a value without escapes, and keeps every
        // other one.
        const char *begin = text + node.begin;
        if (node.end - node.begin >= 3 && std::memcmp(begin, "\xEF\xBB\xBF", 3) == 0)
            begin += 3;
        return std::string(begin, text + node.end);
    }
    std::string out;
    out.reserve(node.end - node.begin);
    long high = -1; // a high surrogate waiting for its low half
    // Emits U+FFFD for a high surrogate that was not followed by a low one.
    const auto flush = [&] {
        if (high >= 0)
            appendUtf8(out, 0xFFFD); // a lone surrogate
        high = -1;
    };
    walkJsonEscapes(
        text, node,
        [&](const char *begin, const char *end) {
            flush();
            out.append(begin, end);
        },
        [&](char character) {
            flush();
            // An escaped byte above 0x7F stands for its Latin-1 character, as in Qt's reader.
            appendUtf8(out, static_cast<unsigned char>(character));
        },
        [&](char16_t unit) {
            if (high >= 0 && unit >= 0xDC00 && unit <= 0xDFFF) {
                appendUtf8(out, 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
                high = -1;
                return;
            }
            flush();
            // A high surrogate is held back until the next unit, and a low surrogate without a
            // high one becomes U+FFFD.
            if (unit >= 0xD800 && unit <= 0xDBFF)
                high = unit;
            else
                appendUtf8(out, unit >= 0xDC00 && unit <= 0xDFFF ? 0xFFFD : unit);
        });
    // A high surrogate at the very end of the string still becomes U+FFFD.
    flush();
    return out;
}

std::optional<JsonValue> parseJson(const std::string &text, std::string *error)
{
    std::vector<JsonNode> nodes;
    size_t offset = 0;
    if (!parseJsonNodes(text.data(), text.size(), nodes, &offset)) {
        if (error)
            *error = "not JSON at offset " + std::to_string(offset);
        return std::nullopt;
    }
    return valueOf(text, nodes, 0);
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
        case 0xFEFF: out += "\\ufeff"; break; // a reader drops it raw at the start of a string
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
