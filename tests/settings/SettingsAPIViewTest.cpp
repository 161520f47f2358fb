// The extensions group offscreen: each state of the two API cards as the user sees it (which
// items show, what the buttons say, which are enabled), and the address rows.
#include "SettingsViewFixture.h"

#include "platform/InterfaceAddressMonitor.h"
#include "settings/qml/SettingsAPICards.h"

#include <QQuickItem>

#include <gtest/gtest.h>

using namespace pylora;
using namespace pylora::settings;
using namespace pylora::test;
using platform::GatewayServiceStatus;
using Operation = HostSettingsModel::Operation;

namespace {

// The page on the extensions group over fixture models, with a fixed interface list.
struct APIViewFixture : SettingsViewFixture {
    // Returned by the card's interface source each time it detects addresses. It starts empty, so
    // the first detection finds no interfaces. Tests replace it before emitting addressesChanged
    // or calling detectAddresses.
    platform::InterfaceSnapshot interfaces;

    // Each test builds its own fixture, so nothing a table row arranges carries over to the next
    // row.
    APIViewFixture()
    {
        writeConfiguration(8787);
        // The service is unregistered and not wanted running, so saving asks no question. Rows
        // that need the confirmation question call setDesiredRunning(true) first.
        make(GatewayServiceStatus::NotRegistered, false);
        makeSettings();
        makePage({.powerChanges = true, .withUpdate = true});
        // The lambda returns the current snapshot each time it is called, so later assignments to
        // interfaces are what the next detection sees.
        page->apiCards()->setInterfaceSource([this] { return interfaces; });
        // The Gateway reports the configuration saved at the start.
        codexAPI->value = {false, QStringLiteral("0.0.0.0"), 4500, gateway::GatewayAPIState::disabled, std::nullopt};
    }

    void load()
    {
        // Stops here when the page gives no root for the group that holds both API cards;
        // otherwise the page is settled before any check.
        ASSERT_NE(SettingsViewFixture::load(SettingsGroup::codexAPI), nullptr);
        settle();
    }
    // The page drawn after the settings model's work has ended.
    void settle()
    {
        // The first pass lets bindings run and start whatever model work the page triggers.
        harness.settle();
        runTask(settings->waitForTasks());
        // A second pass draws what the finished tasks changed; without it the card could still
        // show the in-progress state.
        harness.settle();
    }
    // findChild searches all descendants of root by objectName and gives null when no item has
    // that name, which expectCard reports as a failure.
    QQuickItem *card(const char *name) const { return root->findChild<QQuickItem *>(QLatin1String(name)); }

    // The saved configuration with the Gateway not wanted running: no question, no status read.
    void saveGeneration(bool enabled)
    {
        settings->setGenerationAPIEnabled(enabled);
        // runTask waits for the apply, so the saved state is in place before a row changes the
        // draft again to show a saved-but-edited card.
        runTask(settings->applyGenerationAPI(enabled, false));
    }
    void saveCodex(const QString &host)
    {
        settings->setCodexAPIEnabled(true);
        settings->setCodexAPIHost(host);
        // The draft is dereferenced without a check, so it must exist once enabled and host are
        // set. Its port is not touched here, so saved addresses keep the port 4500 saved at the
        // start.
        runTask(settings->applyCodexAPI(*settings->codexAPIDraft(), false));
    }
};

// What a card shows: each named item visible or not, and each button's text and enabled flag.
struct Expected {
    // Names that must exist and be visible.
    QStringList visible;
    // Names that pass when absent or invisible, so a row need not know whether an item is created
    // or only hidden.
    QStringList hidden;
    QList<std::tuple<const char *, QString, bool>> buttons; // name, text, enabled
    // When false, a row checks that the whole card is held; any buttons listed are then checked
    // for text but not for their own enabled flag.
    bool cardEnabled = true;
};

// Checks one row against the card: the visibility of each named item, then each button's text and,
// in an enabled card, its enabled flag. Items the row does not name are not checked.
void expectCard(QQuickItem *card, const Expected &expected)
{
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->isEnabled(), expected.cardEnabled);
    for (const QString &name : expected.visible) {
        auto *item = card->findChild<QQuickItem *>(name);
        EXPECT_TRUE(item && item->isVisible()) << name.toStdString() << " should show";
    }
    for (const QString &name : expected.hidden) {
        auto *item = card->findChild<QQuickItem *>(name);
        EXPECT_TRUE(!item || !item->isVisible()) << name.toStdString() << " should not show";
    }
    for (const auto &[name, text, enabled] : expected.buttons) {
        auto *button = card->findChild<QQuickItem *>(QLatin1String(name));
        // The ASSERT ends this call at the first missing button, so later buttons of the same row
        // go unchecked.
        ASSERT_TRUE(button && button->isVisible()) << name << " should show";
        EXPECT_EQ(button->property("text").toString(), text) << name;
        // In a disabled card every button is disabled with it.
        if (card->isEnabled()) {
            EXPECT_EQ(button->isEnabled(), enabled) << name;
        }
    }
}

