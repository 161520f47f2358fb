#pragma once

#include <QString>

#include <functional>

class QQmlEngine;
namespace pylora {
class Preferences;
}
class QQuickWindow;

namespace pylora::app {
class HostApp;
class HostWindows;
} // namespace pylora::app

namespace pylora::render {

// Writes the shell for each state of the Gateway's lifecycle: the sidebar's status area, the
// menu-bar window and the tray label, as "lifecycle-<state>-{status,menu}-<theme>.png" and
// "lifecycle-<state>-tray.png". `preferences` are the copy's (they hold the desired state). `save` grabs and writes a window. Returns whether all were written.
bool renderLifecycleStates(QQmlEngine &engine, Preferences &preferences, app::HostApp &hostApp, app::HostWindows &windows, const QString &output,
                           const QString &theme, const std::function<bool(QQuickWindow *, const QString &)> &save);

} // namespace pylora::render
