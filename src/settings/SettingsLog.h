/*
 * Declares the lcSettings logging category used for messages from the settings code.
 */
#pragma once

#include <QLoggingCategory>

namespace pylora::settings {
Q_DECLARE_LOGGING_CATEGORY(lcSettings)
}
