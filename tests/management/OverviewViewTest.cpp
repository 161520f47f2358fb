// The overview page loads offscreen over real models, shows each readiness state through its
// named items, drives the switch-off sheet, and prints no QML warning.
#include "OverviewFixture.h"

#include "ViewHarness.h"
#include "management/qml/OverviewPageModel.h"

#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QSignalSpy>
#include <QTest>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

// Imports the statically linked QML plugin, so the qrc:/Pylora/Management types resolve in this
// test binary.
Q_IMPORT_QML_PLUGIN(Pylora_ManagementPlugin)

using namespace pylora;
using namespace std::chrono_literals;
using R = platform::GatewayServiceStatus;

namespace {

// What the shell's root view model gives the page.
class FixtureRoot : public QObject {
    Q_OBJECT
    Q_PROPERTY(pylora::gateway::GatewayStatusModel *statusModel MEMBER statusModel CONSTANT)
    Q_PROPERTY(pylora::lifecycle::GatewayLifecycleModel *lifecycleModel MEMBER lifecycleModel CONSTANT)
    Q_PROPERTY(pylora::management::GatewayManagementModel *managementModel MEMBER managementModel CONSTANT)
    Q_PROPERTY(QString appPath MEMBER appPath CONSTANT)
public:
    // Fed to the page as CONSTANT properties. The fixture sets them before show, and they must not
    // change afterwards.
    gateway::GatewayStatusModel *statusModel = nullptr;
    lifecycle::GatewayLifecycleModel *lifecycleModel = nullptr;
    management::GatewayManagementModel *managementModel = nullptr;
    QString appPath = QStringLiteral("/opt/Pylora.app");
    // Each navigate call is appended in order, so a test can check where a button sent the user.
    QStringList navigations;

    Q_INVOKABLE void navigate(const QString &section) { navigations.append(section); }
    // Recorded under its own key so it cannot be confused with a navigate call.
    Q_INVOKABLE void openSettingsForServiceIssue() { navigations.append(QStringLiteral("settings-for-service")); }
};

// The base owns the status, lifecycle and management models and the fake gateway. The constructor
// points the root at them before any page exists.
struct ViewFixture : test::OverviewModels {
    ViewFixture()
    {
        root.statusModel = status.get();
        root.lifecycleModel = lifecycle.get();
        root.managementModel = management.get();
    }
    // Closing first removes the page while the models still exist: members are destroyed before
    // the base, and the base owns the models. drainEvents lets the page's pending loads end and
    // must report success.
    ~ViewFixture()
    {
        harness.close();
        item = nullptr;
        // The page's loading tasks end on the next turns of the loop.
        EXPECT_TRUE(test::drainEvents());
    }

    // Closes any earlier page, then loads the view with a title and the root as initial properties
    // at the given size, and settles. The width picks the compact layout below 820.
    void show(int width = 1000, int height = 1400)
    {
        harness.close();
        item = harness.show(QUrl(QStringLiteral("qrc:/Pylora/Management/OverviewView.qml")),
                            {{QStringLiteral("title"), QStringLiteral("概览")},
                             {QStringLiteral("root"), QVariant::fromValue(static_cast<QObject *>(&root))}},
                            QSize(width, height));
        ASSERT_NE(item, nullptr);
        settle();
    }
    void settle() { harness.settle(); }
    QQuickWindow *window() { return harness.window(); }
    // What `measure` reads once the layout has settled. The page's own loads end on later turns
    // of the loop and may change the layout after a frame was drawn, most of all under load: this
    // waits until none of them runs and `measure` reads the same on three frames in a row.
    template <typename Measure>
    auto stable(Measure measure) -> decltype(measure())
    {
        // Quiet means no list load, diagnostics load or status refresh is running. The layout can
        // still move while any of them runs.
        const auto quiet = [this] {
            return !management->isLoadingDiagnostics() && !management->isLoadingDevices() && !management->isLoadingProjects()
                   && !status->isRefreshing();
        };
        auto last = measure();
        int same = 0;
        QElapsedTimer waited;
        waited.start();
        // Gives up after 10 s. A reading counts only when the models are quiet and it equals the
        // previous one; any change resets the count.
        while (same < 3 && waited.elapsed() < 10000) {
            test::spinUntil(quiet, 5s);
            test::spinFor(20ms);
            settle();
            const auto now = measure();
            same = quiet() && now == last ? same + 1 : 0;
            last = now;
        }
        // On timeout the last reading is still returned, so the caller's own checks also report on
        // it.
        EXPECT_EQ(same, 3) << "the layout did not settle";
        return last;
    }

