#pragma once

#include <QString>
#include <QByteArray>
#include <exception>

namespace pylora {

// Base of every error the system raises: carries the text shown to the user.
class Error : public std::exception {
public:
    explicit Error(QString description) : m_description(std::move(description)), m_what(m_description.toUtf8()) {}
    const QString &description() const noexcept { return m_description; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_description;
    QByteArray m_what;
};

// Raised when a task's cancellation token fires; callers treat it as silent.
class CancelledError : public Error {
public:
    CancelledError() : Error(QStringLiteral("已取消。")) {}
};

} // namespace pylora
