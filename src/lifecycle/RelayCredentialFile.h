#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace pylora::lifecycle {

// Puts a new relay credential at `path` (created 0600, replaced atomically), then runs `commit`,
// the save of the configuration that names it. The previous credential is kept under a second
// name until `commit` has returned: when the write or `commit` throws, the previous file (or its
// absence) is put back, so the credential never disagrees with the configuration on disk. The
// folder must already be private. Throws what failed (PosixError, MacUpdateError, or
// the error of `commit`).
void replaceRelayCredential(const QString &path, const QByteArray &credential, const std::function<void()> &commit);

} // namespace pylora::lifecycle
