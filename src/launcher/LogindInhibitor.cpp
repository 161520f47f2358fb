/*
 * Takes logind's idle-sleep block inhibitor over the system bus and holds it for as long as a
 * parent process keeps standard input open. The sd-bus functions are resolved once at run time
 * into a table whose pointer `sd` every helper and deleter below calls through, so
 * inhibitIdleSleep loads it before anything touches the bus. The Inhibit call is sent
 * asynchronously and pumped by hand against a monotonic deadline; a callback captures the reply,
 * which becomes either an InhibitFailure code with text or a duplicated descriptor.
 * runIdleSleepMode reports "ready" or "error:<code>" on standard output, then blocks on standard
 * input until it may release the inhibitor.
 */
#include "LogindInhibitor.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <csignal>
#include <dlfcn.h>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <cstdint>
#include <memory>
#include <string>
#include <unistd.h>

namespace pylora::launcher {

namespace {

// libsystemd is loaded at run time, so that a system without it gets "error:-1" from this mode
// rather than a program that cannot start.
struct SdBus {
// Every sd-bus function used here, listed once and expanded twice: once to declare the pointer
// fields and once to resolve them, so the two lists cannot drift apart.
#define PYLORA_SD_BUS_FUNCTIONS(F)                                                                                     \
    F(sd_bus_open_system)                                                                                              \
    F(sd_bus_flush_close_unref)                                                                                        \
    F(sd_bus_is_open)                                                                                                  \
    F(sd_bus_process)                                                                                                  \
    F(sd_bus_wait)                                                                                                     \
    F(sd_bus_call_async)                                                                                               \
    F(sd_bus_slot_unref)                                                                                               \
    F(sd_bus_message_new_method_call)                                                                                  \
    F(sd_bus_message_append)                                                                                           \
    F(sd_bus_message_read)                                                                                             \
    F(sd_bus_message_get_error)                                                                                        \
    F(sd_bus_message_ref)                                                                                              \
    F(sd_bus_message_unref)
// Each field takes the exact type of the sd-bus.h declaration, so a signature mismatch fails to
// compile; it stays null until resolved.
#define PYLORA_SD_BUS_POINTER(name) decltype(&::name) name = nullptr;
    PYLORA_SD_BUS_FUNCTIONS(PYLORA_SD_BUS_POINTER)
#undef PYLORA_SD_BUS_POINTER

    // Null when the library or one of its functions is missing; `missing` says which.
    static const SdBus *load(std::string &missing)
    {
        // These function-local statics make the load run once per process: later calls get the
        // same table or the same failure text, and dlopen is never retried.
        static SdBus functions;
        static std::string failure;
        static const bool loaded = [] {
            // Kept loaded for the process's life: the inhibitor's reply may still be in use.
            void *library = ::dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
            // On failure the loader's own text, such as the missing file's name, becomes what
            // `missing` reports.
            if (!library) {
                failure = ::dlerror();
                return false;
            }
// Stops at the first symbol that cannot be found and names it; fields resolved before it stay set,
// but load still returns null.
#define PYLORA_SD_BUS_RESOLVE(name)                                                                                    \
    functions.name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name));                                    \
    if (!functions.name) {                                                                                             \
        failure = "libsystemd has no " #name;                                                                          \
        return false;                                                                                                  \
    }
            PYLORA_SD_BUS_FUNCTIONS(PYLORA_SD_BUS_RESOLVE)
#undef PYLORA_SD_BUS_RESOLVE
            return true;
        }();
        // `missing` is overwritten on every call, and is empty after a successful load.
        missing = failure;
        return loaded ? &functions : nullptr;
    }
#undef PYLORA_SD_BUS_FUNCTIONS
};

const SdBus *sd = nullptr; // set by inhibitIdleSleep before any use below

// The three release functors call through `sd`. In inhibitIdleSleep the bus is declared first and
// so destroyed last, after the slot, reply and call it carries.
struct BusRelease {
    void operator()(sd_bus *bus) const { sd->sd_bus_flush_close_unref(bus); }
};
struct SlotRelease {
    void operator()(sd_bus_slot *slot) const { sd->sd_bus_slot_unref(slot); }
};
struct MessageRelease {
    void operator()(sd_bus_message *message) const { sd->sd_bus_message_unref(message); }
};
using Bus = std::unique_ptr<sd_bus, BusRelease>;
using Slot = std::unique_ptr<sd_bus_slot, SlotRelease>;
using Message = std::unique_ptr<sd_bus_message, MessageRelease>;

// Whole seconds and nanoseconds folded into milliseconds: 12 s and 345678901 ns give 12345.
int64_t monotonicMilliseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// sd-bus returns errors as negative errno values; negating gives the number strerror words, so
// -ENOENT reads as ENOENT's text.
std::string errnoText(int negativeErrno) { return std::strerror(-negativeErrno); }

// A descriptor of -1 is what runIdleSleepMode treats as failure.
InhibitResult failed(InhibitFailure kind, std::string detail) { return InhibitResult{-1, kind, std::move(detail)}; }

// Either name means nothing on the bus owns org.freedesktop.login1, which is reported as logind
// absent rather than as a refusal.
bool meansNoLogind(const char *errorName)
{
    return std::strcmp(errorName, "org.freedesktop.DBus.Error.ServiceUnknown") == 0
        || std::strcmp(errorName, "org.freedesktop.DBus.Error.NameHasNoOwner") == 0;
}

