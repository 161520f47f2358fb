#pragma once

#include <optional>
#include <string>

namespace pylora::system {

// "." and ".." and repeated separators resolved in the text alone; ".." above a relative start
// stays, and an empty result is ".".
std::string cleanPath(const std::string &path);
// The path made absolute against the working folder, then cleaned.
std::string absoluteClean(const std::string &path);
// The path without its last component ("/" for a top-level entry, "." for a bare name).
std::string parentPath(const std::string &path);
// Links resolved; nothing when the path does not exist.
std::optional<std::string> canonicalPath(const std::string &path);

// "Pylora Acceptance" or "Pylora".
std::string editionName(bool acceptance);
// The edition's support folder: $XDG_DATA_HOME (when absolute), else $HOME/.local/share, with
// links resolved in the part that exists, plus the edition's name. Not created here.
std::string supportFolder(bool acceptance);

} // namespace pylora::system
