// The settings page's rules: its groups and tabs, the reactions to the update model, the
// confirmations and the version card.
#include "SettingsModelFixture.h"

#include "settings/HostPowerModel.h"
#include "settings/qml/SettingsPageModel.h"
#include "update/MacUpdateModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace pylora;
using namespace pylora::settings;
using namespace pylora::test;
using platform::GatewayServiceStatus;
using update::MacUpdateModel;

namespace {

// canManage reads manages at each call, so a test can flip it to make the update model refuse; the
// current version is fixed at 1.2.0 for the version card.
struct PageFixture : SettingsModelFixture {
    std::unique_ptr<MacUpdateModel> update;
    std::unique_ptr<SettingsPageModel> page;
    bool manages = true;

    // Order matters: the configuration on port 8787 is written before make, and both the settings
    // and the update model take the lifecycle model that make builds.
    PageFixture()
    {
        writeConfiguration(8787);
        make(GatewayServiceStatus::NotRegistered, false);
        makeSettings();
        MacUpdateModel::Setup setup;
        setup.lifecycle = model.get();
        setup.directory = folder;
        setup.canManage = [this] { return manages; };
        setup.preferences = &preferences;
        setup.currentVersion = QStringLiteral("1.2.0");
        update = std::make_unique<MacUpdateModel>(std::move(setup));
    }

    // onReturnToPairing is set, to an empty function, only for a pairing visit; the tests expect
    // returnsToPairing to follow whether it is set. appeared() is called as when the page is first
    // shown.
    SettingsPageModel &makePage(bool opensRemote = false, bool fromPairing = false)
    {
        SettingsPageModel::Setup setup;
        setup.settings = settings.get();
        setup.lifecycle = model.get();
        setup.status = status.get();
        setup.update = update.get();
        setup.opensRemoteConnection = opensRemote;
        if (fromPairing)
            setup.onReturnToPairing = [] {};
        page = std::make_unique<SettingsPageModel>(std::move(setup));
        page->appeared();
        return *page;
    }

    // With activity the update model gets the given phase and a 1.3.0 release, which adds the
    // updates tab; without it, the model returns to idle with no release, which removes the tab
    // again.
    void setActivity(bool activity, MacUpdateModel::Phase phase = MacUpdateModel::Phase::available)
    {
        MacUpdateModel::State state;
        state.phase = activity ? phase : MacUpdateModel::Phase::idle;
        if (activity)
            state.release = installer::MacUpdateRelease{QStringLiteral("1.3.0")};
        update->setState(state);
    }
};

// Maps groups to their tab titles in order, so a whole list compares in one expectation.
QStringList titles(const QList<SettingsGroup> &groups)
{
    QStringList list;
    for (SettingsGroup group : groups)
        list.append(title(group));
    return list;
}

} // namespace

TEST(SettingsPageModel, TheTabsListUpdatesOnlyWithUpdateActivity)
{
    // Without update activity five groups are listed; with it the updates title sits at index 4,
    // ahead of the last base group.
    EXPECT_EQ(titles(visibleSettingsGroups(false)),
              (QStringList{QStringLiteral("通用与网络"), QStringLiteral("远程连接"), QStringLiteral("通知"), QStringLiteral("隐私与窗口"),
                           QStringLiteral("扩展集成")}));
    EXPECT_EQ(titles(visibleSettingsGroups(true)).indexOf(QStringLiteral("应用更新")), 4);
    EXPECT_EQ(settingsGroupFromTitle(QStringLiteral("通知")), SettingsGroup::notifications);
    // A title that names no group gives nullopt.
    EXPECT_FALSE(settingsGroupFromTitle(QStringLiteral("设置")).has_value());
    // Padding switches at width 820: 819 gives 24, 820 gives 30.
    EXPECT_EQ(settingsPagePadding(819), 24);
    EXPECT_EQ(settingsPagePadding(820), 30);
}

TEST(SettingsPageModel, ArrowsMoveWithinTheVisibleGroupsWithoutWrapping)
{
    const auto visible = visibleSettingsGroups(false);
    const struct {
        SettingsGroup from;
        int step;
        std::optional<SettingsGroup> to;
    } cases[] = {
        {SettingsGroup::general, -1, SettingsGroup::general},
        {SettingsGroup::general, 1, SettingsGroup::remote},
        {SettingsGroup::privacy, 1, SettingsGroup::codexAPI}, // updates is not listed
        {SettingsGroup::codexAPI, 1, SettingsGroup::codexAPI},
        {SettingsGroup::updates, 1, std::nullopt}, // the shown group is gone: no move
    };
    // Steps stop at the ends instead of wrapping (general -1 stays general, codexAPI +1 stays),
    // skip the unlisted updates group, and give nullopt when the starting group is not in the
    // list.
    for (const auto &c : cases) {
        SCOPED_TRACE(title(c.from).toStdString());
        EXPECT_EQ(movedSettingsGroup(c.from, c.step, visible), c.to);
    }

    PageFixture f;
    auto &page = f.makePage();
    // The arrow moves the selection at once but focus only after an event-loop turn, while
    // selecting by title below focuses immediately.
    page.moveGroupSelection(1);
    EXPECT_EQ(page.group(), SettingsGroup::remote);
    EXPECT_FALSE(page.focusedGroup().has_value()); // focus follows on the next turn
    spinFor(std::chrono::milliseconds(5));
    EXPECT_EQ(page.focusedGroup(), SettingsGroup::remote);
    page.selectGroup(QStringLiteral("通知"));
    EXPECT_EQ(page.focusedGroup(), SettingsGroup::notifications);
}

