/*
 * Defines the lcSettings logging category under the name pylora.settings.
 */
#include "SettingsLog.h"

namespace pylora::settings {
Q_LOGGING_CATEGORY(lcSettings, "pylora.settings")
}
