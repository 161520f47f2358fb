#pragma once

#include <QStringView>

#include <optional>

namespace pylora {

// A signed 64-bit decimal, strictly: an optional "+" or "-", then ASCII digits only (no spaces,
// no other scripts' digits); nothing on an empty text, any other character or an overflow.
std::optional<qint64> parseDecimal(QStringView text);

} // namespace pylora
