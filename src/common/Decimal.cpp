/*
 * Parses a strict signed decimal into a qint64 by building the value as a negative number, so the
 * minimum fits, then negating it for positive input.
 */
#include "Decimal.h"

#include <limits>

namespace pylora {

std::optional<qint64> parseDecimal(QStringView text)
{
    qsizetype index = 0;
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        index = 1;
    }
    if (index == text.size())
        return std::nullopt;
    // Accumulated as a negative number so that the smallest value still fits.
    qint64 value = 0;
    for (; index < text.size(); ++index) {
        const char16_t c = text.at(index).unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        // Checks before multiplying: for digit 8 the bound is (min+8)/10 = -922337203685477580,
        // and that value times 10 minus 8 is exactly min.
        if (value < (std::numeric_limits<qint64>::min() + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // Positive input of 9223372036854775808 reaches min here and has no positive counterpart.
        if (value == std::numeric_limits<qint64>::min())
            return std::nullopt;
        value = -value;
    }
    return value;
}

} // namespace pylora
