#pragma once

#include "MacUpdateRelease.h"

#include <QByteArray>

namespace pylora::installer {

// The appcast update feed: exactly one item with one enclosure, read strictly. Refuses any
// document type declaration (so no entity can be declared) and delta updates. It does not
// judge the release; callers validate it next.
class MacUpdateFeed {
public:
    // Throws MacUpdateError "更新列表无效。" (too large, a DTD) or "更新列表格式不受支持。".
    static MacUpdateRelease parse(const QByteArray &data);
    // `architecture` stands for the build's one, which decides the hardware requirement.
    static MacUpdateRelease parse(const QByteArray &data, const QString &architecture);

    static constexpr qsizetype MaximumSize = 1024 * 1024;
};

} // namespace pylora::installer
