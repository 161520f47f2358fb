#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// JSON without Qt: the one parser, whose nodes the app's reader (common/Json) reads as well as
// the programs that must start without Qt (the Gateway launcher).
namespace pylora::system {

// One value of a parsed document. The nodes lie in document order; a container's members
// follow it (an object's as key, value, key, value...) and `next` skips its whole subtree.
struct JsonNode {
    enum Kind : uint8_t { Null, False, True, Number, String, Array, Object };
    Kind kind = Null;
    bool escaped = false; // a string holding escape sequences
    bool ascii = false; // a string of plain ASCII, its text as it is
    uint32_t begin = 0; // a string's text between its quotes; a number's or a container's whole text
    uint32_t end = 0;
    uint32_t next = 0;
    uint32_t count = 0; // an array's items, an object's members
    double number = 0;
};

// Parses a whole document (one object or array) into `nodes`, which point into `text`; the
// root's kind, or nothing with where the parse stopped.
std::optional<JsonNode::Kind> parseJsonNodes(const char *text, size_t size, std::vector<JsonNode> &nodes,
                                             size_t *errorOffset = nullptr);
// Walks the text of an escaped string node in order: `run(begin, end)` for each stretch of
// plain UTF-8, `character(c)` for a one-character escape (one above 0x7F is a byte standing
// for its Latin-1 character), `unit(u)` for each "\uXXXX" as its UTF-16 unit. The parser has
// checked every escape, so none is malformed here.
template <typename Run, typename Character, typename Unit>
void walkJsonEscapes(const char *text, const JsonNode &node, Run &&run, Character &&character, Unit &&unit)
{
    const auto hex = [](char c) { return c >= '0' && c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    const char *cursor = text + node.begin;
    const char *const end = text + node.end;
    while (cursor != end) {
        const char *plain = cursor;
        while (cursor != end && *cursor != '\\')
            ++cursor;
        if (cursor != plain)
            run(plain, cursor);
        if (cursor == end)
            break;
        const char escape = cursor[1];
        cursor += 2;
        switch (escape) {
        case 'b': character('\b'); break;
        case 'f': character('\f'); break;
        case 'n': character('\n'); break;
        case 'r': character('\r'); break;
        case 't': character('\t'); break;
        case 'u':
            unit(char16_t((hex(cursor[0]) << 12) | (hex(cursor[1]) << 8) | (hex(cursor[2]) << 4) | hex(cursor[3])));
            cursor += 4;
            break;
        default: // '"', '\\', '/' and any other character stand for themselves
            character(escape);
        }
    }
}

// The text of a string value as UTF-8, escapes resolved (a lone surrogate becomes U+FFFD), as
// Qt reads a value: a U+FEFF at the start of a string without escapes is dropped.
std::string jsonNodeString(const char *text, const JsonNode &node);

// A number's value when it is integral and fits in 64 bits.
std::optional<int64_t> integralNumber(double number);

// A parsed document as a tree, for the small documents of the programs without Qt.
struct JsonValue {
    enum class Type { Null, Boolean, Number, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    double number = 0;
    std::string string; // UTF-8
    std::vector<JsonValue> array;
    std::map<std::string, JsonValue> object; // a repeated key keeps its last value

    const JsonValue *member(const std::string &key) const;
    // The number when it is integral and fits in 64 bits (read as a double, as the app reads it).
    std::optional<int64_t> integer() const;
};

// Parses a whole document; nothing with the reason (and where) when it is not JSON.
std::optional<JsonValue> parseJson(const std::string &text, std::string *error = nullptr);
// A JSON string literal for UTF-8 text, U+FEFF escaped as the app writes it; invalid sequences
// become U+FFFD.
std::string jsonString(const std::string &text);

} // namespace pylora::system
