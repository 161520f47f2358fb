#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstring>

namespace pylora::test {

// Collects the warnings logged under one category while it lives (one capture at a time, on
// the main thread); every message still reaches the previous handler.
class LogCapture {
public:
    explicit LogCapture(const char *category) : m_category(category)
    {
        active() = this;
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        active() = nullptr;
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    const QStringList &messages() const { return m_messages; }
    // The captured messages as one text, for matching and for failure output.
    QString text() const { return m_messages.join(QLatin1Char('\n')); }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        auto *capture = active();
        if (capture && type == QtWarningMsg && context.category && std::strcmp(context.category, capture->m_category) == 0)
            capture->m_messages.append(message);
        if (capture && capture->m_previous)
            capture->m_previous(type, context, message);
    }
    static LogCapture *&active()
    {
        static LogCapture *capture = nullptr;
        return capture;
    }

    const char *m_category;
    QtMessageHandler m_previous = nullptr;
    QStringList m_messages;
};

} // namespace pylora::test
