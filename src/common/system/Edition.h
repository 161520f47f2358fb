#pragma once

#include <string>

namespace pylora::system {

inline constexpr auto ReleaseBundleIdentifier = "works.vandrelle.pylora.macos";
inline constexpr auto AcceptanceBundleIdentifier = "works.vandrelle.pylora.macos.acceptance";
// Info.json files above this size are not read.
inline constexpr size_t MaximumInfoSize = 256 * 1024;

// Whether the bundle's Contents/Info.json names the acceptance bundle; a missing, unreadable,
// oversized or malformed file is the release edition.
bool isAcceptanceBundle(const std::string &contentsFolder);

} // namespace pylora::system