// Repeated rows are children of their column as items only, so the walk follows the items.
void collectAddresses(QQuickItem *item, QStringList &shown)
{
    // Descends the whole visual subtree in childItems order, so the list comes out in drawing
    // order, and the expected lists are ordered the same way. isVisible is false for a row hidden
    // by any ancestor.
    for (QQuickItem *child : item->childItems()) {
        if (child->objectName() == QLatin1String("addressText") && child->isVisible())
            shown.append(child->property("text").toString());
        collectAddresses(child, shown);
    }
}

// Empty when the card shows no address rows; callers spin on it because rows arrive after
// detection.
QStringList shownAddresses(QQuickItem *card)
{
    QStringList shown;
    collectAddresses(card, shown);
    return shown;
}

} // namespace

// Each row loads a fresh page, runs its arrange step and checks the generation card. Rows with
// cardEnabled false and no buttons, like awaiting confirmation, only check that the card is held
// while the question is open.
TEST(SettingsAPIView, TheGenerationCardShowsTheItemsAndButtonsOfEachState)
{
    struct State {
        const char *name;
        std::function<void(APIViewFixture &)> arrange;
        Expected expected;
    } states[] = {
        {"disabled and saved", [](APIViewFixture &) {},
         {{"generationAPIToggle"}, {"generationAPIAddressBlock", "cancelButton", "applyButton", "generationAPINotice"},
          {{"resetKeyButton", QStringLiteral("重置生成密钥"), true}, {"refreshButton", QStringLiteral("刷新状态"), true}}}},
        {"switched on, not applied: no addresses yet", [](APIViewFixture &f) { f.settings->setGenerationAPIEnabled(true); },
         {{}, {"generationAPIAddressBlock"},
          {{"cancelButton", QStringLiteral("取消"), true}, {"applyButton", QStringLiteral("应用配置"), true}}}},
        {"awaiting confirmation",
         [](APIViewFixture &f) {
             // With the Gateway wanted running, the apply request asks for confirmation and the
             // card stays held until it is answered.
             f.model->setDesiredRunning(true);
             f.settings->setGenerationAPIEnabled(true);
             runTask(f.settings->requestGenerationAPIApply(false));
         },
         {{}, {}, {}, false}},
        {"applying",
         [](APIViewFixture &f) {
             f.settings->setGenerationAPIEnabled(true);
             // The operation is set directly, so the card shows the applying state without any
             // work running.
             f.settings->setOperation(Operation::generationAPI);
         },
         {{}, {}, {{"applyButton", QStringLiteral("正在应用…"), false}}, false}},
        {"enabled and saved, switched off unsaved: block stays",
         [](APIViewFixture &f) {
             f.saveGeneration(true);
             // Switching the draft off after the save keeps the address block, because the block
             // follows the saved configuration and not the draft.
             f.settings->setGenerationAPIEnabled(false);
         },
         {{"generationAPIAddressBlock", "generationAPIPortLine", "generationAPILoopbackHint", "generationAPINotice"}, {},
          {{"copyKeyButton", QStringLiteral("复制生成密钥"), true}, {"applyButton", QStringLiteral("应用配置"), true}}}},
        {"not confirmed in effect",
         [](APIViewFixture &f) {
             f.saveGeneration(true);
             // The status reply says disabled while the saved configuration is enabled, so the
             // refresh finds it not in effect and Apply turns into the retry button.
             f.generationAPI->value = {false, gateway::GatewayAPIState::disabled, std::nullopt};
             runTask(f.settings->refreshGenerationAPIStatus());
         },
         {{"generationAPIAddressBlock"}, {"cancelButton"}, {{"applyButton", QStringLiteral("重试生效"), true}}}},
        {"loading",
         [](APIViewFixture &f) {
             // Holding the reply keeps the refresh in progress, so the refresh button shows its
             // busy text and is disabled.
             f.generationAPI->hold = true;
             f.settings->startRefreshGenerationAPIStatus();
         },
         {{}, {}, {{"refreshButton", QStringLiteral("正在刷新…"), false}}}},
    };
    for (const State &state : states) {
        SCOPED_TRACE(state.name);
        APIViewFixture f;
        f.load();
        state.arrange(f);
        // Only the harness settles here, without waiting on the settings model, so a row caught
        // mid-task, such as the held refresh, is drawn in that state.
        f.harness.settle();
        expectCard(f.card("generationAPICard"), state.expected);
        // Runs for every row, so a held reply is let go before the fixture is destroyed.
        f.generationAPI->release();
    }
}