    // By objectName among the page's items, Repeater delegates included, or its objects.
    template <typename T = QQuickItem>
    T *find(const QString &name) const
    {
        // Searches the visual item tree first, which reaches Repeater delegates, then the QObject
        // children for non-visual objects such as the page model and the dialogs.
        if (auto *found = findItem(item, name))
            return qobject_cast<T *>(found);
        return item->findChild<T *>(name);
    }
    // Depth-first, returning the first match in pre-order. Duplicate names resolve to the earliest
    // one.
    static QQuickItem *findItem(QQuickItem *parent, const QString &name)
    {
        for (auto *child : parent->childItems()) {
            if (child->objectName() == name)
                return child;
            if (auto *found = findItem(child, name))
                return found;
        }
        return nullptr;
    }
    // Shown: visible itself and in every ancestor up to the page.
    bool shown(const QString &name) const
    {
        auto *found = find(name);
        return found && found->isVisible();
    }
    QString text(const QString &name) const
    {
        // A missing item yields "<missing name>" rather than an empty string, so a failed
        // comparison names the absent item.
        auto *found = find<QObject>(name);
        return found ? found->property("text").toString() : QStringLiteral("<missing %1>").arg(name);
    }
    // The page model is found by its objectName among the page's objects, not through the root.
    management::OverviewPageModel *page() const { return find<management::OverviewPageModel>(QStringLiteral("overviewPage")); }
    // Asserts the control exists and is enabled, then emits its clicked signal directly, so the
    // QML onClicked handler runs without mouse input. It settles afterwards so bindings reflect
    // the result.
    void click(const QString &name)
    {
        auto *button = find<QObject>(name);
        ASSERT_NE(button, nullptr) << qPrintable(name);
        ASSERT_TRUE(button->property("enabled").toBool()) << qPrintable(name);
        QMetaObject::invokeMethod(button, "clicked");
        settle();
    }

    // Declared before the harness, so the root outlives the page that reads it during destruction.
    FixtureRoot root;
    test::ViewHarness harness;
    QQuickItem *item = nullptr;
};

} // namespace

TEST(OverviewView, ReadyServiceShowsTheServiceSectionAndItsControls)
{
    ViewFixture f;
    f.service(R::Enabled, true, QStringLiteral("运行中"));
    f.answer(test::OverviewModels::healthBody());
    f.show();

    EXPECT_EQ(f.text(QStringLiteral("heroTitle")), QStringLiteral("已准备好接受 iPhone 连接"));
    EXPECT_TRUE(f.find(QStringLiteral("pairButton"))->isEnabled());
    EXPECT_EQ(f.find<QObject>(QStringLiteral("summaryLocal"))->property("value").toString(), QStringLiteral("可访问"));
    EXPECT_EQ(f.find<QObject>(QStringLiteral("summaryLocal"))->property("detail").toString(),
              QStringLiteral("127.0.0.1:%1").arg(f.gateway.port()));
    EXPECT_FALSE(f.shown(QStringLiteral("heroAction")));
    EXPECT_TRUE(f.shown(QStringLiteral("serviceCard")));
    auto *serviceSubtitle = ViewFixture::findItem(f.find(QStringLiteral("serviceCard")), QStringLiteral("sectionHeaderSubtitle"));
    ASSERT_NE(serviceSubtitle, nullptr);
    EXPECT_EQ(serviceSubtitle->property("text").toString(), QStringLiteral("由 systemd 用户服务在登录后自动启动并保持运行"));
    EXPECT_TRUE(f.shown(QStringLiteral("restartButton")));
    EXPECT_EQ(f.text(QStringLiteral("restartButton")), QStringLiteral("重启"));
    EXPECT_TRUE(f.shown(QStringLiteral("disableButton")));
    EXPECT_FALSE(f.shown(QStringLiteral("enableButton")));
    EXPECT_TRUE(f.shown(QStringLiteral("diagnosticsCard")));
    EXPECT_FALSE(f.shown(QStringLiteral("technicalDetailsCard")));
    // Side by side while nothing is wrong.
    EXPECT_EQ(f.find(QStringLiteral("diagnosticsCard"))->y(), f.find(QStringLiteral("technicalCard"))->y());

    // The toggle opens the technical details. Row 0 is the app path from the root, and the
    // toggle's text changes to the collapse wording.
    f.click(QStringLiteral("technicalToggle"));
    EXPECT_TRUE(f.shown(QStringLiteral("technicalDetailsCard")));
    EXPECT_EQ(f.text(QStringLiteral("technicalValue_0")), QStringLiteral("/opt/Pylora.app"));
    EXPECT_EQ(f.text(QStringLiteral("technicalToggle")), QStringLiteral("收起详情"));
}

