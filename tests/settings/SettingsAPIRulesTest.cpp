// The API cards' rules: address lists, the actions row, and when the local addresses are read.
#include "SettingsModelFixture.h"

#include "platform/InterfaceAddressMonitor.h"
#include "settings/qml/SettingsAPICards.h"
#include "settings/qml/SettingsAPIRules.h"

#include <QLocale>

#include <gtest/gtest.h>

using namespace pylora;
using namespace pylora::settings;
using namespace pylora::test;
using lifecycle::CodexAPISettings;

TEST(SettingsAPIRules, AddressListsArePlainlySortedOnceEachWithUngroupedPorts)
{
    // A locale that groups thousands must not reach the port.
    QLocale::setDefault(QLocale(QLocale::German));
    const QStringList twoInterfaces{QStringLiteral("192.168.1.10"), QStringLiteral("10.0.0.2")};
    const QStringList duplicate{QStringLiteral("192.168.1.2"), QStringLiteral("192.168.1.10"), QStringLiteral("192.168.1.2")};
    struct Case {
        const char *name;
        CodexAPISettings saved;
        QStringList detected;
        QStringList expected;
    } cases[] = {
        {"all interfaces", {true, QStringLiteral("0.0.0.0"), 4500}, twoInterfaces,
         {QStringLiteral("ws://10.0.0.2:4500"), QStringLiteral("ws://192.168.1.10:4500")}},
        {"duplicate once, character order", {true, QStringLiteral("0.0.0.0"), 45000}, duplicate,
         {QStringLiteral("ws://192.168.1.10:45000"), QStringLiteral("ws://192.168.1.2:45000")}},
        {"a saved host stands alone", {true, QStringLiteral("192.168.1.7"), 4500}, twoInterfaces, {QStringLiteral("ws://192.168.1.7:4500")}},
        {"nothing found", {true, QStringLiteral("0.0.0.0"), 4500}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(codexAPIAddresses(c.saved, c.detected), c.expected);
    }
    // Generation addresses use the same dedupe and sort. An empty list falls back to the loopback
    // address, which Codex addresses do not.
    EXPECT_EQ(generationAPIAddresses(18787, duplicate),
              (QStringList{QStringLiteral("http://192.168.1.10:18787/v1/generate"), QStringLiteral("http://192.168.1.2:18787/v1/generate")}));
    EXPECT_EQ(generationAPIAddresses(18787, {}), QStringList{QStringLiteral("http://127.0.0.1:18787/v1/generate")});
    EXPECT_EQ(generationAPIPortLine(18787), QStringLiteral("连接地址 · Gateway 端口 18787"));
    // The default locale is put back so later tests format as usual.
    QLocale::setDefault(QLocale::c());
}

TEST(SettingsAPIRules, ApplyingNeedsAValidEditOrARestartAndRefreshingWaitsForTheLastRead)
{
    // In the input rows, the first flag marks a read in progress, the second an apply in progress,
    // the third an edit, the fourth a needed restart and the fifth a valid edit.
    struct Case {
        const char *name;
        APIActionInputs in;
        APIActions expected;
    } cases[] = {
        {"saved, nothing to do", {false, false, false, false, false}, {QStringLiteral("刷新状态"), true, false, false, QStringLiteral("重试生效"), false}},
        {"edited", {false, false, true, false, true}, {QStringLiteral("刷新状态"), true, true, true, QStringLiteral("应用配置"), true}},
        {"edited but invalid", {false, false, true, false, false}, {QStringLiteral("刷新状态"), true, true, true, QStringLiteral("应用配置"), false}},
        {"restart needed only", {false, false, false, true, true}, {QStringLiteral("刷新状态"), true, false, true, QStringLiteral("重试生效"), true}},
        {"applying", {false, true, true, false, false}, {QStringLiteral("刷新状态"), true, true, true, QStringLiteral("正在应用…"), false}},
        {"loading", {true, false, false, false, false}, {QStringLiteral("正在刷新…"), false, false, false, QStringLiteral("重试生效"), false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const APIActions actions = apiActions(c.in);
        EXPECT_EQ(actions.refreshLabel, c.expected.refreshLabel);
        EXPECT_EQ(actions.refreshEnabled, c.expected.refreshEnabled);
        EXPECT_EQ(actions.cancelVisible, c.expected.cancelVisible);
        EXPECT_EQ(actions.applyVisible, c.expected.applyVisible);
        // The apply label is compared only when the button shows; hidden rows still list a label
        // that is never checked.
        if (actions.applyVisible) {
            EXPECT_EQ(actions.applyLabel, c.expected.applyLabel);
        }
        EXPECT_EQ(actions.applyEnabled, c.expected.applyEnabled);
    }
}

// The interface list is read on activation, on an address change reported by the system and
// on a refresh; not when the settings change, and not while the group is hidden.
TEST(SettingsAPICards, ReadsAddressesOnlyWhenShownAndWhenTheNetworkChanges)
{
    SettingsModelFixture f;
    f.writeConfiguration(8787);
    f.make(platform::GatewayServiceStatus::NotRegistered, false);
    auto &settings = f.makeSettings();
    SettingsAPICards cards(&settings, f.model.get());
    int reads = 0;
    platform::InterfaceSnapshot snapshot{{{QStringLiteral("eth0"), QStringLiteral("192.168.1.2")},
                                         {QStringLiteral("lo"), QStringLiteral("127.0.0.1")},
                                         {QStringLiteral("wlan0"), QStringLiteral("169.254.3.4")}},
                                        QStringLiteral("eth0")};
    // The counter records each read of the interface source, which is swapped in before
    // activation.
    cards.setInterfaceSource([&] {
        ++reads;
        return snapshot;
    });
    // Constructing the cards reads nothing. While inactive, the list falls back to loopback and
    // the hint shows.
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(cards.generationAddresses(), QStringList{QStringLiteral("http://127.0.0.1:8787/v1/generate")});
    EXPECT_TRUE(cards.generationLoopbackHintVisible());

    cards.setActive(true);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(cards.generationAddresses(), QStringList{QStringLiteral("http://192.168.1.2:8787/v1/generate")});
    EXPECT_FALSE(cards.generationLoopbackHintVisible());

    // Editing the fields triggers no read.
    settings.setCodexAPIEnabled(true);
    settings.setCodexAPIPort(QStringLiteral("4600"));
    EXPECT_EQ(reads, 1);
    // From the saved configuration, not the fields being edited.
    EXPECT_EQ(cards.codexAddresses(), QStringList{QStringLiteral("ws://192.168.1.2:4500")});
    EXPECT_FALSE(cards.codexSavedBlockVisible());

    snapshot.addresses.append({QStringLiteral("tun0"), QStringLiteral("10.8.0.5")});
    emit cards.addressMonitor()->addressesChanged();
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(cards.generationAddresses(),
              (QStringList{QStringLiteral("http://10.8.0.5:8787/v1/generate"), QStringLiteral("http://192.168.1.2:8787/v1/generate")}));

    cards.refreshGeneration();
    EXPECT_EQ(reads, 3);
    // Deactivating stops the address monitor.
    cards.setActive(false);
    EXPECT_FALSE(cards.addressMonitor()->isRunning());
    // The settings tasks are waited on before the fixture is torn down.
    runTask(settings.waitForTasks());
}
