// The Codex page loads offscreen with fixture models, shows what its view model says on each
// tab at both sides of the breakpoint, and prints no QML warning.
#include "CoroTest.h"
#include "FakeGateway.h"
#include "ViewHarness.h"
#include "codex/CodexGatewayUpgrade.h"
#include "common/Preferences.h"
#include "gateway_client/GatewayStatusModel.h"
#include "lifecycle/GatewayLifecycleModel.h"
#include "management/GatewayCodexModel.h"
#include "platform/NetworkPathMonitor.h"

#include <QDir>

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Pylora_CodexPlugin)

using namespace std::chrono_literals;
using namespace pylora;
using pylora::test::FakeGateway;
using pylora::test::runTask;
using pylora::test::spinUntil;

namespace {

struct ViewFixture {
    FakeGateway server;
    gateway::GatewayStatusModel status{server.port()};
    management::GatewayCodexModel codex{server.port(), [] {
                                            management::GatewayCodexModelSetup setup;
                                            setup.clientOptions.readCredential = [] { return QString(64, QLatin1Char('t')); };
                                            return setup;
                                        }()};
    codex::CodexGatewayUpgrade upgrade{codex::CodexGatewayUpgrade::Steps{}};
    test::ViewHarness harness;
    QQuickItem *page = nullptr;

    explicit ViewFixture(const QByteArray &version = "0.5.2")
    {
        server.on("GET", "v1/health", 200,
                  QStringLiteral(R"({"status": "ok", "protocolVersion": 1, "serverVersion": "%1", "appServer": "ready",
                      "codexVersion": "0.1", "compatibility": "ok"})")
                      .arg(QString::fromLatin1(version))
                      .toUtf8());
        server.on("GET", "v1/local/codex/capabilities", 200, R"({"approvalPolicy": "on-request", "sandbox": "workspace-write"})");
    }

    // A fresh window of that width with the page in it.
    void show(int width)
    {
        harness.close();
        page = harness.show(QUrl(QStringLiteral("qrc:/Pylora/Codex/CodexView.qml")),
                            {{"codexModel", QVariant::fromValue<QObject *>(&codex)},
                             {"statusModel", QVariant::fromValue<QObject *>(&status)},
                             {"upgradeModel", QVariant::fromValue<QObject *>(&upgrade)}},
                            QSize(width, 900));
        ASSERT_NE(page, nullptr);
    }
    QQuickWindow *window() { return harness.window(); }
    template <typename T = QQuickItem>
    T *find(const QString &name) const
    {
        return page ? page->findChild<T *>(name) : nullptr;
    }
    QObject *pageModel() const { return page->findChild<QObject *>(QString(), Qt::FindDirectChildrenOnly); }
};

} // namespace

namespace {

// A capabilities reply of `members` members, each with a text value of `valueLength` characters.
QByteArray capabilitiesReply(int members, int valueLength)
{
    QJsonObject object;
    for (int i = 0; i < members; ++i)
        object.insert(QStringLiteral("feature%1").arg(i, 3, 10, QLatin1Char('0')), QString(valueLength, QLatin1Char('v')));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Clicks the capabilities card's copy button where the user would.
void clickCopy(ViewFixture &f)
{
    auto *copy = f.find("copyJson");
    ASSERT_NE(copy, nullptr);
    ASSERT_TRUE(copy->isVisible());
    QTest::mouseClick(f.window(), Qt::LeftButton, {}, copy->mapToScene(QPointF(copy->width() / 2, copy->height() / 2)).toPoint());
}

} // namespace

TEST(CodexView, FirstVisitReadsTheCapabilitiesAndCopiesTheWholeReply)
{
    ViewFixture f;
    // More lines than the preview shows.
    f.server.on("GET", "v1/local/codex/capabilities", 200, capabilitiesReply(200, 8));
    f.show(1000);
    ASSERT_TRUE(spinUntil([&] { return !f.codex.panes().capabilities.isEmpty(); }, 5s));
    auto *preview = f.find<QQuickItem>("jsonPreviewText");
    ASSERT_NE(preview, nullptr);
    ASSERT_TRUE(spinUntil([&] { return !preview->property("text").toString().isEmpty(); }));
    const QString shown = preview->property("text").toString();
    EXPECT_TRUE(shown.contains("feature000"));
    EXPECT_FALSE(shown.contains("feature199")) << "the preview stops at its line limit";
    EXPECT_TRUE(f.find("jsonTruncated")->isVisible());
    // The preview's bars show only in the direction its content overflows: these lines are short.
    auto *box = f.find("jsonPreview");
    ASSERT_TRUE(spinUntil([&] { return box->property("contentHeight").toReal() > 0; }));
    EXPECT_FALSE(f.find("jsonHorizontalBar")->isVisible());
    EXPECT_EQ(f.find("jsonVerticalBar")->isVisible(), box->property("contentHeight").toReal() > box->height());
    EXPECT_TRUE(f.find("onDemandNotice")->isVisible());
    EXPECT_FALSE(f.find("versionFooter")->isVisible());
    EXPECT_FALSE(f.find("upgradeCard")->isVisible());
    // Wide: the two cards of a tab stand side by side.
    EXPECT_EQ(f.find("capabilitiesCard")->y(), f.find("catalogCard")->y());

    QGuiApplication::clipboard()->setText("earlier");
    clickCopy(f);
    const QString whole = f.codex.panes().capabilities;
    EXPECT_EQ(QGuiApplication::clipboard()->text(), whole);
    EXPECT_TRUE(whole.contains("feature199"));
}

// A reply within the preview's line limit but past its character limit is copied whole too.
TEST(CodexViewSupport, CopyPutsTheWholeReplyOnTheClipboard)
{
    ViewFixture f;
    f.server.on("GET", "v1/local/codex/capabilities", 200, capabilitiesReply(12, 1000));
    f.show(1000);
    ASSERT_TRUE(spinUntil([&] { return !f.codex.panes().capabilities.isEmpty(); }, 5s));
    ASSERT_TRUE(spinUntil([&] { return !f.find<QQuickItem>("jsonPreviewText")->property("text").toString().isEmpty(); }));
    const QString whole = f.codex.panes().capabilities;
    const QString shown = f.find<QQuickItem>("jsonPreviewText")->property("text").toString();
    ASSERT_LT(whole.count(QLatin1Char('\n')), 120);
    ASSERT_LT(shown.size(), whole.size()) << "the preview stops at its character limit";
    EXPECT_TRUE(f.find("jsonTruncated")->isVisible());

    QGuiApplication::clipboard()->setText("earlier");
    clickCopy(f);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), whole);
}

