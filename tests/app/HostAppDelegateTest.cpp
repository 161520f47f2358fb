// The delegate: which copy builds models, dropping and rebuilding them as other copies come
// and go, wake, and hand-over.
#include "ShellFixture.h"

#include "CoroTest.h"
#include "app/HostAppDelegate.h"
#include "gateway_client/GatewayStatusModel.h"
#include "platform/GatewayServiceManaging.h"

#include <gtest/gtest.h>

using namespace pylora;
using namespace pylora::app;

namespace {
// A login service whose state the test sets; it is never registered or unregistered here.
class StatusService : public platform::GatewayServiceManaging {
public:
    // The status that the next status() call reports. Tests change it to simulate the login
    // service changing.
    platform::GatewayServiceStatus current = platform::GatewayServiceStatus::NotRegistered;
    // Returns only what status() last read, so a change to `current` stays unseen until status()
    // runs again.
    platform::GatewayServiceStatus lastKnownStatus() const override { return m_read; }
    QCoro::Task<platform::GatewayServiceStatus> status() override { co_return m_read = current; }
    QCoro::Task<> registerService() override { co_return; }
    QCoro::Task<> unregisterService() override { co_return; }

private:
    platform::GatewayServiceStatus m_read = platform::GatewayServiceStatus::NotRegistered;
};

struct DelegateFixture : test::ShellFixture {
    DelegateFixture() : ShellFixture(false) {}
    int quits = 0;
    int reveals = 0;
    // Passed to the delegate unchanged; empty unless a test sets it.
    std::function<QCoro::Task<>(HostAppModels *, Cancellation)> activationWork;
    std::shared_ptr<platform::GatewayServiceManaging> service;

    // Each call builds a delegate from the fixture's environment, and counts quit requests and
    // main-window reveals in the fields above. The other running copies are read from `others`
    // whenever the delegate asks, so later changes show on the next applicationsChanged.
    std::unique_ptr<HostAppDelegate> make(std::optional<QString> installationIssue = std::nullopt)
    {
        HostAppDelegate::Setup setup;
        setup.environment = environment();
        setup.environment.service = service;
        setup.otherApplications = [this] { return others; };
        setup.installationIssue = installationIssue;
        setup.quit = [this] { ++quits; };
        setup.activationWork = activationWork;
        auto delegate = std::make_unique<HostAppDelegate>(setup);
        delegate->setShowMainWindow([this] { ++reveals; });
        return delegate;
    }
};
// A running copy whose presence keeps this one from managing, as the tests below use it.
const HostRunningApplication Older{4242, std::nullopt, QStringLiteral("0.9（1）"), false};

// Activation work that, like a service poll, cannot be interrupted, and notes what it finds
// when it resumes.
struct SlowActivation {
    bool finished = false;
    bool cancelled = false;
    bool modelsGone = false;
};
// Holds only a QPointer to the lifecycle model across the 100 ms sleep. After the sleep it can
// record whether the models were destroyed while it waited, and whether its token was cancelled
// meanwhile.
QCoro::Task<> slowActivation(HostAppModels *models, Cancellation token, SlowActivation *seen)
{
    QPointer lifecycle(models->lifecycleModel());
    co_await sleepFor(std::chrono::milliseconds(100));
    seen->modelsGone = !lifecycle;
    seen->cancelled = token.isCancelled();
    seen->finished = true;
}
} // namespace

// The first copy gets models and starts polling once launched. A second delegate created while the
// first lives gets no models, is marked as a duplicate, and asks to quit exactly once when
// switching to the running copy.
TEST(HostAppDelegate, TheFirstCopyManagesAndASecondIsBlocked)
{
    DelegateFixture f;
    auto first = f.make();
    ASSERT_NE(first->models(), nullptr);
    EXPECT_FALSE(first->issue());
    EXPECT_FALSE(first->shouldTerminateAfterLastWindowClosed());
    first->applicationDidFinishLaunching();
    EXPECT_TRUE(first->models()->statusModel()->isPolling());

    DelegateFixture g;
    auto second = g.make();
    EXPECT_EQ(second->models(), nullptr);
    ASSERT_TRUE(second->issue());
    EXPECT_TRUE(second->issue()->isDuplicate());
    EXPECT_TRUE(second->shouldTerminateAfterLastWindowClosed());
    second->switchToRunningCopy();
    EXPECT_EQ(g.quits, 1);
}

// With an installation issue, no launch, wake or activation event builds models or starts
// coordination.
TEST(HostAppDelegate, NotInstalledNeverManages)
{
    DelegateFixture f;
    auto delegate = f.make(QStringLiteral("请将 Pylora 拖入“应用程序”"));
    EXPECT_EQ(delegate->models(), nullptr);
    delegate->applicationDidFinishLaunching();
    delegate->didWake();
    delegate->applicationDidBecomeActive();
    EXPECT_EQ(delegate->models(), nullptr);
    EXPECT_FALSE(delegate->isCoordinating());
}

