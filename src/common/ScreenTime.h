#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace pylora {

// The screens speak Chinese whatever the system's locale, so most dates and times on them are
// written the Chinese way too ("2026/3/4 09:05", not "4 Mar 2026" beside Chinese words), in the
// user's time zone. The read times of sessions, projects and Codex follow the user's own locale
// instead (SessionTime, ProjectRules, CodexRules).
QLocale screenLocale();

// Date and time of day, both short: "2026/3/4 09:05".
QString screenDateTime(const QDateTime &moment);

// The time of day alone: short "09:05", long "09:05:07". The long form names no zone: a time
// on this computer needs none.
QString screenTimeOfDay(const QDateTime &moment, QLocale::FormatType format = QLocale::ShortFormat);

} // namespace pylora