// The refresh button lives in the page's toolbar: the cards scroll beneath it, never under it.
TEST(OverviewView, TheRefreshButtonStaysClearOfTheScrolledCards)
{
    ViewFixture f;
    f.service(R::Enabled, true, QStringLiteral("运行中"));
    f.answer(test::OverviewModels::healthBody());
    // A 420-point-high window makes the content scroll.
    f.show(1000, 420);
    auto *button = f.find(QStringLiteral("refreshButton"));
    auto *scroller = f.find(QStringLiteral("pageScroller"));
    auto *hero = f.find(QStringLiteral("heroCard"));
    ASSERT_TRUE(button && scroller && hero);
    // Waits until the content is more than 200 points taller than the viewport, so every offset
    // below can be reached.
    ASSERT_TRUE(test::spinUntil([&] { return scroller->property("contentHeight").toReal() > scroller->height() + 200; }));
    const auto sceneRect = [](QQuickItem *item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };
    // At each offset the button must not overlap the scroller at all, nor the part of the hero
    // card still inside it.
    for (const qreal offset : {0.0, 60.0, 200.0}) {
        scroller->setProperty("contentY", offset);
        EXPECT_FALSE(sceneRect(button).intersects(sceneRect(scroller))) << offset;
        EXPECT_FALSE(sceneRect(button).intersects(sceneRect(hero).intersected(sceneRect(scroller)))) << offset;
    }
    // The button turns enabled only after the page's first reads end, as refreshEnabled requires.
    EXPECT_TRUE(test::spinUntil([&] { return button->isEnabled(); })) << "enabled once the page's first reads end";
}

TEST(OverviewView, SwitchedOffServiceOffersEnableOnly)
{
    ViewFixture f;
    f.service(R::NotRegistered, false, QStringLiteral("已停用"));
    f.answer({});
    // Width 800 is below the 820-point limit, so the compact title size of 20 px applies.
    f.show(800);

    EXPECT_EQ(f.text(QStringLiteral("heroTitle")), QStringLiteral("后台服务已停用"));
    EXPECT_EQ(f.find<QObject>(QStringLiteral("heroSymbol"))->property("symbol").toString(), QStringLiteral("pause.circle"));
    EXPECT_FALSE(f.find(QStringLiteral("pairButton"))->isEnabled());
    EXPECT_EQ(f.find<QObject>(QStringLiteral("summaryLocal"))->property("value").toString(), QStringLiteral("已停用"));
    EXPECT_TRUE(f.shown(QStringLiteral("enableButton")));
    EXPECT_TRUE(f.find(QStringLiteral("enableButton"))->isEnabled());
    EXPECT_FALSE(f.shown(QStringLiteral("restartButton")));
    EXPECT_FALSE(f.shown(QStringLiteral("disableButton")));
    EXPECT_EQ(f.text(QStringLiteral("serviceStatusDetail")), QStringLiteral("Gateway 不会自动启动。"));
    // Compact below 820 points: the smaller title.
    EXPECT_EQ(f.find<QObject>(QStringLiteral("heroTitle"))->property("font").value<QFont>().pixelSize(), 20);
}

