/*
 * Defines the platform logging category; messages below info are off by default.
 */
#include "Platform.h"

Q_LOGGING_CATEGORY(lcPlatform, "pylora.platform", QtInfoMsg)
