#pragma once

#include <QString>

#include <cstddef>
#include <optional>
#include <utility>

namespace pylora::installer {

// An enumeration stored as its wire text: one table of (value, text) pairs, read both ways.
template <typename Enum, std::size_t N>
using WireNames = std::pair<Enum, const char *>[N];

template <typename Enum, std::size_t N>
QString wireName(const WireNames<Enum, N> &table, Enum value)
{
    for (const auto &[candidate, wire] : table) {
        if (candidate == value)
            return QString::fromLatin1(wire);
    }
    return {};
}

// Nothing for a text outside the table.
template <typename Enum, std::size_t N>
std::optional<Enum> fromWireName(const WireNames<Enum, N> &table, const QString &text)
{
    for (const auto &[value, wire] : table) {
        if (text == QLatin1String(wire))
            return value;
    }
    return std::nullopt;
}

} // namespace pylora::installer
