/*
 * Keeps preference values as one JSON object mirroring a file, rereading it when its modification
 * time or size changes and saving each change atomically with owner-only permissions. A file
 * judged unreadable is moved aside with a time stamp and the app starts empty. While the file
 * cannot be read or moved aside, changes stay in memory and in m_pending, which adopt lays over
 * every reloaded object until a write saves them. m_fileState drives this: Unread retries on each
 * access, Unmoved retries only before a write, Loaded allows writing.
 */
#include "Preferences.h"
#include "Json.h"
#include "PrivateFiles.h"
#include "TestHooks.h"
#include "UnreadableFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

Q_LOGGING_CATEGORY(lcPreferences, "pylora.preferences")

namespace pylora {

namespace {

// Files larger than this are refused as TooLarge.
constexpr qint64 maximumFileSize = 4 * 1024 * 1024;

// Prefers an Error's own description, falling back to what() decoded as local 8-bit text.
QString reasonOf(const std::exception &error)
{
    if (const auto *described = dynamic_cast<const Error *>(&error))
        return described->description();
    return QString::fromLocal8Bit(error.what());
}

// Holds the file at `path` open as a path only (not to be read), with its status following links.
bool holdByPath(const QString &path, UniqueFd &held, struct stat &status)
{
    // O_PATH needs no read permission, so a file the read open refused can still be identified for
    // setAside.
    held = UniqueFd(::open(QFile::encodeName(path).constData(), O_PATH | O_CLOEXEC));
    return held && ::fstat(held.get(), &status) == 0;
}

} // namespace

Preferences::Preferences(QString filePath, QObject *parent) : QObject(parent), m_filePath(std::move(filePath))
{
    reloadIfChanged();
}

QString Preferences::defaultFilePath(const QString &bundleIdentifier)
{
    // Used only when set and absolute; with it unset and bundleIdentifier "x" the path is
    // $HOME/.config/Pylora/x.json.
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/Pylora/") + bundleIdentifier + QStringLiteral(".json");
}

void Preferences::reloadIfChanged(bool beforeWrite) const
{
    // A reload that succeeded replaced the values, and changes held back while the file could not
    // be saved are written now.
    if (readIfChanged(beforeWrite) && m_fileState == FileState::Loaded && !m_pending.isEmpty())
        write();
}

// Returns true when m_values was rebuilt from the file's current state, false when nothing changed
// or reading must be retried.
bool Preferences::readIfChanged(bool beforeWrite) const
{
    const QFileInfo info(m_filePath);
    if (!info.exists()) {
        // Once a missing file has been recorded (size -1, Loaded), later checks return false
        // without adopting again.
        const bool afresh = m_loadedSize != -1 || m_fileState != FileState::Loaded;
        if (afresh)
            adopt({});
        m_loadedSize = -1;
        m_loadedModified = {};
        m_fileState = FileState::Loaded;
        return afresh;
    }
    const QDateTime modified = info.lastModified();
    // Unread retries on every access; Unmoved retries only before a write, which would otherwise
    // replace the unreadable file it could not move.
    const bool readAgain = m_fileState == FileState::Unread || (beforeWrite && m_fileState == FileState::Unmoved);
    if (!readAgain && modified == m_loadedModified && info.size() == m_loadedSize)
        return false;
    struct stat read {};
    // Open until the move aside is over: the inode compared there cannot go to another file.
    UniqueFd held;
    bool identified = false;
    try {
        // Links are followed: the user may keep the file elsewhere.
        held = PrivateFiles::openRegular(m_filePath, O_RDONLY);
        if (::fstat(held.get(), &read) != 0)
            throw PosixError(errno);
        identified = true;
        QByteArray bytes;
        if (!PrivateFiles::readAll(held.get(), maximumFileSize, bytes))
            throw PrivateFiles::UnsafeFileError(PrivateFiles::UnsafeFileError::Reason::TooLarge);
        adopt(json::parseObject(bytes));
        m_fileState = FileState::Loaded;
    } catch (const std::exception &error) {
        // A file the open refused is known by the path alone; one gone since was not read at all.
        const bool unreadable = UnreadableFiles::saysTheFileIsUnreadable(error) && (identified || holdByPath(m_filePath, held, read));
        if (!unreadable) {
            // Warns only on entering Unread, not on every retry.
            if (m_fileState != FileState::Unread)
                qCWarning(lcPreferences).noquote() << "cannot read preferences" << m_filePath << reasonOf(error) << "- trying again later";
            m_fileState = FileState::Unread;
            return false;
        }
        // Values become just the pending changes.
        adopt({});
        testhooks::stopPoint("before-set-aside");
        setAside(reasonOf(error), read);
        // Moved leaves Loaded and returns true; NotTheFileRead leaves Unread and returns false;
        // Unmoved falls through so the unmoved file is not reread until a write.
        if (m_fileState != FileState::Unmoved)
            return m_fileState == FileState::Loaded;
    }
    m_loadedModified = modified;
    m_loadedSize = info.size();
    return true;
}

void Preferences::adopt(QJsonObject values) const
{
    // A pending value is set over the file's; a pending nullopt is a removal.
    for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it) {
        if (it.value())
            values.insert(it.key(), *it.value());
        else
            values.remove(it.key());
    }
    m_values = std::move(values);
}

