#pragma once

#include <QString>

namespace pylora {

// The number of characters a person sees (grapheme clusters): "é" written with a combining
// accent and an emoji with modifiers count as one each.
qsizetype graphemeCount(const QString &text);

} // namespace pylora
