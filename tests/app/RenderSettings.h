#pragma once

#include <QString>

#include <functional>

namespace pylora::app {
class HostApp;
class HostAppModels;
} // namespace pylora::app

namespace pylora::render {

// Shows the settings page in every group and with each question; `save` writes one picture
// under the given name. False when a picture failed.
bool renderSettings(app::HostApp *hostApp, app::HostAppModels *models, const std::function<bool(const QString &)> &save);

} // namespace pylora::render
