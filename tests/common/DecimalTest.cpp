/*
 * Checks parseDecimal against a table in which nullopt means the text is refused. Only an optional
 * single sign followed by ASCII digits parses, leading zeros allowed, and only within qint64.
 */
#include "common/Decimal.h"

#include <QString>

#include <gtest/gtest.h>

#include <limits>

using namespace pylora;

TEST(Decimal, ParsesOnlyASignAndAsciiDigitsWithin64Bits)
{
    constexpr auto min = std::numeric_limits<qint64>::min();
    constexpr auto max = std::numeric_limits<qint64>::max();
    const struct {
        const char16_t *text;
        std::optional<qint64> value;
    } cases[] = {
        {u"0", 0},
        {u"42", 42},
        {u"+5", 5},
        {u"-7", -7},
        {u"007", 7},
        {u"9223372036854775807", max},
        {u"-9223372036854775808", min},
        {u"9223372036854775808", std::nullopt},
        {u"-9223372036854775809", std::nullopt},
        {u"99999999999999999999", std::nullopt},
        {u"", std::nullopt},
        {u"+", std::nullopt},
        {u"-", std::nullopt},
        {u"+-1", std::nullopt},
        {u" 5", std::nullopt},
        {u"5 ", std::nullopt},
        {u"5a", std::nullopt},
        {u"1.0", std::nullopt},
        {u"1e3", std::nullopt},
        {u"0x10", std::nullopt},
        {u"\uff15", std::nullopt},   // a full-width digit
        {u"\u0665", std::nullopt},   // an Arabic-Indic digit
    };
    for (const auto &c : cases)
        EXPECT_EQ(parseDecimal(QStringView(c.text)), c.value) << QString::fromUtf16(c.text).toStdString();
}
