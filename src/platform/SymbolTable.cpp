/*
 * Maps the symbol names the views use to glyphs of an icon font through a fixed table kept in name
 * order. find looks a name up by binary search. all() exposes the table as a list built once, and
 * the two path helpers tell where the font file lives.
 */
#include "SymbolTable.h"

#include <algorithm>
#include <array>

namespace pylora::symbols {

namespace {

// Kept sorted by name: lookups use binary search.
constexpr std::array kTable{
    SymbolGlyph{"archivebox", "inventory_2", 0xe1a1},
    SymbolGlyph{"arrow.clockwise", "refresh", 0xe5d5},
    SymbolGlyph{"arrow.down.to.line", "download", 0xf090},
    SymbolGlyph{"arrow.right", "arrow_forward", 0xe5c8},
    SymbolGlyph{"arrow.triangle.2.circlepath", "sync", 0xe627},
    SymbolGlyph{"arrow.up.circle", "arrow_circle_up", 0xf182},
    SymbolGlyph{"arrow.up.right.square", "open_in_new", 0xe89e},
    SymbolGlyph{"bolt.horizontal.circle.fill", "offline_bolt", 0xe932},
    SymbolGlyph{"bubble.left.and.bubble.right", "forum", 0xe0bf},
    SymbolGlyph{"checkmark", "check", 0xe5ca},
    SymbolGlyph{"checkmark.circle", "check_circle_outline", 0xe92d},
    SymbolGlyph{"checkmark.circle.fill", "check_circle", 0xe86c},
    SymbolGlyph{"checkmark.shield", "verified_user", 0xe8e8},
    SymbolGlyph{"chevron.down", "expand_more", 0xe5cf},
    SymbolGlyph{"chevron.left.forwardslash.chevron.right", "code", 0xe86f},
    SymbolGlyph{"chevron.right", "chevron_right", 0xe5cc},
    SymbolGlyph{"chevron.up", "expand_less", 0xe5ce},
    SymbolGlyph{"circle", "radio_button_unchecked", 0xe836},
    SymbolGlyph{"circle.dotted", "pending", 0xef64},
    SymbolGlyph{"circle.fill", "circle", 0xef4a},
    SymbolGlyph{"desktopcomputer", "desktop_windows", 0xe30c},
    SymbolGlyph{"desktopcomputer.trianglebadge.exclamationmark", "desktop_access_disabled", 0xe99d},
    SymbolGlyph{"ellipsis", "more_horiz", 0xe5d3},
    SymbolGlyph{"exclamationmark", "priority_high", 0xe645},
    SymbolGlyph{"exclamationmark.circle", "error_outline", 0xe001},
    SymbolGlyph{"exclamationmark.triangle", "warning_amber", 0xf083},
    SymbolGlyph{"exclamationmark.triangle.fill", "warning", 0xe002},
    SymbolGlyph{"folder", "folder", 0xe2c7},
    SymbolGlyph{"gearshape", "settings", 0xe8b8},
    SymbolGlyph{"globe", "language", 0xe894},
    SymbolGlyph{"info.circle", "info_outline", 0xe88f},
    SymbolGlyph{"info.circle.fill", "info", 0xe88e},
    SymbolGlyph{"iphone", "phone_iphone", 0xe325},
    SymbolGlyph{"iphone.gen3", "smartphone", 0xe32c},
    SymbolGlyph{"lock", "lock", 0xe897},
    SymbolGlyph{"pause.circle", "pause_circle_outline", 0xe036},
    SymbolGlyph{"plus", "add", 0xe145},
    SymbolGlyph{"qrcode", "qr_code", 0xef6b},
    SymbolGlyph{"square.and.arrow.down", "save_alt", 0xe171},
    SymbolGlyph{"square.grid.2x2", "grid_view", 0xe9b0},
    SymbolGlyph{"square.on.square", "content_copy", 0xe14d},
    SymbolGlyph{"wifi", "wifi", 0xe63e},
    SymbolGlyph{"xmark.circle.fill", "cancel", 0xe5c9},
    SymbolGlyph{"xmark.octagon.fill", "dangerous", 0xe99a},
};

} // namespace

std::optional<SymbolGlyph> find(QStringView name)
{
    // lower_bound needs kTable sorted by this same comparison, the byte order of the Latin-1
    // names. Dotted names sort after their stem, so "circle" comes before "circle.dotted", which
    // comes before "circle.fill". An entry out of place makes lookups of nearby names fail.
    const auto it = std::lower_bound(kTable.begin(), kTable.end(), name, [](const SymbolGlyph &entry, QStringView key) {
        return QLatin1StringView(entry.name) < key;
    });
    // lower_bound returns the first entry not less than the key, and that entry is a hit only if
    // it is equal. For example, "chevron.middle" lands on "chevron.right" and is refused.
    if (it == kTable.end() || QLatin1StringView(it->name) != name)
        return std::nullopt;
    return *it;
}

const QList<SymbolGlyph> &all()
{
    // Initialised once on the first call, as function statics are, and returned by reference, so
    // every caller sees the same list.
    static const QList<SymbolGlyph> list(kTable.begin(), kTable.end());
    return list;
}

QString iconFontFileName()
{
    // The same name serves both places the font is looked for.
    return QStringLiteral("MaterialIcons-Regular.ttf");
}

QString systemIconFontPath()
{
    // An absolute path under the system font folder; whether the file exists there is not checked.
    return QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont/") + iconFontFileName();
}

} // namespace pylora::symbols
