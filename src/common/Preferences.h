#pragma once

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>

#include <optional>
#include <sys/stat.h>

namespace pylora {

// The app's typed user defaults: one JSON file per edition, written atomically.
// A value keeps its JSON type across a round trip and a missing key stays missing.
// Another copy's writes are picked up on the next read. A file that cannot be read is moved
// aside to "<file>.unreadable-<UTC time>" before the values start afresh. A file is never
// replaced unread: while it cannot be read for a passing reason, or cannot be moved aside,
// writes are refused and the values live in memory. What is set or removed meanwhile goes over
// the file's values once the file reads again (over none when it is gone), and is saved then.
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

    // Returns false when the file could not be written or was not to be replaced yet; the value
    // is kept in memory regardless.
    bool setValue(const QString &key, const QJsonValue &value);
    bool remove(const QString &key);

Q_SIGNALS:
    void valueChanged(const QString &key);

private:
    enum class FileState {
        Loaded,  // the values are the file's, or there is no file
        Unread,  // a passing failure kept the file from being read; it is read at the next call
        Unmoved, // the file is unreadable and could not be moved aside; tried again before a write
    };

    // Before a write, an unreadable file that could not be moved aside is read and moved again.
    void reloadIfChanged(bool beforeWrite = false) const;
    // Returns whether the values were taken afresh: from the file, or from none.
    bool readIfChanged(bool beforeWrite) const;
    // Takes `values` as the file's, with the pending changes over them.
    void adopt(QJsonObject values) const;
    // Moves an unreadable file out of the way of the next write, keeping its bytes beside it.
    void setAside(const QString &reason, const struct stat &read) const;
    bool write() const;

    QString m_filePath;
    mutable FileState m_fileState = FileState::Loaded;
    mutable QJsonObject m_values;
    // Set (a value) or removed (none) while the file could not be read, and since, until a write
    // reaches the file.
    mutable QHash<QString, std::optional<QJsonValue>> m_pending;
    mutable QDateTime m_loadedModified;
    mutable qint64 m_loadedSize = -1;
};

} // namespace pylora
