#pragma once

#include <QString>

namespace pylora::lifecycle {

// Creates `path` and any missing parents, each new folder owner-only (0700). An existing
// folder is left as it is. Throws installer::PosixError.
void createPrivateFolder(const QString &path);

} // namespace pylora::lifecycle
