/*
 * Declares the logging category that the management code writes its log lines under.
 */
#pragma once

#include <QLoggingCategory>

namespace pylora::management {
Q_DECLARE_LOGGING_CATEGORY(lcManagement)
}