TEST(SettingsAPIView, GenerationAddressesFollowTheDetectedInterfaces)
{
    APIViewFixture f;
    f.load();
    f.saveGeneration(true);
    auto *card = f.card("generationAPICard");
    // None found: only the loopback address, with its hint.
    spinUntil([&] { return !shownAddresses(card).isEmpty(); });
    EXPECT_EQ(shownAddresses(card), QStringList{QStringLiteral("http://127.0.0.1:8787/v1/generate")});
    EXPECT_TRUE(card->findChild<QQuickItem *>(QStringLiteral("generationAPILoopbackHint"))->isVisible());

    f.interfaces = {{{QStringLiteral("eth0"), QStringLiteral("192.168.1.2")},
                     {QStringLiteral("wlan0"), QStringLiteral("192.168.1.10")},
                     {QStringLiteral("tun0"), QStringLiteral("192.168.1.2")}},
                    QStringLiteral("eth0")};
    // Emitting the monitor's signal makes the card ask the interface source again, as a real
    // address change would.
    emit f.page->apiCards()->addressMonitor()->addressesChanged();
    spinUntil([&] { return shownAddresses(card).size() == 2; });
    EXPECT_EQ(shownAddresses(card),
              (QStringList{QStringLiteral("http://192.168.1.10:8787/v1/generate"), QStringLiteral("http://192.168.1.2:8787/v1/generate")}));
    EXPECT_FALSE(card->findChild<QQuickItem *>(QStringLiteral("generationAPILoopbackHint"))->isVisible());
}

