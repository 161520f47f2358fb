/*
 * Classifies a stored exception by rethrowing it inside try and catching by type: cancellation is
 * recognised, Error subclasses give their own text, and anything else is logged and replaced by a
 * generic text.
 */
#include "Failure.h"

#include "Error.h"

namespace pylora {

bool isCancellation(const std::exception_ptr &error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError &) {
        return true;
    } catch (...) {
        return false;
    }
}

QString describeFailure(const std::exception_ptr &error, const QLoggingCategory &category)
{
    const QString fallback = QStringLiteral("未知错误。");
    // A null pointer gets the generic text without any log line.
    if (!error)
        return fallback;
    try {
        std::rethrow_exception(error);
    } catch (const Error &known) {
        return known.description();
    } catch (const std::exception &other) {
        qCWarning(category) << "unexpected failure:" << other.what();
    } catch (...) {
        qCWarning(category) << "unexpected failure of unknown type";
    }
    return fallback;
}

} // namespace pylora
