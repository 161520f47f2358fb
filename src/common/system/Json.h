#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// JSON without Qt, for the programs that must start without it (the Gateway launcher) and for
// the rules both they and the app apply to the same files. It reads what the app's reader reads.
namespace pylora::system {

struct JsonValue {
    enum class Type { Null, Boolean, Number, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    double number = 0;
    bool exact = false; // an integer literal that fits in 64 bits, kept whole
    int64_t exactValue = 0;
    std::string string; // UTF-8
    std::vector<JsonValue> array;
    std::map<std::string, JsonValue> object; // a repeated key keeps its last value

    const JsonValue *member(const std::string &key) const;
    // The number when it is integral and fits in 64 bits.
    std::optional<int64_t> integer() const;
};

// Parses a whole document; nothing with the reason (and where) when it is not JSON.
std::optional<JsonValue> parseJson(const std::string &text, std::string *error = nullptr);
// A JSON string literal for UTF-8 text; invalid sequences become U+FFFD.
std::string jsonString(const std::string &text);

} // namespace pylora::system
