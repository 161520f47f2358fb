#pragma once

#include <QLoggingCategory>
#include <QString>

#include <exception>

namespace pylora {

// True when `error` is a task's own cancellation, which stays silent.
bool isCancellation(const std::exception_ptr &error);

// The text shown to the user for a failure: an Error carries its own. Anything else is a slip
// in our code, not a message for the user: it is logged under the caller's category and the
// user reads a generic text.
QString describeFailure(const std::exception_ptr &error, const QLoggingCategory &category);

} // namespace pylora