TEST(OverviewView, DegradedStacksTheCardsAndNamesTheAction)
{
    ViewFixture f;
    f.service(R::Enabled, true, QStringLiteral("运行中"));
    // With the App Server "unavailable" rather than "starting", the status is degraded and the
    // hero title differs from the degraded row of the rules test.
    f.answer(test::OverviewModels::healthBody(QStringLiteral("unavailable")));
    f.show();

    EXPECT_EQ(f.status->state(), gateway::GatewayStatusModel::State::degraded);
    EXPECT_EQ(f.text(QStringLiteral("heroTitle")), QStringLiteral("Codex 尚未就绪"));
    EXPECT_FALSE(f.find<QObject>(QStringLiteral("pairButton"))->property("prominent").toBool());
    EXPECT_TRUE(f.shown(QStringLiteral("heroAction")));
    EXPECT_EQ(f.text(QStringLiteral("heroAction")), QStringLiteral("检查 Codex 设置"));
    EXPECT_TRUE(f.shown(QStringLiteral("appServerNotice")));
    EXPECT_TRUE(f.shown(QStringLiteral("restartAppServerButton")));
    EXPECT_FALSE(f.shown(QStringLiteral("restartAppServerLink")));
    // A greater y for the technical card means the cards are stacked rather than side by side.
    EXPECT_GT(f.find(QStringLiteral("technicalCard"))->y(), f.find(QStringLiteral("diagnosticsCard"))->y());

    // The hero action navigates to the "codex" section through the root.
    f.click(QStringLiteral("heroAction"));
    EXPECT_EQ(f.root.navigations, QStringList{QStringLiteral("codex")});
}

// A recovered App Server leaves the diagnostics card as it was before its errors: no room kept
// for the error list, the actions back under the header.
TEST(OverviewView, TheDiagnosticsCardShrinksBackOnceItsErrorsAreGone)
{
    ViewFixture f;
    f.service(R::Enabled, true, QStringLiteral("运行中"));
    f.answer(test::OverviewModels::healthBody());
    f.show();
    // Loads diagnostics once before measuring, so the baseline is the card with an empty error
    // list.
    test::runTask(f.management->refreshDiagnostics());
    // The actions' position within the card together with the card's size. Any room kept for
    // errors changes one of them.
    const auto actions = [&f] {
        auto *card = f.find(QStringLiteral("diagnosticsCard"));
        return QRectF(f.find(QStringLiteral("diagnosticsActions"))->mapToItem(card, QPointF()), card->size());
    };
    const QRectF fresh = f.stable(actions);

    // Stubs the diagnostics endpoint with two App Server errors and a degraded health answer, then
    // refreshes.
    f.gateway.on(QStringLiteral("GET"), QStringLiteral("v1/local/diagnostics"), 200,
                 test::OverviewModels::diagnosticsBody({{QStringLiteral("app_server.exited"), QStringLiteral("App Server 启动 0.4 秒后退出（退出码 1）。")},
                                                        {QStringLiteral("app_server.validation_failed"), QStringLiteral("Codex CLI 0.9.0 不支持当前协议。")}},
                                                       QStringLiteral("unavailable")));
    f.answer(test::OverviewModels::healthBody(QStringLiteral("unavailable")));
    test::runTask(f.management->refreshDiagnostics());
    ASSERT_TRUE(f.stable([&f] { return f.shown(QStringLiteral("recentError")); }));
    EXPECT_NE(f.stable(actions), fresh);

    // An empty error list and healthy answer must bring both the position and the size back to the
    // baseline.
    f.gateway.on(QStringLiteral("GET"), QStringLiteral("v1/local/diagnostics"), 200, test::OverviewModels::diagnosticsBody({}));
    f.answer(test::OverviewModels::healthBody());
    test::runTask(f.management->refreshDiagnostics());
    ASSERT_FALSE(f.stable([&f] { return f.shown(QStringLiteral("recentError")); }));
    EXPECT_EQ(f.stable(actions), fresh);
}

