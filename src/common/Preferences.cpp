#include "Preferences.h"
#include "Json.h"
#include "PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

Q_LOGGING_CATEGORY(lcPreferences, "pylora.preferences")

namespace pylora {

namespace {

constexpr qint64 maximumFileSize = 4 * 1024 * 1024;

// Failures that tell nothing about the file: it is read again at the next call.
bool saysNothingOfTheFile(const std::exception &error)
{
    const auto *failure = dynamic_cast<const PosixError *>(&error);
    return failure && (failure->code() == ENOENT || failure->code() == EMFILE || failure->code() == ENFILE || failure->code() == ENOMEM);
}

bool pathIsTaken(const QString &path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

QString reasonOf(const std::exception &error)
{
    if (const auto *described = dynamic_cast<const Error *>(&error))
        return described->description();
    return QString::fromLocal8Bit(error.what());
}

} // namespace

Preferences::Preferences(QString filePath, QObject *parent) : QObject(parent), m_filePath(std::move(filePath))
{
    reloadIfChanged();
}

QString Preferences::defaultFilePath(const QString &bundleIdentifier)
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/Pylora/") + bundleIdentifier + QStringLiteral(".json");
}

void Preferences::reloadIfChanged() const
{
    const QFileInfo info(m_filePath);
    if (!info.exists()) {
        if (m_loadedSize != -1) {
            m_values = {};
            m_loadedSize = -1;
            m_loadedModified = {};
        }
        return;
    }
    const QDateTime modified = info.lastModified();
    if (modified == m_loadedModified && info.size() == m_loadedSize)
        return;
    try {
        // Links are followed: the user may keep the file elsewhere.
        const UniqueFd fd = PrivateFiles::openRegular(m_filePath, O_RDONLY);
        QByteArray bytes;
        if (!PrivateFiles::readAll(fd.get(), maximumFileSize, bytes))
            throw PrivateFiles::UnsafeFileError(PrivateFiles::UnsafeFileError::Reason::TooLarge);
        m_values = json::parseObject(bytes);
    } catch (const std::exception &error) {
        if (saysNothingOfTheFile(error)) {
            qCWarning(lcPreferences).noquote() << "cannot read preferences" << m_filePath << reasonOf(error);
            return;
        }
        m_values = {};
        if (setAside(reasonOf(error))) {
            m_loadedSize = -1;
            m_loadedModified = {};
            return;
        }
    }
    m_loadedModified = modified;
    m_loadedSize = info.size();
}

bool Preferences::setAside(const QString &reason) const
{
    // Seconds are enough to tell one crash from the next; a second file within one gets a number.
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    const QString base = m_filePath + QStringLiteral(".unreadable-") + stamp;
    QString aside = base;
    for (int number = 2; pathIsTaken(aside); ++number)
        aside = base + QLatin1Char('-') + QString::number(number);
    if (std::rename(QFile::encodeName(m_filePath).constData(), QFile::encodeName(aside).constData()) != 0) {
        const PosixError failure(errno);
        qCWarning(lcPreferences).noquote() << "preferences file" << m_filePath << "is unreadable (" + reason + ") and could not be moved aside:"
                                           << failure.description() << "- starting empty";
        return false;
    }
    qCWarning(lcPreferences).noquote() << "preferences file" << m_filePath << "is unreadable (" + reason + "); moved it to" << aside
                                       << "and starting afresh";
    return true;
}

bool Preferences::contains(const QString &key) const
{
    return value(key).has_value();
}

std::optional<QJsonValue> Preferences::value(const QString &key) const
{
    reloadIfChanged();
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        return std::nullopt;
    return *it;
}

std::optional<bool> Preferences::boolValue(const QString &key) const
{
    const auto v = value(key);
    return v && v->isBool() ? std::optional(v->toBool()) : std::nullopt;
}

std::optional<qint64> Preferences::integerValue(const QString &key) const
{
    const auto v = value(key);
    return v ? json::integralValue(*v) : std::nullopt;
}

std::optional<QString> Preferences::stringValue(const QString &key) const
{
    const auto v = value(key);
    return v && v->isString() ? std::optional(v->toString()) : std::nullopt;
}

bool Preferences::setValue(const QString &key, const QJsonValue &value)
{
    reloadIfChanged();
    if (m_values.value(key) == value && m_values.contains(key))
        return true;
    m_values.insert(key, value);
    const bool written = write();
    emit valueChanged(key);
    return written;
}

bool Preferences::remove(const QString &key)
{
    reloadIfChanged();
    if (!m_values.contains(key))
        return true;
    m_values.remove(key);
    const bool written = write();
    emit valueChanged(key);
    return written;
}

bool Preferences::write()
{
    const QFileInfo info(m_filePath);
    if (!QDir().mkpath(info.absolutePath())) {
        qCWarning(lcPreferences) << "cannot create" << info.absolutePath();
        return false;
    }
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(lcPreferences) << "cannot write preferences" << file.errorString();
        return false;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(json::jsonText(QJsonDocument(m_values), QJsonDocument::Indented));
    if (!file.commit()) {
        qCWarning(lcPreferences) << "cannot save preferences" << file.errorString();
        return false;
    }
    const QFileInfo written(m_filePath);
    m_loadedModified = written.lastModified();
    m_loadedSize = written.size();
    return true;
}

} // namespace pylora
