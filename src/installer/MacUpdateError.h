#pragma once

#include "common/Error.h"
#include "common/PosixError.h"

#include <QString>

namespace pylora::installer {

// The error of every update step in the app and the installer. The message is the complete
// user text; `needsAttention` tells the app's failure handling whether to mark the failure as
// one the user has to act on.
class MacUpdateError : public Error {
public:
    explicit MacUpdateError(QString message, bool needsAttention = true)
        : Error(std::move(message)), m_needsAttention(needsAttention) {}

    const QString &message() const noexcept { return description(); }
    bool needsAttention() const noexcept { return m_needsAttention; }

private:
    bool m_needsAttention;
};

} // namespace pylora::installer
