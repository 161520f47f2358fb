#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstring>
#include <utility>
#include <vector>

namespace pylora::test {

// Collects the warnings logged while it lives, of one category or of all (one capture at a
// time, on the main thread). What it collects still reaches the previous handler unless the
// capture is quiet: a test that writes broken files on purpose need not print their warnings.
class LogCapture {
public:
    enum class Output { Forwarded, Quiet };

    explicit LogCapture(const char *category = nullptr, Output output = Output::Forwarded)
        : m_category(category), m_output(output)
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

    // (category, message) in the order logged.
    const std::vector<std::pair<QString, QString>> &entries() const { return m_entries; }
    QStringList messages() const
    {
        QStringList messages;
        for (const auto &entry : m_entries)
            messages.append(entry.second);
        return messages;
    }
    // The captured messages as one text, for matching and for failure output.
    QString text() const { return messages().join(QLatin1Char('\n')); }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        auto *capture = active();
        const bool captured = capture && type == QtWarningMsg &&
                              (!capture->m_category || (context.category && std::strcmp(context.category, capture->m_category) == 0));
        if (captured)
            capture->m_entries.emplace_back(QString::fromLatin1(context.category), message);
        if (capture && capture->m_previous && !(captured && capture->m_output == Output::Quiet))
            capture->m_previous(type, context, message);
    }
    static LogCapture *&active()
    {
        static LogCapture *capture = nullptr;
        return capture;
    }

    const char *m_category;
    Output m_output;
    QtMessageHandler m_previous = nullptr;
    std::vector<std::pair<QString, QString>> m_entries;
};

} // namespace pylora::test
