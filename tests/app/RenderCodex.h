#pragma once

#include <QString>

namespace pylora::render {

// Writes the Codex page's PNGs into `output`; `scratch` holds their defaults files.
bool renderCodex(const QString &output, const QString &scratch);

} // namespace pylora::render
