#pragma once

// Points at which the test build can hold a program so that a test kills it there, to show
// that every step of an update survives a crash. Outside the test build they do nothing.
namespace pylora::testhooks {

// When the environment variable PYLORA_TEST_STOP_AT names `point`: appends "<point> <pid>" as a
// line to the file PYLORA_TEST_STOP_REPORT names, then stops the process (SIGSTOP) until the
// test kills or continues it.
void stopPoint(const char *point);

} // namespace pylora::testhooks
