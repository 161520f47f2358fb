#pragma once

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
public:
    enum class Kind { success, warning, failure };
    Q_ENUM(Kind)

    Kind kind = Kind::success;
    QString title;
    QString message;

    // Tests compare notices; the model never does.
    friend bool operator==(const SettingsNotice &, const SettingsNotice &) = default;
};

} // namespace pylora::settings

Q_DECLARE_METATYPE(pylora::settings::SettingsNotice)
