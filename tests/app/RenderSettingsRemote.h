#pragma once

#include <QString>

namespace pylora::render {

// Writes settings-port-*-<theme>.png and settings-remote-*-<theme>.png: the port card and the
// remote connection group in each state, light and dark. False when a picture failed.
bool renderSettingsRemote(const QString &output, const QString &home);

} // namespace pylora::render
