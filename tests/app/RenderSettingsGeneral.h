#pragma once

#include <QString>

class QQmlEngine;

namespace pylora {

// The appearance, keep-awake, this-computer, notifications, window and privacy cards in each of
// their states, over models of their own, as PNGs named settings-cards-<state>-<theme>.png.
bool renderSettingsGeneral(QQmlEngine &engine, const QString &folder, const QString &output, const QString &theme);

} // namespace pylora