// Each state of the Gateway shows its one row of the gate: checking while the first health read
// runs, the upgrade card for an older Gateway, the unavailable card once it stops answering.
TEST(CodexView, TheVersionGateShowsOneRowForEachState)
{
    ViewFixture f("0.5.1");
    f.server.on("GET", "v1/health",
                FakeGateway::Reply{200, R"({"status": "ok", "protocolVersion": 1, "serverVersion": "0.5.1", "appServer": "ready",
                      "codexVersion": "0.1", "compatibility": "ok"})", 800ms, {}});
    f.show(1000);
    const auto shownRows = [&] {
        QStringList rows;
        for (const char *name : {"checkingRow", "upgradeCard", "unavailableCard"})
            if (f.find(QLatin1String(name))->isVisible())
                rows.append(QLatin1String(name));
        return rows;
    };
    EXPECT_EQ(shownRows(), QStringList{"checkingRow"});
    ASSERT_TRUE(spinUntil([&] { return shownRows() == QStringList{"upgradeCard"}; }, 5s)) << shownRows().join(',').toStdString();
    // Without a registered login service the button is off, and the card says why.
    EXPECT_FALSE(f.find("upgradeButton")->isEnabled());
    EXPECT_TRUE(f.find("upgradeBlockedReason")->isVisible());

    f.server.on("GET", "v1/health", 500, "{}");
    runTask(f.status.refresh(3s));
    ASSERT_FALSE(f.status.health());
    EXPECT_EQ(shownRows(), QStringList{"unavailableCard"});
}

// The write form: each field has a label over it, and a refused value being typed never stands
// beside the green outcome of the write before it.
TEST(CodexView, TheWriteOutcomeGivesWayToARefusedValue)
{
    ViewFixture f;
    f.server.on("PUT", "v1/local/codex/config/value", 200, "{}");
    f.server.on("GET", "v1/local/codex/config", 200, R"({"model": "o4"})");
    f.show(1000);
    auto *model = f.page->property("pageModel").value<QObject *>();
    ASSERT_NE(model, nullptr);
    QMetaObject::invokeMethod(f.find("codexTabs"), "selected", Q_ARG(QVariant, 1));
    f.harness.settle();
    EXPECT_TRUE(f.find("configKeyLabel")->isVisible());
    EXPECT_TRUE(f.find("configValueLabel")->isVisible());
    ASSERT_TRUE(spinUntil([&] { return f.status.health().has_value(); }, 5s));
    model->setProperty("configKey", QStringLiteral("model"));
    auto *write = f.find("writeConfiguration");
    ASSERT_TRUE(spinUntil([&] { return write->isEnabled(); }, 5s));
    QMetaObject::invokeMethod(write, "clicked");
    auto *status = f.find("writeStatus");
    ASSERT_TRUE(spinUntil([&] { return status->isVisible(); }, 5s));

    model->setProperty("configValue", QStringLiteral("{model: 1}"));
    f.harness.settle();
    EXPECT_TRUE(f.find("configValidation")->isVisible());
    EXPECT_FALSE(status->isVisible());
    model->setProperty("configValue", QStringLiteral("1"));
    f.harness.settle();
    EXPECT_TRUE(status->isVisible()) << "the outcome returns with an acceptable value";
}