void Preferences::setAside(const QString &reason, const struct stat &read) const
{
    // Seconds are enough to tell one crash from the next; a second file within one gets a number.
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    const UnreadableFiles::SetAside moved = UnreadableFiles::setAside(m_filePath, read, stamp);
    switch (moved.outcome) {
    case UnreadableFiles::SetAside::Outcome::Moved:
        qCWarning(lcPreferences).noquote() << "preferences file" << m_filePath << "is unreadable (" + reason + "); moved it to" << moved.aside
                                           << "and starting afresh";
        // Recorded as a missing file, so the next check finds nothing to adopt again.
        m_fileState = FileState::Loaded;
        m_loadedSize = -1;
        m_loadedModified = {};
        return;
    case UnreadableFiles::SetAside::Outcome::NotTheFileRead:
        if (!moved.aside.isEmpty())
            qCWarning(lcPreferences).noquote() << "another file took the place of the unreadable preferences file" << m_filePath
                                               << "while it was moved aside, and could not go back from" << moved.aside;
        // Unread makes the next access read whatever file now stands at the path.
        m_fileState = FileState::Unread;
        return;
    case UnreadableFiles::SetAside::Outcome::Failed:
        qCWarning(lcPreferences).noquote() << "preferences file" << m_filePath << "is unreadable (" + reason + ") and could not be moved aside:"
                                           << PosixError(moved.error).description() << "- starting empty, keeping it until it can be moved";
        m_fileState = FileState::Unmoved;
        return;
    }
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
    reloadIfChanged(/*beforeWrite=*/true);
    // Changes refused earlier wait: the next write saves them, even one changing nothing, and
    // until one does, what is set joins them.
    const bool unsaved = m_fileState != FileState::Loaded || !m_pending.isEmpty();
    // value(key) gives Undefined for a missing key, so contains keeps a missing key set to
    // Undefined from counting as unchanged.
    const bool unchanged = m_values.value(key) == value && m_values.contains(key);
    if (unchanged && !unsaved)
        return true;
    m_values.insert(key, value);
    if (unsaved)
        m_pending.insert(key, value);
    // Writes even an unchanged value while unsaved, to flush the pending changes.
    const bool written = write();
    // Emitted for a real change even when saving failed, since the in-memory value did change.
    if (!unchanged)
        emit valueChanged(key);
    return written;
}

bool Preferences::remove(const QString &key)
{
    reloadIfChanged(/*beforeWrite=*/true);
    const bool unsaved = m_fileState != FileState::Loaded || !m_pending.isEmpty();
    const bool present = m_values.contains(key);
    if (!present && !unsaved)
        return true;
    m_values.remove(key);
    // nullopt records the removal so adopt drops the key from reloaded values.
    if (unsaved)
        m_pending.insert(key, std::nullopt);
    const bool written = write();
    if (present)
        emit valueChanged(key);
    return written;
}

bool Preferences::write() const
{
    // Never replaces a file it could not read or could not move aside.
    if (m_fileState != FileState::Loaded) {
        qCWarning(lcPreferences).noquote() << "not saving preferences to" << m_filePath << "-"
                                           << (m_fileState == FileState::Unread ? "the file there could not be read"
                                                                                : "the unreadable file there could not be moved aside")
                                           << "- the values are kept in memory";
        return false;
    }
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
    // jsonText escapes U+FEFF so string values read back exactly as written.
    file.write(json::jsonText(QJsonDocument(m_values), QJsonDocument::Indented));
    if (!file.commit()) {
        qCWarning(lcPreferences) << "cannot save preferences" << file.errorString();
        return false;
    }
    // Recording the written file's time and size keeps the next access from rereading this write;
    // the pending changes are now saved.
    const QFileInfo written(m_filePath);
    m_loadedModified = written.lastModified();
    m_loadedSize = written.size();
    m_pending.clear();
    return true;
}

} // namespace pylora
