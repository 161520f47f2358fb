#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace pylora {

// The screens speak Chinese whatever the system's locale, so most dates and times on them are
// written the Chinese way too ("2026/3/4 09:05", not "4 Mar 2026" beside Chinese words), in the
// user's time zone. The read times of sessions, projects and Codex follow the user's own locale
// instead (userDateTime, userTimeOfDay below).
QLocale screenLocale();

// Date and time of day, both short: "2026/3/4 09:05".
QString screenDateTime(const QDateTime &moment);

// The time of day alone: short "09:05", long "09:05:07". The long form names no zone: a time
// on this computer needs none.
QString screenTimeOfDay(const QDateTime &moment, QLocale::FormatType format = QLocale::ShortFormat);

// The read times of sessions, projects and Codex, in the user's own locale (the system's, not the
// screens' Chinese) and time zone: the date abbreviated with the whole year ("Jan 2, 2026",
// "2. Jan. 2026", "2026年1月2日"), the time in hours and minutes ("1:04 PM", "下午1:04", "13:04"),
// in the locale's own order and separators. Qt has no such styles: its short date drops the
// century and its short time may carry seconds (the C locale) or a day period it cannot write
// ("Bh:mm" in zh_TW), so the patterns are cut from the locale's long date and short time.
QString abbreviatedDatePattern(const QLocale &locale);
QString shortenedTimePattern(const QLocale &locale);

// "Jan 2, 2026 1:04 PM"
QString userDateTime(const QDateTime &moment, const QLocale &locale = QLocale::system());
// "1:04 PM"
QString userTimeOfDay(const QDateTime &moment, const QLocale &locale = QLocale::system());

} // namespace pylora
