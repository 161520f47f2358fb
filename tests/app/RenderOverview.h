#pragma once

#include <QString>

class QQmlEngine;

namespace pylora {

// Writes overview-<state>-<theme>.png into `output`; `folder` is a fresh support folder.
bool renderOverview(QQmlEngine &engine, const QString &folder, const QString &output, const QString &theme);

} // namespace pylora
