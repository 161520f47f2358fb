// The settings page loaded offscreen over fixture models: every group and question without a
// QML warning, switches that spring back, and the clipboard's secret hint.
#include "SettingsViewFixture.h"

#include "settings/qml/SettingsViewRules.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QQuickItem>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Pylora_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Pylora_UpdatePlugin)

using namespace pylora;
using namespace pylora::settings;
using namespace pylora::test;
using platform::GatewayServiceStatus;

namespace {

// The wish may not be changed: every toggle is refused.
struct ViewFixture : SettingsViewFixture {
    ViewFixture()
    {
        writeConfiguration(8787);
        make(GatewayServiceStatus::NotRegistered, false);
        makeSettings();
        makePage({.withUpdate = true});
    }

    QQuickItem *load()
    {
        return SettingsViewFixture::load(std::nullopt, QSize(900, 700));
    }
    QQuickItem *find(const QString &name) { return item(name); }
};

} // namespace

TEST(SettingsView, EveryGroupAndQuestionShowsWithoutWarnings)
{
    ViewFixture f;
    f.load();
    ASSERT_NE(f.find(QStringLiteral("keepAwakeCard")), nullptr);
    ASSERT_NE(f.find(QStringLiteral("app-version")), nullptr);
    for (SettingsGroup group : visibleSettingsGroups(true)) {
        f.page->selectGroup(group);
        f.harness.settle();
    }
    f.page->selectGroup(SettingsGroup::updates);
    EXPECT_TRUE(spinUntil([&] { return f.find(QStringLiteral("updatesGroupPage")) != nullptr; })); // the update page itself
    f.page->selectGroup(SettingsGroup::codexAPI);
    EXPECT_TRUE(spinUntil([&] { return f.page->codexAPIWork()->active(); }));
    f.page->selectGroup(SettingsGroup::general);
    EXPECT_TRUE(spinUntil([&] { return !f.page->codexAPIWork()->active(); })); // the card went, and its read with it

    f.page->setShowingRemoveConfirmation(true);
    QObject *dialog = nullptr;
    spinUntil([&] { return (dialog = f.root->findChild<QObject *>(QStringLiteral("relayRemovalConfirmation"))) != nullptr; });
    ASSERT_NE(dialog, nullptr);
    // Each question's dialog is made when it is first asked.
    EXPECT_EQ(f.root->findChild<QObject *>(QStringLiteral("portConfirmation")), nullptr);
    EXPECT_TRUE(dialog->property("visible").toBool());
    QMetaObject::invokeMethod(dialog, "close"); // any close clears the question
    EXPECT_TRUE(spinUntil([&] { return !f.page->isShowingRemoveConfirmation(); }));
}

TEST(SettingsView, ASwitchWhoseChangeIsRefusedSpringsBack)
{
    ViewFixture f;
    f.load();
    for (const QString &name : {QStringLiteral("sleepPreventionToggle")}) {
        SCOPED_TRACE(name.toStdString());
        auto *toggle = f.find(name);
        ASSERT_NE(toggle, nullptr);
        EXPECT_FALSE(toggle->property("checked").toBool());
        // What a click does: the control flips itself, then reports the toggle.
        QMetaObject::invokeMethod(toggle, "toggle");
        QMetaObject::invokeMethod(toggle, "toggled");
        EXPECT_TRUE(spinUntil([&] { return !toggle->property("checked").toBool(); })) << "springs back";
    }
    EXPECT_FALSE(f.power->isEnabled());
}

TEST(SettingsView, AccessKeysAreCopiedAsSecretsAndOtherTextPlain)
{
    ViewFixture f;
    auto *clipboard = QGuiApplication::clipboard();
    SettingsViewRules::copyText(QStringLiteral("http://127.0.0.1:4500"));
    ASSERT_NE(clipboard->mimeData(), nullptr);
    EXPECT_FALSE(clipboard->mimeData()->hasFormat(QStringLiteral("x-kde-passwordManagerHint")));

    // No key yet: nothing is copied and the notice says why.
    EXPECT_FALSE(SettingsViewRules::copyCodexAPIKey(f.settings.get()));
    EXPECT_EQ(clipboard->text(), QStringLiteral("http://127.0.0.1:4500"));
    EXPECT_EQ(f.settings->codexAPINotice()->title, QStringLiteral("无法读取访问密钥"));

    f.settings->setCodexAPIEnabled(true);
    runTask(f.settings->requestCodexAPIApply(false));
    runTask(f.settings->confirmCodexAPIChange());
    ASSERT_TRUE(SettingsViewRules::copyCodexAPIKey(f.settings.get()));
    const QMimeData *data = clipboard->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->text().size(), 64);
    EXPECT_EQ(data->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArrayLiteral("secret"));
}
