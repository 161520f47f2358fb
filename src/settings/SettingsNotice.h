#pragma once

#include "common/NoticeStyle.h"

#include <QMetaType>
#include <QObject>
#include <QString>

namespace pylora::settings {

// The outcome of one settings change, shown in its area until the next one replaces it.
// A warning means the change was stored but is not confirmed in effect.
struct SettingsNotice {
    Q_GADGET
    Q_PROPERTY(Kind kind MEMBER kind)
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(QString message MEMBER message)
    Q_PROPERTY(pylora::NoticeStyle style READ style)
public:
    enum class Kind { success, warning, failure };
    Q_ENUM(Kind)

    Kind kind = Kind::success;
    QString title;
    QString message;

    NoticeStyle style() const
    {
        switch (kind) {
        case Kind::success: return NoticeStyle::Success;
        case Kind::warning: return NoticeStyle::Warning;
        case Kind::failure: break;
        }
        return NoticeStyle::Error;
    }

    // Tests compare notices; the model never does.
    friend bool operator==(const SettingsNotice &, const SettingsNotice &) = default;
};

} // namespace pylora::settings

Q_DECLARE_METATYPE(pylora::settings::SettingsNotice)
