#pragma once

#include <QLatin1String>
#include <QString>

#include <array>
#include <optional>
#include <utility>

namespace pylora {

// The wire texts of an enumeration, one table read both ways: a case to its text, and a text
// to its case (nothing for a text the table does not hold, compared exactly).
template <typename Enum, std::size_t Count>
class WireTexts {
public:
    constexpr explicit WireTexts(std::array<std::pair<Enum, const char *>, Count> table) : m_table(table) {}

    QString text(Enum value) const
    {
        for (const auto &[entry, text] : m_table)
            if (entry == value)
                return QString::fromLatin1(text);
        return {};
    }

    std::optional<Enum> value(const QString &text) const
    {
        for (const auto &[entry, wire] : m_table)
            if (text == QLatin1String(wire))
                return entry;
        return std::nullopt;
    }

private:
    std::array<std::pair<Enum, const char *>, Count> m_table;
};

} // namespace pylora
