/*
 * Checks that isCancellation singles out CancelledError among every kind of exception and a null
 * pointer, and that describeFailure yields display text. A temporary message handler records each
 * log message with its category, so the table can require that Error and CancelledError log
 * nothing while a standard or unknown exception gets a generic text and one message under the
 * category passed in.
 */
#include "common/Failure.h"

#include "common/Error.h"

#include <QLoggingCategory>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace pylora;

namespace {

Q_LOGGING_CATEGORY(lcCaller, "pylora.test.caller")

struct Logged {
    QString category;
    QString message;
};
// A global, since a QtMessageHandler is a plain function with no context; it is cleared before
// each case.
QList<Logged> logged;

void recordMessage(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    logged.append({QString::fromUtf8(context.category), message});
}

template <typename E>
std::exception_ptr thrown(E error)
{
    return std::make_exception_ptr(std::move(error));
}

} // namespace

TEST(Failure, CancellationIsToldApartFromEveryOtherFailure)
{
    EXPECT_TRUE(isCancellation(thrown(CancelledError())));
    EXPECT_FALSE(isCancellation(thrown(Error(QStringLiteral("端口被占用。")))));
    EXPECT_FALSE(isCancellation(thrown(std::runtime_error("boom"))));
    EXPECT_FALSE(isCancellation(thrown(42)));
    EXPECT_FALSE(isCancellation(nullptr));
}

TEST(Failure, DescribeShowsAnErrorsTextAndLogsEveryOtherFailureUnderTheCallersCategory)
{
    struct Case {
        const char *name;
        std::exception_ptr error;
        QString text;
        QString log; // empty: nothing logged
    };
    const QString generic = QStringLiteral("未知错误。");
    const Case cases[] = {
        {"an error", thrown(Error(QStringLiteral("端口被占用。"))), QStringLiteral("端口被占用。"), {}},
        {"a cancellation", thrown(CancelledError()), QStringLiteral("已取消。"), {}},
        {"a standard exception", thrown(std::runtime_error("boom")), generic, QStringLiteral("boom")},
        {"something else", thrown(42), generic, QStringLiteral("unknown type")},
    };
    for (const Case &c : cases) {
        logged.clear();
        // The handler is swapped in only around describeFailure and the previous one restored, so
        // other output keeps its usual handler.
        const QtMessageHandler previous = qInstallMessageHandler(recordMessage);
        const QString text = describeFailure(c.error, lcCaller());
        qInstallMessageHandler(previous);
        EXPECT_EQ(text, c.text) << c.name;
        if (c.log.isEmpty()) {
            EXPECT_TRUE(logged.isEmpty()) << c.name;
        } else {
            ASSERT_EQ(logged.size(), 1) << c.name;
            EXPECT_EQ(logged.first().category, QStringLiteral("pylora.test.caller")) << c.name;
            EXPECT_TRUE(logged.first().message.contains(c.log)) << c.name << ": " << logged.first().message.toStdString();
        }
    }
}