// Switching the group restyles the tabs in place, so the focused tab stays; only update
// activity adds or takes away a tab.
TEST(SettingsPageModel, TheTabRowChangesInPlace)
{
    PageFixture f;
    auto &page = f.makePage();
    SettingsTabsModel *tabs = page.tabs();
    // Fatal mode makes any inconsistent signal or row data from the tabs model abort the test.
    QAbstractItemModelTester tester(tabs, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(tabs->count(), 5);
    QSignalSpy resets(tabs, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(tabs, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(tabs, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(tabs, &QAbstractItemModel::dataChanged);

    // Changing the selection must neither reset the model nor add or remove rows; it only emits
    // dataChanged for the two rows whose selected flag flips, index 0 and index 2.
    page.selectGroup(SettingsGroup::notifications);
    EXPECT_EQ(inserted.count() + removed.count() + resets.count(), 0);
    EXPECT_EQ(changed.count(), 2) << "the old and the new selected tab";
    EXPECT_TRUE(tabs->rows().at(2).selected);
    EXPECT_FALSE(tabs->rows().at(0).selected);

    // Activity inserts one row at index 4, and ending it removes that row again, still without a
    // reset, leaving five tabs.
    f.setActivity(true);
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(tabs->rows().at(4), (SettingsTab{QStringLiteral("应用更新"), false, true}));
    f.setActivity(false);
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(tabs->count(), 5);
}

TEST(SettingsPageModel, OpeningFromPairingOrAServiceIssueShowsTheRemoteGroup)
{
    // Three cases: plain, opened for a remote connection, and opened from pairing; either of the
    // last two starts on the remote group, and only the pairing one offers a return.
    for (const auto &[remote, pairing] : {std::pair{false, false}, {true, false}, {false, true}}) {
        PageFixture f;
        auto &page = f.makePage(remote, pairing);
        EXPECT_EQ(page.group(), remote || pairing ? SettingsGroup::remote : SettingsGroup::general);
        EXPECT_EQ(page.returnsToPairing(), pairing);
    }
}

TEST(SettingsPageModel, ANavigationRequestPicksTheGroupAndScrollsOnce)
{
    // Run with and without update activity: the request picks updates when there is activity and
    // general otherwise, focuses it at once, and emits one scrollRequested after an event-loop
    // turn whose flag says whether it is the updates group.
    for (const bool activity : {false, true}) {
        PageFixture f;
        auto &page = f.makePage();
        QList<bool> scrolls;
        QObject::connect(&page, &SettingsPageModel::scrollRequested, [&](bool updates) { scrolls.append(updates); });
        f.setActivity(activity);
        page.selectGroup(SettingsGroup::privacy);
        f.update->requestNavigation();
        EXPECT_EQ(page.group(), activity ? SettingsGroup::updates : SettingsGroup::general);
        EXPECT_EQ(page.focusedGroup(), page.group());
        spinFor(std::chrono::milliseconds(5));
        EXPECT_EQ(scrolls, QList<bool>{activity});
        // The same request is not answered twice.
        page.selectGroup(SettingsGroup::privacy);
        page.appeared();
        EXPECT_EQ(page.group(), SettingsGroup::privacy);
        // Answered, it is gone: the page of a later visit from pairing opens where it was asked to.
        EXPECT_TRUE(f.update->navigationRequest().isNull());
        EXPECT_EQ(f.makePage(false, true).group(), SettingsGroup::remote);
    }
}

TEST(SettingsPageModel, AFinishedUpdateIsAcknowledgedWhenTheUserLeavesItsGroup)
{
    // A completed update with a message and a Gateway result, which stays until acknowledged.
    auto completed = [](PageFixture &f) {
        MacUpdateModel::State state;
        state.phase = MacUpdateModel::Phase::completed;
        state.message = QStringLiteral("App 已更新至 1.3.0。");
        state.gatewayResult = QStringLiteral("Gateway 已恢复。");
        f.update->setState(state);
    };
    PageFixture f;
    completed(f);
    auto &page = f.makePage();
    // Selecting the updates group twice leaves the result in place; only moving to another group
    // acknowledges it, which returns the phase to idle and drops the Gateway result.
    page.selectGroup(SettingsGroup::updates);
    page.selectGroup(SettingsGroup::updates);
    EXPECT_EQ(f.update->phase(), MacUpdateModel::Phase::completed); // shown, still on screen
    page.selectGroup(SettingsGroup::general);
    EXPECT_EQ(f.update->phase(), MacUpdateModel::Phase::idle);
    EXPECT_FALSE(f.update->gatewayResult().has_value());

    // Leaving the page while the group is shown, or dropping the page model with it.
    for (const bool drop : {false, true}) {
        PageFixture g;
        completed(g);
        auto &other = g.makePage();
        other.selectGroup(SettingsGroup::updates);
        // Destroying the page model and the page disappearing both acknowledge, as leaving the
        // group does.
        if (drop)
            g.page.reset();
        else
            other.disappeared();
        EXPECT_EQ(g.update->phase(), MacUpdateModel::Phase::idle);
    }

    // Losing the activity while it is shown returns to the general group.
    PageFixture g;
    g.setActivity(true);
    auto &other = g.makePage();
    other.selectGroup(SettingsGroup::updates);
    // The updates tab goes away under the shown group, so selection and focus fall back to
    // general.
    g.setActivity(false);
    EXPECT_EQ(other.group(), SettingsGroup::general);
    EXPECT_EQ(other.focusedGroup(), SettingsGroup::general);
}

TEST(SettingsPageModel, EveryCloseOfAQuestionClearsItAndItsPendingChange)
{
    PageFixture f;
    auto &page = f.makePage();
    auto &s = *f.settings;
    // With running sessions scripted and the Gateway wanted running, the port change stops at a
    // confirmation instead of applying.
    f.runningSessions->value = true;
    f.model->setDesiredRunning(true);
    s.setPortText(QStringLiteral("9100"));
    runTask(s.checkPort(false));
    ASSERT_TRUE(page.portConfirmationShown());
    // Closing drops both the dialog and the pending port.
    page.closePortConfirmation();
    EXPECT_FALSE(page.portConfirmationShown());
    EXPECT_FALSE(s.pendingPort().has_value());

    s.setGenerationAPIEnabled(true);
    runTask(s.requestGenerationAPIApply(false));
    ASSERT_TRUE(page.generationAPIConfirmationShown());
    // While the generation API question is open, only its controls are disabled, not the Codex API
    // ones.
    EXPECT_TRUE(page.generationAPIDisabled());
    EXPECT_FALSE(page.codexAPIDisabled());
    EXPECT_EQ(page.apiConfirmLabel(), QStringLiteral("应用并重启"));
    page.closeGenerationAPIConfirmation();
    EXPECT_FALSE(s.pendingGenerationAPI() || s.generationAPIConfirmation());

    s.setCodexAPIEnabled(true);
    runTask(s.requestCodexAPIApply(false));
    ASSERT_TRUE(page.codexAPIConfirmationShown());
    page.closeCodexAPIConfirmation();
    EXPECT_FALSE(s.pendingCodexAPI() || s.codexAPIConfirmation());

    page.setShowingRemoveConfirmation(true);
    page.closeRelayRemoval();
    EXPECT_FALSE(page.isShowingRemoveConfirmation());
    page.confirmRelayRemoval(); // no longer asked: nothing starts
    EXPECT_EQ(s.operation(), std::nullopt);
}

TEST(SettingsPageModel, TheStatusReadsFollowTheirCardsAndKeys)
{
    PageFixture f;
    auto &page = f.makePage();
    // The Codex API read is keyed by port and a state word, 8787:offline here; the notification
    // read by a boolean, false here.
    EXPECT_EQ(page.codexAPIWork()->key().toString(), QStringLiteral("8787:offline"));
    EXPECT_EQ(page.notificationWork()->key().toBool(), false);
    // Activating the card starts a read; deactivating and activating again starts a second one,
    // seen as a second logged port.
    page.codexAPIWork()->setActive(true);
    ASSERT_TRUE(spinUntil([&] { return f.codexAPI->ports.size() == 1; }));
    page.codexAPIWork()->setActive(false);
    page.codexAPIWork()->setActive(true);
    ASSERT_TRUE(spinUntil([&] { return f.codexAPI->ports.size() == 2; }));
    EXPECT_EQ(f.generationAPI->ports.size(), 0); // its card is not shown
}

TEST(SettingsPageModel, TheVersionCardFollowsTheUpdateModel)
{
    PageFixture f;
    auto &page = f.makePage();
    // Idle: the card shows the fixed version with a check button and no message.
    EXPECT_EQ(page.versionDetail(), QStringLiteral("当前版本 1.2.0"));
    EXPECT_EQ(page.versionControl(), VersionControl::check);
    EXPECT_FALSE(page.checkMessageVisible());

    // A scheduled check: not cancellable, and its result is not shown here.
    MacUpdateModel::State state;
    state.phase = MacUpdateModel::Phase::checking;
    state.message = QStringLiteral("正在检查更新…");
    state.isWorking = true;
    f.update->setState(state);
    // A scheduled check still offers an enabled check button and hides its message.
    EXPECT_EQ(page.versionControl(), VersionControl::check);
    EXPECT_TRUE(page.checkEnabled());
    EXPECT_FALSE(page.checkMessageVisible());
    // Asking from the card makes it the user's check: cancellable, its result shown.
    page.checkForUpdatesNow();
    EXPECT_EQ(page.versionControl(), VersionControl::cancelCheck);
    EXPECT_TRUE(page.checkMessageVisible());
    // Cancelling does not end the work at once; the update model stays working until its own
    // cancellation finishes.
    page.cancelCheck();
    EXPECT_TRUE(f.update->isWorking()); // ends through the work's cancellation path

    // A failed check that needs attention shows its message as an error; download activity then
    // swaps the control to view updates and hides the message.
    state.phase = MacUpdateModel::Phase::checkFailed;
    state.isWorking = false;
    state.checkNeedsAttention = true;
    f.update->setState(state);
    EXPECT_TRUE(page.checkMessageVisible());
    EXPECT_TRUE(page.checkMessageIsError());
    f.setActivity(true, MacUpdateModel::Phase::downloading);
    EXPECT_EQ(page.versionControl(), VersionControl::viewUpdates);
    EXPECT_FALSE(page.checkMessageVisible());
    // Other update work leaves "检查更新" disabled.
    state = {};
    state.phase = MacUpdateModel::Phase::recovering;
    state.isWorking = true;
    f.update->setState(state);
    EXPECT_FALSE(page.checkEnabled());
}

// Without an update model the page cannot know the version; it says so rather than "?".
TEST(SettingsPageModel, WithoutAnUpdateModelTheVersionIsUnknown)
{
    PageFixture f;
    f.update.reset();
    EXPECT_EQ(f.makePage().versionDetail(), QStringLiteral("当前版本未知"));
}

TEST(SettingsPageModel, TheAutomaticUpdatesSwitchAndTheCommittedInstallNote)
{
    PageFixture f;
    // No check falls due while the switch is turned on.
    update::MacUpdateSchedule schedule;
    schedule.nextCheck = QDateTime::currentDateTimeUtc().addDays(1);
    f.update->setScheduleWithoutSaving(schedule);
    auto &page = f.makePage();
    int redraws = 0;
    QObject::connect(&page, &SettingsPageModel::updateChanged, [&] { ++redraws; });
    ASSERT_FALSE(page.automaticUpdatesEnabled());

    // Refused while another copy manages: the switch springs back.
    f.manages = false;
    page.setAutomaticUpdates(true);
    EXPECT_EQ(redraws, 1);
    EXPECT_FALSE(page.automaticUpdatesEnabled());

    f.manages = true;
    EXPECT_FALSE(page.installCommittedNoteVisible());
    // A committed install shows its note until automatic updates are turned on, which hides it.
    f.update->setInstallationCommitted(true);
    EXPECT_TRUE(page.installCommittedNoteVisible());
    page.setAutomaticUpdates(true);
    EXPECT_TRUE(page.automaticUpdatesEnabled());
    EXPECT_FALSE(page.installCommittedNoteVisible());
}

TEST(SettingsPageModel, NewAPISettingsOfTheLifecycleReachUneditedDrafts)
{
    PageFixture f;
    f.makePage();
    auto &s = *f.settings;
    ASSERT_FALSE(s.generationAPIEnabled());
    // A save through the lifecycle moves both the baseline and the unedited draft, and a key
    // fingerprint appears.
    ASSERT_TRUE(runTask(f.model->saveGenerationAPISettings(true, false)));
    EXPECT_TRUE(s.generationAPIBaseline().enabled);
    EXPECT_TRUE(s.generationAPIEnabled());
    EXPECT_TRUE(s.generationAPIKeyFingerprint().has_value());

    // An edited draft stays as the user left it; the baseline still follows.
    s.setCodexAPIEnabled(true);
    s.setCodexAPIPort(QStringLiteral("4600"));
    lifecycle::CodexAPISettings codex;
    codex.enabled = true;
    ASSERT_TRUE(runTask(f.model->saveCodexAPISettings(codex, false)));
    // The baseline takes the saved settings while the port typed as 4600 is kept.
    EXPECT_EQ(s.codexAPIBaseline(), codex);
    EXPECT_EQ(s.codexAPIPort(), QStringLiteral("4600"));
}
