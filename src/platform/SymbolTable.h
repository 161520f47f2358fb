#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace pylora {

// The symbol names the views use, each drawn with one glyph of the Material Icons font.
struct SymbolGlyph {
    const char *name;          // the name the views use, e.g. "gearshape"
    const char *materialName;  // the icon font's own name for the glyph
    char32_t codepoint;
};

namespace symbols {

// The glyph drawn for a name the table does not know: visible, so a missing entry is noticed.
inline constexpr SymbolGlyph kFallback{"", "help_outline", 0xe8fd};

// Absent for a name the table does not know.
std::optional<SymbolGlyph> find(QStringView name);

// Every entry, in name order.
const QList<SymbolGlyph> &all();

// File name of the icon font inside the kit's resources and on a Debian system.
QString iconFontFileName();
QString systemIconFontPath();

} // namespace symbols
} // namespace pylora
