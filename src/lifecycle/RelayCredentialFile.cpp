#include "RelayCredentialFile.h"

#include "installer/MacUpdateError.h"
#include "installer/UpdateFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cerrno>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcRelayFiles, "pylora.lifecycle.relay", QtInfoMsg)

namespace pylora::lifecycle {

void replaceRelayCredential(const QString &path, const QByteArray &credential, const std::function<void()> &commit)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray previous = QFile::encodeName(QFileInfo(path).path() + QStringLiteral("/.relay-credential.previous"));

    // One left by an interrupted replacement is stale: the files hold whatever was last committed.
    if (::unlink(previous.constData()) != 0 && errno != ENOENT)
        throw PosixError(errno);
    // A second link, not a copy: the previous credential is never absent from its own name, and
    // putting it back is a rename, which needs no space.
    bool hadPrevious = true;
    if (::link(target.constData(), previous.constData()) != 0) {
        if (errno != ENOENT)
            throw PosixError(errno);
        hadPrevious = false;
    }

    try {
        installer::UpdateFiles::writeRecord(path, credential, QStringLiteral(".relay-credential-"));
        commit();
    } catch (...) {
        const bool restored = hadPrevious ? ::rename(previous.constData(), target.constData()) == 0
                                          : (::unlink(target.constData()) == 0 || errno == ENOENT);
        if (!restored)
            qCWarning(lcRelayFiles) << "could not put the previous relay credential back:" << strerror(errno);
        // After a failed write both names are links to the same file, and rename leaves both.
        ::unlink(previous.constData());
        throw;
    }
    if (::unlink(previous.constData()) != 0)
        qCWarning(lcRelayFiles) << "could not remove the previous relay credential:" << strerror(errno);
}

} // namespace pylora::lifecycle
