#pragma once

#include <QObject>

namespace pylora {

// The four kinds of notice the design kit draws (HostNotice), as rules choose them. QtCore only,
// like ColorRole, so that rule libraries can name them.
namespace notice_style {
Q_NAMESPACE

enum class NoticeStyle { Information, Success, Warning, Error };
Q_ENUM_NS(NoticeStyle)

} // namespace notice_style

using notice_style::NoticeStyle;

} // namespace pylora