// A check that finds the same state keeps the rows of every list, so their delegates (and a
// selection in them) stay.
TEST(OverviewView, ACheckWithTheSameStateKeepsTheListRows)
{
    ViewFixture f;
    f.service(R::Enabled, true, QStringLiteral("运行中"));
    const QByteArray degraded = test::OverviewModels::healthBody(QStringLiteral("unavailable"));
    f.answer(degraded);
    f.show();
    auto *page = f.page();
    // A QPointer becomes null if the delegate is destroyed. The final comparison checks that the
    // same delegate survived the second check.
    QPointer<QQuickItem> notice = f.find(QStringLiteral("appServerNotice"));
    ASSERT_TRUE(notice);
    // The fatal tester aborts on any breach of the model contract. The spies catch any insert,
    // removal or reset.
    const QList<QAbstractItemModel *> lists{page->serviceNotices(), page->technicalRows(), page->appServerNotices(),
                                            page->recentErrors(), page->resultNotices()};
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (auto *list : lists) {
        testers.push_back(std::make_unique<QAbstractItemModelTester>(list, QAbstractItemModelTester::FailureReportingMode::Fatal));
        spies.push_back(std::make_unique<QSignalSpy>(list, &QAbstractItemModel::rowsInserted));
        spies.push_back(std::make_unique<QSignalSpy>(list, &QAbstractItemModel::rowsRemoved));
        spies.push_back(std::make_unique<QSignalSpy>(list, &QAbstractItemModel::modelReset));
    }
    ASSERT_GT(page->technicalRows()->count(), 0);

    // The same degraded body again must produce no row change in any of the five lists.
    f.answer(degraded);
    f.settle();
    for (const auto &spy : spies)
        EXPECT_TRUE(spy->isEmpty()) << spy->signal().constData();
    EXPECT_EQ(f.find(QStringLiteral("appServerNotice")), notice.data());
}

TEST(OverviewView, WorkingLifecycleShowsItsPhaseAndOnlyStopStart)
{
    ViewFixture f;
    f.service(R::NotRegistered, true, QStringLiteral("正在启动 Gateway"));
    // A NotRegistered service while the lifecycle is working and the service is wanted. The hero
    // shows the phase as its title, and only the stop-start control is offered.
    f.lifecycle->setWorking(true);
    f.answer({});
    f.show();

    EXPECT_EQ(f.text(QStringLiteral("heroTitle")), QStringLiteral("正在启动 Gateway"));
    EXPECT_EQ(f.text(QStringLiteral("heroSubtitle")), QStringLiteral("正在检查并启动后台服务，成功后会自动更新状态。"));
    EXPECT_TRUE(f.shown(QStringLiteral("serviceProgress")));
    EXPECT_TRUE(f.shown(QStringLiteral("stopStartButton")));
    EXPECT_FALSE(f.shown(QStringLiteral("enableButton")));

    // "停止启动" asks first; "取消" closes the sheet and changes nothing.
    f.click(QStringLiteral("stopStartButton"));
    EXPECT_TRUE(f.page()->isShowingDisableConfirmation());
    // Either property is accepted, since the popup may report opened a little later than visible.
    EXPECT_TRUE(f.find<QObject>(QStringLiteral("disableDialog"))->property("opened").toBool()
                || f.find<QObject>(QStringLiteral("disableDialog"))->property("visible").toBool());
    f.click(QStringLiteral("cancelDisableButton"));
    EXPECT_FALSE(f.page()->isShowingDisableConfirmation());
    EXPECT_FALSE(f.find<QObject>(QStringLiteral("disableDialog"))->property("visible").toBool());

    // "停用服务" closes the sheet at once and runs the switch-off.
    f.lifecycle->setWorking(false);
    f.service(R::Enabled, true, QStringLiteral("运行中"));
    f.settle();
    f.click(QStringLiteral("disableButton"));
    EXPECT_TRUE(f.page()->isShowingDisableConfirmation());
    f.click(QStringLiteral("confirmDisableButton"));
    EXPECT_FALSE(f.page()->isShowingDisableConfirmation());
    // After confirmation the switch-off runs. The test waits for every page action to end.
    EXPECT_TRUE(test::spinUntil([&] { return !f.page()->hasRunningActions(); }));
}