// The same table approach for the codex card, plus the address rows a row expects. Saved codex
// addresses carry port 4500, from the configuration the fixture set up.
TEST(SettingsAPIView, TheCodexCardShowsTheItemsButtonsAndAddressesOfEachState)
{
    const platform::InterfaceSnapshot twoInterfaces{{{QStringLiteral("eth0"), QStringLiteral("192.168.1.10")},
                                                    {QStringLiteral("wg0"), QStringLiteral("10.0.0.2")},
                                                    {QStringLiteral("wlan0"), QStringLiteral("10.0.0.2")}},
                                                   QStringLiteral("eth0")};
    struct State {
        const char *name;
        std::function<void(APIViewFixture &)> arrange;
        Expected expected;
        QStringList addresses;
    } states[] = {
        {"off and saved", [](APIViewFixture &) {},
         {{"codexAPIToggle"}, {"codexAPIFields", "codexAPISavedBlock", "cancelButton", "applyButton"},
          {{"resetKeyButton", QStringLiteral("重置访问密钥"), true}, {"refreshButton", QStringLiteral("刷新状态"), true}}}},
        {"switched on, not applied: fields, no saved block", [](APIViewFixture &f) { f.settings->setCodexAPIEnabled(true); },
         {{"codexAPIFields", "codexAPIHostField", "codexAPIPortField"}, {"codexAPISavedBlock", "codexAPIValidation"},
          {{"cancelButton", QStringLiteral("取消"), true}, {"applyButton", QStringLiteral("应用配置"), true}}}},
        {"invalid port",
         [](APIViewFixture &f) {
             f.settings->setCodexAPIEnabled(true);
             // Port 80 is rejected, so the validation shows and both Apply and key reset are
             // disabled, while Cancel stays enabled.
             f.settings->setCodexAPIPort(QStringLiteral("80"));
         },
         {{"codexAPIValidation"}, {},
          {{"resetKeyButton", QStringLiteral("重置访问密钥"), false}, {"cancelButton", QStringLiteral("取消"), true},
           {"applyButton", QStringLiteral("应用配置"), false}}}},
        {"awaiting confirmation",
         [](APIViewFixture &f) {
             f.model->setDesiredRunning(true);
             // The card is held while the question is open, just as the generation card is.
             runTask(f.settings->requestCodexAPIApply(true));
         },
         {{}, {}, {}, false}},
        {"applying", [](APIViewFixture &f) {
             f.settings->setCodexAPIEnabled(true);
             f.settings->setOperation(Operation::codexAPI);
         },
         {{}, {}, {{"applyButton", QStringLiteral("正在应用…"), false}}, false}},
        {"saved on all interfaces", [&](APIViewFixture &f) {
             f.interfaces = twoInterfaces;
             f.page->apiCards()->detectAddresses();
             f.saveCodex(QStringLiteral("0.0.0.0"));
         },
         {{"codexAPISavedBlock", "codexAPIDocumentationLink", "codexAPINotice"}, {"codexAPINoAddressHint", "cancelButton", "applyButton"},
          {{"copyKeyButton", QStringLiteral("复制密钥"), true}}},
         {QStringLiteral("ws://10.0.0.2:4500"), QStringLiteral("ws://192.168.1.10:4500")}},
        {"saved on all interfaces, none found", [](APIViewFixture &f) { f.saveCodex(QStringLiteral("0.0.0.0")); },
         {{"codexAPISavedBlock", "codexAPINoAddressHint", "codexAPIKeyRow", "codexAPIDocumentationLink"}, {}, {}}},
        {"saved on one host, switched off unsaved: block stays", [&](APIViewFixture &f) {
             f.interfaces = twoInterfaces;
             f.page->apiCards()->detectAddresses();
             // A single saved host is shown as its own address, whatever interfaces are found.
             f.saveCodex(QStringLiteral("192.168.1.7"));
             f.settings->setCodexAPIEnabled(false);
         },
         {{"codexAPISavedBlock"}, {"codexAPIFields"}, {{"applyButton", QStringLiteral("应用配置"), true}}},
         {QStringLiteral("ws://192.168.1.7:4500")}},
        {"not confirmed in effect", [](APIViewFixture &f) {
             f.saveCodex(QStringLiteral("0.0.0.0"));
             // The reply is enabled on port 4600 while 4500 was saved, so the configuration is not
             // confirmed in effect and Apply offers a retry.
             f.codexAPI->value = {true, QStringLiteral("0.0.0.0"), 4600, gateway::GatewayAPIState::ready, std::nullopt};
             runTask(f.settings->refreshCodexAPIStatus());
         },
         {{}, {"cancelButton"}, {{"applyButton", QStringLiteral("重试生效"), true}}}},
    };
    for (const State &state : states) {
        SCOPED_TRACE(state.name);
        APIViewFixture f;
        f.load();
        state.arrange(f);
        f.harness.settle();
        auto *card = f.card("codexAPICard");
        expectCard(card, state.expected);
        // An empty address list means the row does not check addresses, not that no address may
        // show.
        if (!state.addresses.isEmpty()) {
            EXPECT_EQ(shownAddresses(card), state.addresses);
        }
    }
}

// The copy button follows whether a key is stored, not the switch: a draft switched on gives no
// key until the save.
TEST(SettingsAPIView, CopyKeyIsDisabledWithoutAStoredKeyEvenWithTheSwitchOn)
{
    APIViewFixture f;
    f.load();
    f.settings->setCodexAPIEnabled(true);
    f.harness.settle();
    EXPECT_FALSE(f.page->apiCards()->codexCopyKeyEnabled());
    // Saving stores the key, and the button turns enabled only once the page picks that up, hence
    // the spin.
    f.saveCodex(QStringLiteral("0.0.0.0"));
    auto *button = f.card("codexAPICard")->findChild<QQuickItem *>(QStringLiteral("copyKeyButton"));
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(spinUntil([&] { return button->isEnabled(); }));
    // Leaving the group stops the address watch.
    f.page->selectGroup(SettingsGroup::privacy);
    // active() is what the address watch follows; it turns false after the group change settles.
    EXPECT_TRUE(spinUntil([&] { return !f.page->apiCards()->active(); }));
}
