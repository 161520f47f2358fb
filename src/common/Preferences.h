#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>

#include <optional>

namespace pylora {

// The app's typed user defaults: one JSON file per edition, written atomically.
// A value keeps its JSON type across a round trip and a missing key stays missing.
// Another copy's writes are picked up on the next read. A file that cannot be read is moved
// aside to "<file>.unreadable-<UTC time>" before the values start afresh.
class Preferences : public QObject {
    Q_OBJECT
public:
    explicit Preferences(QString filePath, QObject *parent = nullptr);

    // "$XDG_CONFIG_HOME/Pylora/<bundle identifier>.json".
    static QString defaultFilePath(const QString &bundleIdentifier);

    const QString &filePath() const { return m_filePath; }

    bool contains(const QString &key) const;
    std::optional<QJsonValue> value(const QString &key) const;
    std::optional<bool> boolValue(const QString &key) const;
    std::optional<qint64> integerValue(const QString &key) const;
    std::optional<QString> stringValue(const QString &key) const;

    // Returns false when the file could not be written; the value is kept in memory regardless.
    bool setValue(const QString &key, const QJsonValue &value);
    bool remove(const QString &key);

Q_SIGNALS:
    void valueChanged(const QString &key);

private:
    void reloadIfChanged() const;
    // Moves an unreadable file out of the way of the next write, keeping its bytes beside it.
    bool setAside(const QString &reason) const;
    bool write();

    QString m_filePath;
    mutable QJsonObject m_values;
    mutable QDateTime m_loadedModified;
    mutable qint64 m_loadedSize = -1;
};

} // namespace pylora