TEST(OverviewView, GettingStartedLoadsTheListsWhenTheGatewayAnswers)
{
    ViewFixture f;
    f.service(R::Enabled, true, QStringLiteral("运行中"));
    // One revoked device and no project, so the getting-started card is expected once the lists
    // load.
    f.lists({test::OverviewModels::deviceJson(QStringLiteral("old"), true)}, {});
    // An empty body gives no health, so the page must send no request to the admin API.
    f.answer({});
    f.show();
    // Nothing answers yet: nothing is asked of the admin API.
    EXPECT_TRUE(f.gateway.requestsTo(QStringLiteral("v1/local/devices")).isEmpty());
    EXPECT_FALSE(f.shown(QStringLiteral("gettingStartedCard")));

    f.answer(test::OverviewModels::healthBody());
    // Both loads run after the Gateway answers. The wait holds until projects and diagnostics have
    // loaded.
    ASSERT_TRUE(test::spinUntil([&] { return f.management->hasLoadedProjects() && f.management->diagnostics().has_value(); }));
    f.settle();
    // Exactly one request per list: the answer triggers loading once.
    EXPECT_EQ(f.gateway.requestsTo(QStringLiteral("v1/local/devices")).size(), 1);
    EXPECT_EQ(f.gateway.requestsTo(QStringLiteral("v1/local/projects")).size(), 1);
    EXPECT_EQ(f.gateway.requestsTo(QStringLiteral("v1/local/diagnostics")).size(), 1);
    EXPECT_TRUE(f.shown(QStringLiteral("gettingStartedCard")));
    // The model lists only devices that are still allowed.
    EXPECT_EQ(f.text(QStringLiteral("heroTitle")), QStringLiteral("先连接你的第一台 iPhone"));
    EXPECT_EQ(f.find<QObject>(QStringLiteral("stepPairing"))->property("done").toBool(), false);
    EXPECT_EQ(f.find<QObject>(QStringLiteral("stepProject"))->property("done").toBool(), false);
    EXPECT_FALSE(f.shown(QStringLiteral("serviceCard")));
    // The getting-started card hides the service card until this toggle is used.
    f.click(QStringLiteral("serviceDetailsToggle"));
    EXPECT_TRUE(f.shown(QStringLiteral("serviceCard")));
    EXPECT_EQ(f.text(QStringLiteral("serviceDetailsToggle")), QStringLiteral("收起后台服务详情"));

    f.click(QStringLiteral("startPairingButton"));
    f.click(QStringLiteral("openProjectsButton"));
    EXPECT_EQ(f.root.navigations, (QStringList{QStringLiteral("pairing"), QStringLiteral("projects")}));

    // A page that is hidden asks nothing more, even when the Gateway comes back.
    f.item->setVisible(false);
    f.answer({});
    f.answer(test::OverviewModels::healthBody());
    f.settle();
    EXPECT_FALSE(f.management->isLoadingDevices());
    EXPECT_EQ(f.gateway.requestsTo(QStringLiteral("v1/local/devices")).size(), 1);
}

