#include "Preferences.h"
#include "Json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QStandardPaths>

Q_LOGGING_CATEGORY(lcPreferences, "pylora.preferences")

namespace pylora {

namespace {
constexpr qint64 maximumFileSize = 4 * 1024 * 1024;
}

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
    QFile file(m_filePath);
    if (info.size() > maximumFileSize || !file.open(QIODevice::ReadOnly)) {
        qCWarning(lcPreferences) << "cannot read preferences" << m_filePath;
        return;
    }
    try {
        m_values = json::parseObject(file.readAll());
    } catch (const json::DecodingError &) {
        qCWarning(lcPreferences) << "preferences file is not a JSON object; starting empty";
        m_values = {};
    }
    m_loadedModified = modified;
    m_loadedSize = info.size();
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
