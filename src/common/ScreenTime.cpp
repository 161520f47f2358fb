#include "ScreenTime.h"

namespace pylora {

QLocale screenLocale() { return QLocale(QLocale::Chinese, QLocale::China); }

QString screenDateTime(const QDateTime &moment)
{
    const QLocale locale = screenLocale();
    const QDateTime local = moment.toLocalTime();
    return locale.toString(local.date(), QLocale::ShortFormat) + u' ' + locale.toString(local.time(), QLocale::ShortFormat);
}

QString screenTimeOfDay(const QDateTime &moment, QLocale::FormatType format)
{
    const QLocale locale = screenLocale();
    QString pattern = locale.timeFormat(format);
    pattern.remove(u't').replace(QStringLiteral("()"), QString());
    return locale.toString(moment.toLocalTime().time(), pattern.trimmed());
}

} // namespace pylora
