#pragma once

#include <QString>

#include <functional>

class QQuickWindow;

namespace pylora::app {
class HostApp;
class HostAppModels;
} // namespace pylora::app

namespace pylora::render {

// Shows the extensions group's two API cards in each of their states, the window scrolled to
// each card in turn; `save` writes one picture under the given name.
bool renderSettingsAPI(app::HostApp *hostApp, app::HostAppModels *models, QQuickWindow *window,
                       const std::function<bool(const QString &)> &save);

} // namespace pylora::render
