// The update page loads offscreen with a fixture model, shows what the rules decide, runs the
// model's actions from its buttons, and prints no QML warning.
#include "update/MacUpdateModel.h"
#include "update/qml/UpdatePageRules.h"

#include "ViewHarness.h"
#include "common/Preferences.h"

#include "CoroTest.h"

#include <QDir>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

// Registers the statically linked plugin, so the "import Pylora.Update" line in load() resolves.
Q_IMPORT_QML_PLUGIN(Pylora_UpdatePlugin)

using namespace pylora;
using namespace pylora::update;
using Phase = MacUpdateModel::Phase;

namespace {

struct ViewFixture {
    // Preferences and the support folder sit under the home folder, which the tests treat as their
    // own.
    Preferences preferences{QDir::homePath() + QStringLiteral("/preferences.json")};
    std::unique_ptr<MacUpdateModel> model;
    test::ViewHarness harness;
    QQuickItem *view = nullptr;

    ViewFixture()
    {
        MacUpdateModel::Setup setup;
        setup.directory = QDir::homePath() + QStringLiteral("/support");
        setup.currentVersion = QStringLiteral("1.4.0");
        // The model may always manage updates here, so the view offers every action the state
        // allows.
        setup.canManage = [] { return true; };
        setup.preferences = &preferences;
        model = std::make_unique<MacUpdateModel>(setup);
    }

    void load()
    {
        // The page gets the fixture's model as its model property and is laid out at 520 by 900.
        view = harness.showData("import Pylora.Update\nUpdateView {}",
                                {{QStringLiteral("model"), QVariant::fromValue<QObject *>(model.get())}}, QSize(520, 900));
        // ASSERT in a void helper returns only from load(); the test goes on with view still null.
        ASSERT_TRUE(view);
    }
    // Every item below the page, by the visual tree (repeated delegates included).
    static void collectItems(QQuickItem *item, QList<QQuickItem *> &out)
    {
        out.append(item);
        for (auto *child : item->childItems())
            collectItems(child, out);
    }
    QList<QQuickItem *> items() const
    {
        QList<QQuickItem *> all;
        collectItems(view, all);
        return all;
    }
    // Finds the first item in the visual tree with this object name; on failure it records the
    // error and returns the page itself, so the caller reads a property instead of crashing.
    QQuickItem *item(const char *name) const
    {
        for (auto *candidate : items())
            if (candidate->objectName() == QLatin1String(name))
                return candidate;
        ADD_FAILURE() << "no item " << name;
        return view;
    }
    // Titles of the visible action buttons, in tree order, which the tests compare as ordered
    // lists.
    QStringList buttons() const
    {
        QStringList titles;
        for (auto *button : items())
            if (button->objectName().startsWith(QLatin1String("updateAction_")) && button->isVisible())
                titles.append(button->property("text").toString());
        return titles;
    }
};

} // namespace

TEST(UpdateView, ShowsTheStateAndRunsTheActions)
{
    ViewFixture f;
    MacUpdateModel::State state;
    state.phase = Phase::waitingToRetry;
    state.release = installer::MacUpdateRelease{QStringLiteral("1.5.0"), QStringLiteral("150")};
    state.release->notes = QStringLiteral("<b>不是标记</b>");
    state.message = QStringLiteral("下载暂时中断，将在15 分钟后自动重试。你也可以立即手动更新。");
    f.model->setState(state);
    f.load();
    EXPECT_EQ(f.item("updateStatusTitle")->property("text").toString(), QStringLiteral("等待自动重试"));
    EXPECT_EQ(f.item("updateVersion")->property("text").toString(), QStringLiteral("当前版本 1.4.0"));
    EXPECT_EQ(f.buttons(), (QStringList{QStringLiteral("立即下载并更新"), QStringLiteral("取消自动重试")}));
    EXPECT_TRUE(f.item("updateReleaseNotes")->isVisible());
    EXPECT_FALSE(f.item("updateReleaseNotesText")->isVisible()) << "release notes start collapsed";

    // The click is raised as the button's clicked signal; the model's answer is asynchronous,
    // hence the wait that follows.
    QMetaObject::invokeMethod(f.item("updateAction_6"), "clicked");
    EXPECT_TRUE(test::spinUntil([&] { return f.model->message() == QStringLiteral("已暂停此版本的自动更新，可以手动下载更新。"); }));
    EXPECT_EQ(f.model->phase(), Phase::available);
    EXPECT_EQ(f.model->message(), QStringLiteral("已暂停此版本的自动更新，可以手动下载更新。"));
    EXPECT_EQ(f.buttons(), QStringList{QStringLiteral("下载并更新")});

    state = {};
    state.phase = Phase::recoveryRequired;
    state.needsRecovery = true;
    state.gatewayResult = QStringLiteral("Gateway 恢复尚未完成。");
    f.model->setState(state);
    // Lets the view apply the new state before its items are read.
    f.harness.settle();
    EXPECT_TRUE(f.item("updateResults")->isVisible());
    EXPECT_FALSE(f.item("updateNote")->isVisible());
    EXPECT_EQ(f.buttons(), QStringList{QStringLiteral("核对并恢复")});
}

// A new state that keeps a button keeps its delegate, so the keyboard stays on it: the
// retry's "立即下载并更新" becomes "下载并更新" once the retry is cancelled.
TEST(UpdateView, AButtonKeepsItsFocusAcrossAStateChange)
{
    ViewFixture f;
    MacUpdateModel::State state;
    state.phase = Phase::waitingToRetry;
    state.release = installer::MacUpdateRelease{QStringLiteral("1.5.0"), QStringLiteral("150")};
    f.model->setState(state);
    f.load();
    // QPointer turns null if the delegate is destroyed, so the checks below can tell a reused
    // button from a new one.
    QPointer<QQuickItem> download = f.item("updateAction_5");
    download->forceActiveFocus();
    ASSERT_TRUE(download->hasActiveFocus());

    state.phase = Phase::available;
    f.model->setState(state);
    f.harness.settle();
    EXPECT_EQ(f.buttons(), QStringList{QStringLiteral("下载并更新")});
    ASSERT_TRUE(download);
    // Same object under the same name shows the delegate was kept, not rebuilt.
    EXPECT_EQ(f.item("updateAction_5"), download.data());
    EXPECT_TRUE(download->hasActiveFocus());
}
