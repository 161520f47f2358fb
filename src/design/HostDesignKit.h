#pragma once

#include <QString>

class QQmlEngine;

namespace pylora {
class Appearance;
}

namespace pylora::design {

// Readies the design kit for `engine` before its first QML file loads: registers the icon font,
// makes the CJK font the UI font, and lets the engine's HostPalette follow `appearance`
// (light throughout when it is null). Call once per engine.
void install(QQmlEngine &engine, Appearance *appearance);

// The appearance given to install() for this engine, or null.
Appearance *installedAppearance(QQmlEngine *engine);

// Family name of the icon font; loads it on first use. Empty if it could not be loaded.
QString iconFontFamily();

} // namespace pylora::design
