#pragma once

#include <string>

// The launcher's idle-sleep mode, run by PyloraIdleSleep (which the launcher becomes for it):
// logind's "idle:sleep" block inhibitor, taken through sd-bus. libsystemd is loaded when the
// mode asks for it.
namespace pylora::launcher {

// The code after "error:" when the inhibitor cannot be had.
enum class InhibitFailure : int {
    BusUnavailable = -1, // no system bus to connect to (or no libsystemd to reach it with)
    BusProtocol = -2,    // the bus refused us, failed or closed, or nothing came in time
    LogindAbsent = -3,   // no logind on the bus
    Refused = -4,        // logind answered with an error (for instance access denied)
};

struct InhibitResult {
    int descriptor = -1; // held open: the inhibitor lasts as long as it does
    InhibitFailure failure = InhibitFailure::BusUnavailable;
    std::string detail;
};

// Asks org.freedesktop.login1 for Inhibit("idle:sleep", "Pylora", "Pylora remote service",
// "block") on the system bus ($DBUS_SYSTEM_BUS_ADDRESS, else the standard socket).
InhibitResult inhibitIdleSleep(int timeoutMilliseconds = 25000);

// Writes "ready" once the inhibitor is held and keeps it until standard input delivers a byte,
// ends or fails; returns 0. Writes "error:<code>" and returns 1 when it cannot be taken.
int runIdleSleepMode();

} // namespace pylora::launcher
