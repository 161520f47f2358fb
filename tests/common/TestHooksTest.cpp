// The test build's stop points: a program reaching the named point reports itself and stops,
// so that a test can kill it exactly there; any other point passes.
#include "common/TestHooks.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

TEST(TestHooks, OnlyTheNamedPointStopsTheProgram)
{
#ifndef PYLORA_TEST_HOOKS
    GTEST_SKIP() << "stop points exist only in the test build";
#endif
    QTemporaryDir folder;
    const QString report = folder.filePath(QStringLiteral("stops"));
    qputenv("PYLORA_TEST_STOP_AT", "exchange");
    qputenv("PYLORA_TEST_STOP_REPORT", QFile::encodeName(report));
    const pid_t child = ::fork();
    if (child == 0) {
        pylora::testhooks::stopPoint("staging");
        pylora::testhooks::stopPoint("exchange");
        ::_exit(7);
    }
    qunsetenv("PYLORA_TEST_STOP_AT");
    qunsetenv("PYLORA_TEST_STOP_REPORT");
    ASSERT_GT(child, 0);

    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    EXPECT_TRUE(WIFSTOPPED(status));
    QFile lines(report);
    ASSERT_TRUE(lines.open(QIODevice::ReadOnly));
    EXPECT_EQ(lines.readAll(), "exchange " + QByteArray::number(child) + '\n');

    // Continued, it goes on from there.
    ::kill(child, SIGCONT);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
}