// The connection summary's details are shortened in the middle, yet what the user selects and
// copies is the whole detail.
TEST(OverviewView, SummaryDetailsAreSelectableAndCopyWhole)
{
    ViewFixture f;
    // 40 r's and 40 s's make a host long enough to be shortened at width 900.
    const QString host = QStringLiteral("relay-") + QString(40, QLatin1Char('r')) + QLatin1Char('.') + QString(40, QLatin1Char('s'))
        + QStringLiteral(".example.com");
    f.service(R::Enabled, true, QStringLiteral("运行中"));
    f.answer(test::OverviewModels::healthBody(QStringLiteral("ready"), QStringLiteral("0.5.2"),
                                              QJsonObject{{QStringLiteral("configured"), true},
                                                          {QStringLiteral("state"), QStringLiteral("online")},
                                                          {QStringLiteral("baseUrl"), QStringLiteral("https://") + host + QStringLiteral("/v1")}}));
    f.show(900);
    auto *relay = f.find(QStringLiteral("summaryRelay"));
    ASSERT_NE(relay, nullptr);
    auto *detail = ViewFixture::findItem(relay, QStringLiteral("summaryDetail"));
    ASSERT_NE(detail, nullptr);
    const QString shortened = detail->property("text").toString();
    // The shortened text contains U+2026 and is no longer than the host. The expected detail is
    // the host alone, without the scheme or "/v1".
    EXPECT_TRUE(shortened.contains(QChar(0x2026))) << qPrintable(shortened);
    EXPECT_LE(shortened.size(), host.size());

    // Seeds the clipboard so that a copy which does nothing fails the comparison.
    QGuiApplication::clipboard()->setText(QStringLiteral("earlier"));
    f.window()->requestActivate();
    // Clicks into the detail, then selects all and copies with the keyboard. The clipboard must
    // hold the whole host, not the shortened text.
    QTest::mouseClick(f.window(), Qt::LeftButton, {}, detail->mapToScene(QPointF(10, detail->height() / 2)).toPoint());
    QTest::keyClick(f.window(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(f.window(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), host);

    // The local detail copies the same way.
    auto *local = ViewFixture::findItem(f.find(QStringLiteral("summaryLocal")), QStringLiteral("summaryDetail"));
    QTest::mouseClick(f.window(), Qt::LeftButton, {}, local->mapToScene(QPointF(10, local->height() / 2)).toPoint());
    QTest::keyClick(f.window(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(f.window(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("127.0.0.1:") + QString::number(f.gateway.port()));
    f.settle();
    // Once the selection has moved to the local detail, the relay detail shows its shortened text
    // again.
    EXPECT_EQ(detail->property("text").toString(), shortened) << "shortened again once the selection moved on";
}

// The export as the user makes it: the button, then the save dialog answered with a file or
// cancelled (its answer signals, as the platform's dialog gives them; offscreen it shows no
// window); the notice under the buttons tells the outcome.
TEST(OverviewView, ExportIsSavedOwnerOnlyAndSaysWhenItFellBack)
{
    ViewFixture f;
    f.service(R::Enabled, true, QStringLiteral("运行中"));
    f.answer(test::OverviewModels::healthBody());
    f.show();
    QSignalSpy asked(f.page(), &management::OverviewPageModel::saveLocationRequested);
    // Clicks export, waits for the page to ask for a location, then answers through the dialog's
    // signals. A path sets the file and emits accepted; nullopt emits rejected.
    const auto exportAndAnswer = [&](const std::optional<QString> &path) {
        const auto before = asked.size();
        f.click(QStringLiteral("exportButton"));
        ASSERT_TRUE(test::spinUntil([&] { return asked.size() > before; }));
        // Made when the export first asks for a place.
        auto *dialog = f.find<QObject>(QStringLiteral("saveDialog"));
        ASSERT_NE(dialog, nullptr);
        if (path) {
            dialog->setProperty("file", QUrl::fromLocalFile(*path));
            QMetaObject::invokeMethod(dialog, "accepted");
        } else {
            QMetaObject::invokeMethod(dialog, "rejected");
        }
        f.settle();
    };
    // Returns the result notice's title and style only while it is shown, so a hidden notice reads
    // as none.
    const auto shownNotice = [&]() -> std::optional<std::pair<QString, int>> {
        auto *item = f.find<QObject>(QStringLiteral("resultNotice"));
        if (!item || !f.shown(QStringLiteral("resultNotice")))
            return std::nullopt;
        return std::pair{item->property("title").toString(), item->property("style").toInt()};
    };
    const QString file = QDir::homePath() + QStringLiteral("/pylora-diagnostics.txt");

    // The Gateway has no export: the local log, and the one fallback wording says so.
    f.gateway.on(QStringLiteral("GET"), QStringLiteral("v1/local/diagnostics/export"), 503, QByteArray());
    exportAndAnswer(file);
    ASSERT_TRUE(shownNotice());
    EXPECT_EQ(shownNotice()->first, QStringLiteral("已导出脱敏诊断日志。Gateway 未能提供日志，文件只含本机日志。"));
    // Only read and write for the owner: the group and others get nothing.
    EXPECT_EQ(QFile::permissions(file), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    QFile local(file);
    ASSERT_TRUE(local.open(QIODevice::ReadOnly));
    EXPECT_TRUE(local.readAll().startsWith("Pylora diagnostics\n"));

    // The Gateway's own export, saved over the first: the plain notice.
    f.gateway.on(QStringLiteral("GET"), QStringLiteral("v1/local/diagnostics/export"), 200, QByteArray("gateway log\n"));
    exportAndAnswer(file);
    EXPECT_EQ(shownNotice()->first, QStringLiteral("已导出脱敏诊断日志。"));
    QFile saved(file);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray("gateway log\n"));
    EXPECT_EQ(QFile::permissions(file), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);

    // A folder that cannot take the file: an error notice with the system's reason.
    exportAndAnswer(QDir::homePath() + QStringLiteral("/missing/pylora-diagnostics.txt"));
    ASSERT_TRUE(shownNotice());
    EXPECT_TRUE(shownNotice()->first.startsWith(QStringLiteral("导出失败：")));
    EXPECT_EQ(shownNotice()->second, int(pylora::NoticeStyle::Error));

    // A cancelled dialog shows nothing, and the earlier notice is gone.
    exportAndAnswer(std::nullopt);
    EXPECT_FALSE(shownNotice());
}

TEST(OverviewView, RestartFailureKeepsItsTitleBesideTheExportFailure)
{
    ViewFixture f;
    f.service(R::Enabled, true, QStringLiteral("运行中"));
    f.answer(test::OverviewModels::healthBody());
    f.show();
    auto *page = f.page();
    QSignalSpy asked(page, &management::OverviewPageModel::saveLocationRequested);
    // Drives the export through the page model directly. saveExport with an unwritable path sets
    // exportFailed in the results.
    page->exportDiagnostics();
    ASSERT_TRUE(test::spinUntil([&] { return asked.size() == 1; }));
    page->saveExport(QUrl::fromLocalFile(QDir::homePath() + QStringLiteral("/missing/x.txt")));
    ASSERT_TRUE(page->results().exportFailed);

    // Stubs a failing restart. In the ready state the page offers the restart link rather than the
    // button.
    f.gateway.on(QStringLiteral("POST"), QStringLiteral("v1/local/app-server/restart"), 500,
                 QByteArray(R"({"error":{"message":"App Server 无法启动","code":"failed"}})"));
    f.click(QStringLiteral("restartAppServerLink"));
    ASSERT_TRUE(test::spinUntil([&] { return !page->hasRunningActions(); }));
    f.settle();
    ASSERT_TRUE(page->results().restartError.has_value());
    // A restart result must not clear the earlier export failure. Both notices show: restart
    // first, export second.
    EXPECT_TRUE(page->results().exportFailed); // not wiped by the restart
    const auto notices = management::diagnosticsResultNotices(page->results());
    ASSERT_EQ(notices.size(), 2);
    EXPECT_EQ(notices[0].title, QStringLiteral("App Server 重启失败"));
    EXPECT_TRUE(notices[1].title.startsWith(QStringLiteral("导出失败：")));
    EXPECT_TRUE(f.shown(QStringLiteral("resultNotice")));
}

#include "OverviewViewTest.moc"

// The switch-off sheet opened in the same turn as the window shrinks sits centred in the new
// window, with no binding loop on its position (the harness fails on the warning).
TEST(OverviewView, TheSwitchOffSheetOpensCentredInAResizedWindow)
{
    ViewFixture f;
    f.service(R::Enabled, true, QStringLiteral("已就绪"));
    f.answer({});
    // Shows the page tall, then shrinks the window and the item in the same turn before opening
    // the sheet.
    f.show(908, 1500);
    f.window()->resize(908, 780);
    f.item->setSize(QSizeF(908, 780));
    f.click(QStringLiteral("disableButton"));
    auto *dialog = f.item->findChild<QObject *>(QStringLiteral("disableDialog"));
    ASSERT_TRUE(dialog && dialog->property("visible").toBool());
    // Centred within 1 point of the new 908 by 780 size, not of the earlier 1500 height.
    EXPECT_NEAR(dialog->property("x").toDouble(), (908 - dialog->property("width").toDouble()) / 2, 1);
    EXPECT_NEAR(dialog->property("y").toDouble(), (780 - dialog->property("height").toDouble()) / 2, 1);
    f.click(QStringLiteral("cancelDisableButton"));
}
