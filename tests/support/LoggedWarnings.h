/*
 * Records each warning logged while an instance lives in `lines` by putting its own message
 * handler in place and restoring the previous one at destruction. Warnings it records are not
 * passed on to that handler, so they are not printed.
 */
#pragma once

#include <QString>
#include <QtGlobal>

#include <utility>
#include <vector>

namespace pylora::test {

// The warnings logged while it lives, as (category, message); one at a time.
class LoggedWarnings {
public:
    LoggedWarnings() : m_previous(qInstallMessageHandler(&record)) { s_current = this; }
    ~LoggedWarnings()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    LoggedWarnings(const LoggedWarnings &) = delete;
    LoggedWarnings &operator=(const LoggedWarnings &) = delete;

    std::vector<std::pair<QString, QString>> lines;

private:
    static void record(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        // Messages of any other type, or logged while no instance lives, are dropped.
        if (type == QtWarningMsg && s_current)
            s_current->lines.emplace_back(QString::fromLatin1(context.category), message);
    }

    QtMessageHandler m_previous;
    static inline LoggedWarnings *s_current = nullptr;
};

} // namespace pylora::test
