#pragma once

namespace pylora::platform {

// Gives back the resident pages of the font files this process has mapped (FreeType maps each
// face's file whole). Every glyph read faults in the kernel's read-around window, so a few
// hundred CJK glyphs keep megabytes resident long after their outlines sit in the glyph caches.
// Only read-only private mappings without a private copy of any page are released: their pages
// stay in the page cache and come back on the next read unchanged. Returns the number of
// mappings released.
int releaseMappedFontPages();

} // namespace pylora::platform