// The reply callback takes its own reference so the message outlives the dispatch and stores it in
// the Message that userdata points to; a non-null reply is what ends the wait loop. Returning 0
// reports no error to sd-bus.
int keepReply(sd_bus_message *reply, void *userdata, sd_bus_error *)
{
    *static_cast<Message *>(userdata) = Message(sd->sd_bus_message_ref(reply));
    return 0;
}

} // namespace

InhibitResult inhibitIdleSleep(int timeoutMilliseconds)
{
    // One deadline for the whole call: started at 5000 ms with the default 25000, everything must
    // finish by 30000.
    const int64_t deadline = monotonicMilliseconds() + timeoutMilliseconds;
    std::string missing;
    sd = SdBus::load(missing);
    if (!sd)
        return failed(InhibitFailure::BusUnavailable, std::string("cannot load libsystemd: ") + missing);
    sd_bus *opened = nullptr;
    int r = sd->sd_bus_open_system(&opened);
    if (r < 0)
        return failed(InhibitFailure::BusUnavailable, std::string("cannot connect to the system bus: ") + errnoText(r));
    const Bus bus(opened);

    // Each later step runs only while r >= 0, so the single check after call_async covers
    // creating, filling and sending the call; whatever was created is still released by its
    // unique_ptr.
    sd_bus_message *built = nullptr;
    r = sd->sd_bus_message_new_method_call(bus.get(), &built, "org.freedesktop.login1", "/org/freedesktop/login1",
                                       "org.freedesktop.login1.Manager", "Inhibit");
    const Message call(built);
    if (r >= 0)
        r = sd->sd_bus_message_append(call.get(), "ssss", "idle:sleep", "Pylora", "Pylora remote service", "block");
    // Our own deadline decides; the call's is later so that sd-bus never answers for logind.
    Message reply;
    sd_bus_slot *pending = nullptr;
    if (r >= 0)
        r = sd->sd_bus_call_async(bus.get(), &pending, call.get(), keepReply, &reply, uint64_t(timeoutMilliseconds + 1000) * 1000);
    const Slot slot(pending);
    if (r < 0)
        return failed(InhibitFailure::BusProtocol, std::string("cannot call logind: ") + errnoText(r));

    // sd_bus_process handles one item per call; a positive result means it did work, so it is
    // called again before waiting. Waiting happens only when idle, and an interrupted wait just
    // loops.
    while (!reply) {
        // Authentication and Hello happen here too: their failures close the connection.
        r = sd->sd_bus_process(bus.get(), nullptr);
        if (r < 0)
            return failed(InhibitFailure::BusProtocol, std::string("the system bus failed: ") + errnoText(r));
        if (r > 0)
            continue;
        // Example: with the deadline at 30000 and the clock at 29990, the wait may last 10 ms,
        // that is 10000 µs.
        const int64_t left = deadline - monotonicMilliseconds();
        if (left <= 0)
            return failed(InhibitFailure::BusProtocol, std::string("the system bus did not answer in time"));
        r = sd->sd_bus_wait(bus.get(), uint64_t(left) * 1000);
        if (r < 0 && r != -EINTR)
            return failed(InhibitFailure::BusProtocol, std::string("the system bus failed: ") + errnoText(r));
    }

    if (const sd_bus_error *error = sd->sd_bus_message_get_error(reply.get())) {
        // The error's message may be null; only its name is always used.
        const std::string text = std::string(error->name) + ": " + (error->message ? error->message : "");
        // A connection that closed gets a made-up reply: the bus let us down, not logind.
        if (sd->sd_bus_is_open(bus.get()) <= 0)
            return failed(InhibitFailure::BusProtocol, text);
        return failed(meansNoLogind(error->name) ? InhibitFailure::LogindAbsent : InhibitFailure::Refused, text);
    }
    // "h" reads a Unix descriptor; a result of 0 means the reply held no such value.
    int descriptor = -1;
    r = sd->sd_bus_message_read(reply.get(), "h", &descriptor);
    if (r <= 0)
        return failed(InhibitFailure::BusProtocol, std::string("logind returned no inhibitor descriptor"));
    // The reply owns its descriptor and closes it with the message.
    const int held = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    if (held < 0)
        return failed(InhibitFailure::BusProtocol, std::string("cannot keep the inhibitor descriptor: ") + errnoText(-errno));
    return InhibitResult{held, {}, {}};
}

int runIdleSleepMode()
{
    // A parent that has gone away must not kill us before the inhibitor is released.
    ::signal(SIGPIPE, SIG_IGN);
    // Uses the default 25000 ms deadline.
    const InhibitResult result = inhibitIdleSleep();
    if (result.descriptor < 0) {
        // The code is the enumerator's negative value, so a missing logind prints "error:-3";
        // stdout is flushed before the detail goes to stderr so a reader of stdout gets the line
        // at once.
        std::printf("error:%d\n", int(result.failure));
        std::fflush(stdout);
        std::fprintf(stderr, "Idle-sleep inhibitor unavailable: %s\n", result.detail.c_str());
        return 1;
    }
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    char byte = 0;
    // Retries only a read interrupted by a signal; one byte, end of file or any other error all
    // lead to releasing the inhibitor.
    while (::read(STDIN_FILENO, &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(result.descriptor);
    return 0;
}

} // namespace pylora::launcher
