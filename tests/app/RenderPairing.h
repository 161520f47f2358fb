#pragma once

#include <QString>

class QQmlEngine;

// Writes pairing-*-<theme>.png and devices-*-<theme>.png into `output`; false when one failed.
bool renderPairingPages(QQmlEngine &engine, const QString &output, const QString &theme);