TEST(CodexView, NarrowPageStacksTheCardsAndEveryTabLoads)
{
    ViewFixture f("0.5.1");
    f.show(700);
    ASSERT_TRUE(spinUntil([&] { return f.find("upgradeCard") && f.find("upgradeCard")->isVisible(); }, 5s));
    EXPECT_TRUE(f.find("versionFooter")->isVisible());
    EXPECT_FALSE(f.find("onDemandNotice")->isVisible());
    EXPECT_GT(f.find("catalogCard")->y(), f.find("capabilitiesCard")->y());
    EXPECT_FALSE(f.find("readCapabilities")->isEnabled());
    for (int group : {1, 2, 3}) {
        f.find("codexTabs")->setProperty("selection", group);
        QMetaObject::invokeMethod(f.find("codexTabs"), "selected", Q_ARG(QVariant, group));
        f.harness.settle();
    }
    EXPECT_TRUE(f.find("migrationGroup")->isVisible());
    EXPECT_EQ(f.find("jsonWaitingText")->property("text").toString(), QStringLiteral("等待 Gateway 升级完成后读取。"));
}

namespace {

// The shell's part, as far as the Codex page sees it: a loader that builds the selected
// section's page and drops it when another section is selected.
const QByteArray shellDocument = R"(
import QtQuick
import Pylora.Codex

Item {
    id: shell
    property string section: "codex"
    property QtObject codexModel
    property QtObject statusModel
    property QtObject lifecycleModel
    property QtObject upgradeModel

    Loader {
        anchors.fill: parent
        sourceComponent: shell.section === "codex" ? codexPage : otherPage
    }
    Component {
        id: codexPage
        CodexView {
            codexModel: shell.codexModel
            statusModel: shell.statusModel
            lifecycleModel: shell.lifecycleModel
            upgradeModel: shell.upgradeModel
        }
    }
    Component {
        id: otherPage
        Item { objectName: "page_overview" }
    }
}
)";

// A lifecycle model that manages nothing; its state is set through its test hooks.
struct IdleLifecycle {
    QString folder = QDir::homePath() + QStringLiteral("/codex-support");
    Preferences preferences{QDir::homePath() + QStringLiteral("/codex-defaults.json")};
    std::unique_ptr<lifecycle::GatewayLifecycleModel> model;

    IdleLifecycle()
    {
        QDir().mkpath(folder);
        lifecycle::ManagedGatewayConfigurationStore store(folder, false);
        lifecycle::GatewayLifecycleModel::Setup setup{store, &preferences, QString(), lifecycle::GatewayStartupPolicy{},
                                                      [] { return false; }, [] { return false; }};
        setup.makePathMonitor = [] { return nullptr; };
        model = std::make_unique<lifecycle::GatewayLifecycleModel>(std::move(setup));
    }
};

} // namespace

// The running upgrade is the app's, its message the page's: selecting another section and
// coming back shows the page without the message of an earlier visit.
TEST(CodexView, APageVisitedAgainStartsWithoutTheUpgradeMessage)
{
    ViewFixture f("0.5.1");
    IdleLifecycle lifecycle;
    lifecycle.model->setState(platform::GatewayServiceStatus::Enabled);
    codex::CodexGatewayUpgrade::Steps steps;
    steps.restart = []() -> QCoro::Task<bool> { co_return false; };
    steps.refusal = [] { return codex::CodexGatewayUpgrade::Refusal{}; };
    codex::CodexGatewayUpgrade upgrade(steps);

    QQuickItem *shell = f.harness.showData(shellDocument,
                                           {{"codexModel", QVariant::fromValue<QObject *>(&f.codex)},
                                            {"statusModel", QVariant::fromValue<QObject *>(&f.status)},
                                            {"lifecycleModel", QVariant::fromValue<QObject *>(lifecycle.model.get())},
                                            {"upgradeModel", QVariant::fromValue<QObject *>(&upgrade)}},
                                           QSize(1000, 900));
    ASSERT_NE(shell, nullptr);
    const auto find = [&](const char *name) { return shell->findChild<QQuickItem *>(QLatin1String(name)); };
    const auto shown = [&](const char *name) {
        auto *item = find(name);
        return item && item->isVisible();
    };

    ASSERT_TRUE(spinUntil([&] { return shown("upgradeButton") && find("upgradeButton")->isEnabled(); }, 5s));
    QMetaObject::invokeMethod(find("upgradeButton"), "clicked");
    ASSERT_TRUE(spinUntil([&] { return shown("upgradeErrorNotice"); }));
    EXPECT_EQ(find("upgradeErrorNotice")->property("message").toString(), QStringLiteral("Gateway 不会自动启动。"));

    shell->setProperty("section", QStringLiteral("overview"));
    ASSERT_TRUE(spinUntil([&] { return find("page_overview") != nullptr && find("page_codex") == nullptr; }));
    shell->setProperty("section", QStringLiteral("codex"));
    ASSERT_TRUE(spinUntil([&] { return shown("upgradeCard"); }, 5s));
    f.harness.settle();
    EXPECT_FALSE(shown("upgradeErrorNotice"));
    EXPECT_TRUE(find("upgradeButton")->isEnabled()) << "a new upgrade can start";
    // The upgrade and lifecycle go before the fixture: the views go first.
    f.harness.clearViews();
}
