#pragma once

#include "platform/NetworkPathMonitor.h"

namespace pylora::test {

// A network path monitor whose updates the test delivers; like the real one it is silent
// until started and after it is cancelled.
class FakeNetworkPathMonitor : public platform::NetworkPathMonitor {
public:
    using NetworkPathMonitor::NetworkPathMonitor;

    void start() override
    {
        running = true;
        ++starts;
    }
    void cancel() override { running = false; }

    void deliver(bool satisfied)
    {
        if (running)
            emit pathChanged(satisfied);
    }

    bool running = false;
    int starts = 0;
};

} // namespace pylora::test