// An older copy appearing drops the models, emits modelsChanged once and reveals the window once.
// Its coordination attempt leaves the models dropped. Only after that copy leaves does a second
// attempt rebuild them, at coordinator revision 2, without another reveal.
TEST(HostAppDelegate, AnOlderCopyPausesManagementUntilItQuits)
{
    DelegateFixture f;
    auto delegate = f.make();
    delegate->applicationDidFinishLaunching();
    auto *before = delegate->models();
    ASSERT_NE(before, nullptr);

    int modelChanges = 0;
    QObject::connect(delegate.get(), &HostAppDelegate::modelsChanged, [&] { ++modelChanges; });
    f.others = {Older};
    delegate->applicationsChanged();
    EXPECT_EQ(delegate->models(), nullptr);
    EXPECT_EQ(modelChanges, 1);
    EXPECT_EQ(f.reveals, 1);
    ASSERT_TRUE(delegate->issue());
    EXPECT_EQ(delegate->issue(), HostInstanceIssue::duplicate(Older));
    test::runTask(delegate->waitForCoordination());
    // Still there: the task made its one attempt and ended.
    EXPECT_EQ(delegate->models(), nullptr);
    EXPECT_FALSE(delegate->isCoordinating());

    f.others.clear();
    delegate->applicationsChanged();
    test::runTask(delegate->waitForCoordination());
    ASSERT_NE(delegate->models(), nullptr);
    EXPECT_FALSE(delegate->issue());
    EXPECT_EQ(delegate->coordinator().revision(), 2);
    EXPECT_TRUE(delegate->models()->lifecycleModel()->canManage());
    EXPECT_TRUE(delegate->models()->updateModel()->isStarted());
    EXPECT_EQ(f.reveals, 1); // rebuilding reveals nothing
}

// Wake clears the failure count, places the grace deadline 15 seconds after the call (checked
// between the clock readings before and after it), and asks once for a relay reconnect.
TEST(HostAppDelegate, WakeRenewsTheGracePeriodAndAsksForARelayReconnect)
{
    DelegateFixture f;
    auto delegate = f.make();
    auto *lifecycle = delegate->models()->lifecycleModel();
    lifecycle->setConsecutiveFailures(3);
    const auto before = BootClock::now();
    delegate->didWake();
    EXPECT_EQ(lifecycle->consecutiveFailures(), 0);
    EXPECT_GE(lifecycle->graceDeadline(), before + std::chrono::seconds(15));
    EXPECT_LE(lifecycle->graceDeadline(), BootClock::now() + std::chrono::seconds(15));
    EXPECT_EQ(lifecycle->relayRecoveryRequests(), 1);
}

// Dropping the models waits for the running activation work. waitForCoordination returns only
// after that work finished, and the work still found its models alive while its token was
// cancelled.
TEST(HostAppDelegate, ModelsAreDroppedOnlyAfterTheActivationWorkOnThemEnded)
{
    DelegateFixture f;
    SlowActivation seen;
    f.activationWork = [&seen](HostAppModels *models, Cancellation token) { return slowActivation(models, token, &seen); };
    auto delegate = f.make();
    delegate->applicationDidFinishLaunching();
    delegate->applicationDidBecomeActive();
    f.others = {Older};
    delegate->applicationsChanged();
    EXPECT_EQ(delegate->models(), nullptr);
    test::runTask(delegate->waitForCoordination());
    EXPECT_TRUE(seen.finished);
    ASSERT_TRUE(test::spinUntil([&] { return seen.finished; }));
    EXPECT_FALSE(seen.modelsGone);
    EXPECT_TRUE(seen.cancelled);
}

// The lifecycle model first shows the service as not registered. Activation rereads the service
// asynchronously, so the test spins until the Enabled status arrives.
TEST(HostAppDelegate, ActivationRereadsTheLoginService)
{
    DelegateFixture f;
    auto service = std::make_shared<StatusService>();
    f.service = service;
    f.preferences.setValue(QStringLiteral("gateway.desiredRunning"), false);
    auto delegate = f.make();
    auto *lifecycle = delegate->models()->lifecycleModel();
    EXPECT_EQ(lifecycle->state(), platform::GatewayServiceStatus::NotRegistered);
    service->current = platform::GatewayServiceStatus::Enabled;
    delegate->applicationDidBecomeActive();
    EXPECT_TRUE(test::spinUntil([&] { return lifecycle->state() == platform::GatewayServiceStatus::Enabled; }));
    EXPECT_EQ(lifecycle->startupPhase(), QStringLiteral("正在检查"));
}
