// The pairing and devices pages load offscreen over a management model on a fake Gateway,
// show what their view-models say, and print no QML warning.
#include "PageFixture.h"
#include "ViewHarness.h"
#include "pairing/qml/DevicesPageModel.h"
#include "pairing/qml/PairingPageModel.h"

#include <QAbstractItemModelTester>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Pylora_PairingPlugin)

using namespace pylora;
using namespace pylora::pairing;
using namespace pylora::pairing::test;

namespace {

struct ViewFixture : ModelFixture {
    pylora::test::ViewHarness harness;
    QQuickItem *view = nullptr;

    // `projects`: the Gateway's project list from the first read on.
    explicit ViewFixture(const char *component, const QJsonArray &projects = {})
    {
        server.on("GET", "v1/local/projects", 200, listBody("projects", projects));
        const QVariantMap root{{QStringLiteral("managementModel"), QVariant::fromValue(model.get())}};
        view = harness.show(QUrl(QStringLiteral("qrc:/Pylora/Pairing/%1.qml").arg(QLatin1String(component))),
                            {{QStringLiteral("root"), root}}, QSize(1000, 900));
    }
    ~ViewFixture()
    {
        harness.close();
        EXPECT_TRUE(pylora::test::drainEvents());
    }
    QQuickWindow *window() { return harness.window(); }
    // The view's page model, on a machine whose one interface, eth0, has `address`.
    PairingPageModel *pageOn(const QString &address, const QString &defaultRoute = {}) const
    {
        auto *page = view->property("page").value<PairingPageModel *>();
        if (page) {
            PairingPageModel::Environment environment;
            environment.interfaces = [address, defaultRoute] {
                return platform::InterfaceSnapshot{{{QStringLiteral("eth0"), address}}, defaultRoute};
            };
            page->setEnvironment(environment);
        }
        return page;
    }

    // Through the item tree too: a Repeater's rows are items of its parent, not its children.
    QQuickItem *find(const QString &name) const { return find(view, name); }
    static QQuickItem *find(QQuickItem *item, const QString &name)
    {
        if (auto *found = item->findChild<QQuickItem *>(name))
            return found;
        for (QQuickItem *child : item->childItems()) {
            if (child->objectName() == name)
                return child;
            if (auto *found = find(child, name))
                return found;
        }
        return nullptr;
    }
    bool shown(const QString &name) const
    {
        auto *item = find(name);
        return item && item->isVisible();
    }
    // Opens the custom-address group with a click on its title, unless the page opened it
    // itself (it does when it finds no address, as on a machine with none).
    bool openCustomAddress()
    {
        if (!shown(QStringLiteral("customAddressField")))
            QMetaObject::invokeMethod(find(QStringLiteral("customAddressToggle")), "clicked");
        return spinUntil([&] { return shown(QStringLiteral("customAddressField")); });
    }
};

} // namespace

TEST(PairingViews, TheSetupThenTheCodeDrawnFromItsKey)
{
    ViewFixture f("PairingView");
    ASSERT_TRUE(f.view);
    f.server.on("POST", "v1/local/pairings", 200, codeBody(QStringLiteral("p1")));
    f.server.on("GET", "v1/local/pairings/p1", 200, statusBody(QStringLiteral("p1"), QStringLiteral("pending")));
    auto *page = f.pageOn(QStringLiteral("10.0.0.5"));
    ASSERT_TRUE(page);
    page->setPort(8787);
    page->detectAgain();
    ASSERT_TRUE(spinUntil([&] { return f.model->hasLoadedProjects(); }));
    EXPECT_TRUE(f.shown(QStringLiteral("grantSection")));
    EXPECT_TRUE(f.shown(QStringLiteral("localSection")));
    EXPECT_FALSE(f.shown(QStringLiteral("relaySection")));
    EXPECT_FALSE(f.find(QStringLiteral("generateLocal"))->isEnabled());

    page->setFullAccess(true);
    ASSERT_TRUE(spinUntil([&] { return f.find(QStringLiteral("generateLocal"))->isEnabled(); }));
    QMetaObject::invokeMethod(f.find(QStringLiteral("generateLocal")), "clicked");
    ASSERT_TRUE(spinUntil([&] { return f.shown(QStringLiteral("qrImage")); }));
    auto *image = f.find(QStringLiteral("qrImage"));
    const QString source = image->property("source").toUrl().toString();
    EXPECT_TRUE(source.startsWith(QStringLiteral("image://pairingqr/"))) << source.toStdString();
    EXPECT_FALSE(source.contains(QStringLiteral("s3cr3t")));
    EXPECT_FALSE(image->property("smooth").toBool());
    ASSERT_TRUE(spinUntil([&] { return image->property("status").toInt() == 1; })) << "the engine's provider serves the key"; // Image.Ready
    // Drawn at whole pixels per module: a whole multiple of the one-pixel-per-module image.
    const QSize drawn(qRound(image->width()), qRound(image->height()));
    const QSize drawnFrom(qRound(image->implicitWidth()), qRound(image->implicitHeight()));
    ASSERT_GT(drawnFrom.width(), 0);
    EXPECT_EQ(drawn.width() % drawnFrom.width(), 0) << drawn.width() << " / " << drawnFrom.width();
    EXPECT_GE(drawn.width() / drawnFrom.width(), 2);
    EXPECT_LE(drawn.width(), 220);
    EXPECT_EQ(drawn.height(), drawn.width());
    EXPECT_TRUE(f.shown(QStringLiteral("scanSteps")));
    EXPECT_TRUE(f.shown(QStringLiteral("screenshotWarning")));
    EXPECT_FALSE(f.shown(QStringLiteral("grantSection")));
    EXPECT_TRUE(f.shown(QStringLiteral("leaveNotice")));
}

// A disabled generate button says why beside it: the project choice first, then a refused
// address once the custom-address group that holds its message is closed.
TEST(PairingViews, ADisabledGenerateSaysWhyBesideIt)
{
    ViewFixture f("PairingView");
    ASSERT_TRUE(f.view);
    auto *page = f.pageOn(QStringLiteral("10.0.0.5"));
    ASSERT_TRUE(page);
    page->setPort(8787);
    QMetaObject::invokeMethod(f.find(QStringLiteral("detectAgain")), "clicked");
    ASSERT_TRUE(spinUntil([&] { return f.model->hasLoadedProjects(); }));
    EXPECT_FALSE(f.find(QStringLiteral("generateLocal"))->isEnabled());
    auto *reason = f.find(QStringLiteral("generateLocalReason"));
    ASSERT_TRUE(reason);
    EXPECT_TRUE(reason->isVisible());
    EXPECT_EQ(reason->property("text").toString(), QStringLiteral("请先选择至少一个项目，或将授权范围改为“全部授权”。"));

    page->setFullAccess(true);
    ASSERT_TRUE(spinUntil([&] { return f.find(QStringLiteral("generateLocal"))->isEnabled(); }));
    EXPECT_FALSE(reason->isVisible());
    ASSERT_TRUE(f.openCustomAddress());
    auto *field = f.find(QStringLiteral("customAddressField"));
    field->setProperty("text", QStringLiteral("ws://10.0.0.5:8787/v1"));
    QMetaObject::invokeMethod(field, "textEdited");
    ASSERT_TRUE(spinUntil([&] { return f.shown(QStringLiteral("endpointError")); }));
    EXPECT_FALSE(reason->isVisible()) << "the open group shows the message under its field";
    EXPECT_TRUE(field->property("invalid").toBool()) << "the kit's field marks its border";
    QMetaObject::invokeMethod(f.find(QStringLiteral("customAddressToggle")), "clicked");
    ASSERT_TRUE(spinUntil([&] { return reason->isVisible(); }));
    EXPECT_EQ(reason->property("text").toString(), QStringLiteral("请使用 ws:// 或 wss://，并将路径设为 /v1/session。"));
    EXPECT_FALSE(f.find(QStringLiteral("generateLocal"))->isEnabled());
}

// Campus and office networks give their machines public addresses. On such a machine the page
// picks the address it finds, cautions under the field and under the menu entry that ws://
// carries the pairing credential in clear, and generates all the same.
TEST(PairingViews, OnAPublicAddressThePagePicksItCautionsAndGenerates)
{
    const QString caution = QStringLiteral("这是公网地址，ws:// 会以明文传送配对凭据；请确认所在网络可信，经公网连接时建议使用 wss://。");
    ViewFixture f("PairingView");
    ASSERT_TRUE(f.view);
    f.server.on("POST", "v1/local/pairings", 200, codeBody(QStringLiteral("p1")));
    f.server.on("GET", "v1/local/pairings/p1", 200, statusBody(QStringLiteral("p1"), QStringLiteral("pending")));
    auto *page = f.pageOn(QStringLiteral("192.0.2.2"), QStringLiteral("eth0"));
    ASSERT_TRUE(page);
    // A first visit, with nothing saved; then the Gateway's port comes, and the page detects.
    page->setEndpoint(QString());
    page->setPort(8787);
    ASSERT_TRUE(spinUntil([&] { return page->appearanceWork()->runs() >= 2 && !page->appearanceWork()->running() && f.model->hasLoadedProjects(); }));
    ASSERT_TRUE(f.harness.settle());
    EXPECT_EQ(f.find(QStringLiteral("endpointHost"))->property("text").toString(), QStringLiteral("192.0.2.2"))
        << "picked: " << page->endpoint().toStdString();
    EXPECT_EQ(f.find(QStringLiteral("endpointCaption"))->property("text").toString(), QStringLiteral("eth0 · 当前检测到的网络地址"));

    page->setFullAccess(true);
    auto *generate = f.find(QStringLiteral("generateLocal"));
    ASSERT_TRUE(spinUntil([&] { return generate->isEnabled(); })) << page->endpointError().toStdString();
    EXPECT_FALSE(f.shown(QStringLiteral("generateLocalReason")));

    // Under the field: a caution, not an error.
    ASSERT_TRUE(f.openCustomAddress());
    EXPECT_EQ(f.find(QStringLiteral("customAddressField"))->property("text").toString(), QStringLiteral("ws://192.0.2.2:8787/v1/session"));
    EXPECT_FALSE(f.find(QStringLiteral("customAddressField"))->property("invalid").toBool());
    EXPECT_FALSE(f.shown(QStringLiteral("endpointError")));
    ASSERT_TRUE(f.find(QStringLiteral("endpointCaution")));
    EXPECT_TRUE(f.shown(QStringLiteral("endpointCaution")));
    EXPECT_EQ(f.find(QStringLiteral("endpointCaution"))->property("text").toString(), caution);
    EXPECT_TRUE(generate->isEnabled());

    // Under the menu entry, whole and inside the window.
    QMetaObject::invokeMethod(f.find(QStringLiteral("addressMenuButton")), "clicked");
    QQuickItem *entry = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        entry = ViewFixture::find(f.window()->contentItem(), QStringLiteral("addressMenuItem_eth0|192.0.2.2"));
        return entry && entry->isVisible();
    }));
    ASSERT_TRUE(f.harness.settle());
    EXPECT_EQ(entry->property("text").toString(), QStringLiteral("192.0.2.2（eth0）"));
    auto *note = ViewFixture::find(entry, QStringLiteral("menuItemDetail"));
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->property("text").toString(), caution);
    const QRectF noteRect = note->mapRectToScene(QRectF(0, 0, note->width(), note->height()));
    EXPECT_LE(noteRect.right(), f.window()->width());
    EXPECT_FALSE(note->property("truncated").toBool());
    QTest::keyClick(f.window(), Qt::Key_Escape);
    ASSERT_TRUE(spinUntil([&] { return !entry->isVisible(); }));

    QMetaObject::invokeMethod(generate, "clicked");
    ASSERT_TRUE(spinUntil([&] { return !f.server.requestsTo(QStringLiteral("v1/local/pairings")).isEmpty(); }));
    const QJsonObject sent = QJsonDocument::fromJson(f.server.requestsTo(QStringLiteral("v1/local/pairings")).first().body).object();
    EXPECT_EQ(sent.value("endpoint").toString(), QStringLiteral("ws://192.0.2.2:8787/v1/session"));
    ASSERT_TRUE(spinUntil([&] { return f.shown(QStringLiteral("qrImage")); }));
}

TEST(PairingViews, DevicesListRowsAndPlaceholders)
{
    ViewFixture f("DevicesView");
    ASSERT_TRUE(f.view);
    f.server.on("GET", "v1/local/devices", 200, listBody("devices", {deviceJson("a"), deviceJson("b")}));
    auto *page = f.view->property("page").value<DevicesPageModel *>();
    ASSERT_TRUE(page);
    ASSERT_TRUE(spinUntil([&] { return page->rows()->rowCount() == 2; })) << f.server.requests().size() << " " << f.model->devicesErrorMessage().toStdString();
    ASSERT_TRUE(spinUntil([&] { return f.find(QStringLiteral("deviceRow_b")) != nullptr; }));
    EXPECT_FALSE(f.shown(QStringLiteral("loadingPlaceholder")));
    EXPECT_FALSE(f.shown(QStringLiteral("emptyPlaceholder")));
    EXPECT_FALSE(f.shown(QStringLiteral("listError")));
}

// One grant editor serves every device: a save for one device that ends after the sheet was
// closed and opened for another neither closes that sheet nor shows its failure there. The
// sheet closes with "取消" or Escape while its save runs.
TEST(PairingViews, TheGrantEditorAnswersOnlyForTheDeviceItWasOpenedFor)
{
    ViewFixture f("DevicesView");
    ASSERT_TRUE(f.view);
    f.server.on("GET", "v1/local/devices", 200, listBody("devices", {deviceJson("a"), deviceJson("b")}));
    ASSERT_TRUE(spinUntil([&] { return f.find(QStringLiteral("deviceRow_b")) != nullptr; }));
    auto *sheet = f.view->findChild<QObject *>(QStringLiteral("grantEditor"));
    ASSERT_TRUE(sheet);
    const auto openFor = [&](const QString &id) {
        // The row menu's "修改授权范围…".
        QMetaObject::invokeMethod(f.find(QStringLiteral("deviceRow_") + id), "editGrant", Q_ARG(QString, id));
        return spinUntil([&] { return sheet->property("opened").toBool() && sheet->property("activeFocus").toBool(); });
    };
    const auto deviceName = [&] { return f.find(QStringLiteral("editorDeviceName"))->property("text").toString(); };

    for (const bool succeeds : {false, true}) {
        SCOPED_TRACE(succeeds ? "the save succeeds" : "the save fails");
        const QByteArray reply = succeeds ? jsonBytes({{"deviceGrant", QJsonObject{{"version", 2}, {"scope", "fullAccess"}, {"revision", 2}}}})
                                          : jsonBytes({{"error", QJsonObject{{"message", "保存失败"}, {"code", "x"}}}});
        f.server.on("PUT", "v1/local/devices/a/grant", FakeGateway::Reply{succeeds ? 200 : 500, reply, 1500ms, {}});
        ASSERT_TRUE(openFor(QStringLiteral("a")));
        EXPECT_EQ(deviceName(), QStringLiteral("a 的 iPhone"));
        ASSERT_TRUE(spinUntil([&] { return f.find(QStringLiteral("editorSave"))->isEnabled(); }));
        QMetaObject::invokeMethod(f.find(QStringLiteral("editorSave")), "clicked");
        ASSERT_EQ(f.model->savingDeviceGrantId(), QStringLiteral("a"));

        auto *cancel = f.find(QStringLiteral("editorCancel"));
        EXPECT_TRUE(cancel->isEnabled());
        if (succeeds)
            QTest::keyClick(f.window(), Qt::Key_Escape);
        else
            QMetaObject::invokeMethod(cancel, "clicked");
        ASSERT_TRUE(spinUntil([&] { return !sheet->property("visible").toBool(); }));
        ASSERT_EQ(f.model->savingDeviceGrantId(), QStringLiteral("a")) << "the sheet closed while its save runs on";

        ASSERT_TRUE(openFor(QStringLiteral("b")));
        EXPECT_EQ(deviceName(), QStringLiteral("b 的 iPhone"));
        ASSERT_EQ(f.model->savingDeviceGrantId(), QStringLiteral("a"));
        ASSERT_TRUE(spinUntil([&] { return f.model->savingDeviceGrantId().isEmpty(); }));
        f.harness.settle();
        EXPECT_TRUE(sheet->property("opened").toBool()) << "a's save does not close b's sheet";
        EXPECT_FALSE(f.shown(QStringLiteral("editorSaveFailure"))) << "a's failure is not b's";
        EXPECT_EQ(f.model->deviceOperationFailure().has_value(), !succeeds) << "the page's banner still tells";
        QMetaObject::invokeMethod(cancel, "clicked");
        ASSERT_TRUE(spinUntil([&] { return !sheet->property("visible").toBool(); }));
    }
}

// The revoke confirmation acts on the device it was opened for: a devices read that lands
// while it is open, here with an empty list, does not change what the confirmation revokes.
TEST(PairingViews, TheRevokeConfirmationRevokesTheDeviceItShowedAfterARefresh)
{
    ViewFixture f("DevicesView");
    ASSERT_TRUE(f.view);
    f.server.on("GET", "v1/local/devices", 200, listBody("devices", {deviceJson("a"), deviceJson("b")}));
    ASSERT_TRUE(spinUntil([&] { return f.find(QStringLiteral("deviceRow_a")) != nullptr && !f.model->isLoadingDevices(); }));
    auto *dialog = f.view->findChild<QObject *>(QStringLiteral("revokeDialog"));
    ASSERT_TRUE(dialog);

    // A read is in flight when the confirmation opens, and lands while it is open.
    f.server.on("GET", "v1/local/devices", FakeGateway::Reply{200, listBody("devices", {}), 300ms, {}});
    QMetaObject::invokeMethod(f.find(QStringLiteral("refreshButton")), "clicked");
    ASSERT_TRUE(f.model->isLoadingDevices());
    // The row menu's "撤销访问".
    QMetaObject::invokeMethod(f.find(QStringLiteral("deviceRow_a")), "revoke", Q_ARG(QString, QStringLiteral("a")));
    ASSERT_TRUE(spinUntil([&] { return dialog->property("opened").toBool(); }));
    ASSERT_TRUE(spinUntil([&] { return f.model->devices().isEmpty() && !f.model->isLoadingDevices(); }));
    f.harness.settle();
    ASSERT_TRUE(dialog->property("opened").toBool());

    f.server.on("DELETE", "v1/local/devices/a", 200, jsonBytes({}));
    QMetaObject::invokeMethod(f.find(QStringLiteral("confirmRevoke")), "clicked");
    EXPECT_TRUE(spinUntil([&] { return f.count("DELETE", "v1/local/devices/a") == 1 && f.model->revokingDeviceId().isEmpty(); }));
    EXPECT_EQ(f.count("DELETE", "v1/local/devices/b"), 0);
    EXPECT_FALSE(f.model->deviceOperationFailure().has_value());
    EXPECT_FALSE(dialog->property("visible").toBool());
}

// A refresh that changes one row leaves the others' delegates alone: the row that has the
// keyboard focus keeps its item and the focus, while the changed row shows its new name.
TEST(PairingViews, TheDevicesListKeepsTheFocusedRowAcrossARefresh)
{
    ViewFixture f("DevicesView");
    ASSERT_TRUE(f.view);
    f.server.on("GET", "v1/local/devices", 200, listBody("devices", {deviceJson("a"), deviceJson("b")}));
    ASSERT_TRUE(spinUntil([&] { return f.find(QStringLiteral("deviceRow_b")) != nullptr; }));
    QQuickItem *rowA = f.find(QStringLiteral("deviceRow_a"));
    QQuickItem *menuA = ViewFixture::find(rowA, QStringLiteral("deviceMenuButton"));
    ASSERT_TRUE(menuA);
    menuA->forceActiveFocus(Qt::TabFocusReason);
    ASSERT_TRUE(spinUntil([&] { return menuA->hasActiveFocus(); }));
    const QPointer<QQuickItem> focusedRow = rowA;
    const QPointer<QQuickItem> focusedMenu = menuA;

    QJsonObject renamed = deviceJson("b");
    renamed.insert(QStringLiteral("name"), QStringLiteral("新名字"));
    f.server.on("GET", "v1/local/devices", 200, listBody("devices", {deviceJson("a"), renamed}));
    const auto reads = f.count("GET", "v1/local/devices");
    QTest::keyClick(f.window(), Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(spinUntil([&] { return f.count("GET", "v1/local/devices") > reads && !f.model->isLoadingDevices(); }));
    ASSERT_TRUE(spinUntil([&] {
        auto *rowB = f.find(QStringLiteral("deviceRow_b"));
        auto *name = rowB ? ViewFixture::find(rowB, QStringLiteral("deviceName")) : nullptr;
        return name && name->property("text").toString() == QStringLiteral("新名字");
    }));
    EXPECT_TRUE(focusedRow) << "the focused row's delegate was rebuilt";
    EXPECT_EQ(f.find(QStringLiteral("deviceRow_a")), focusedRow.data());
    EXPECT_TRUE(focusedMenu && focusedMenu->hasActiveFocus()) << "the focus was lost";
}

namespace {

QJsonObject projectJson(const QString &id, const QString &name)
{
    return {{"id", id}, {"name", name}, {"path", "/srv/" + id}, {"available", true}, {"sessionCount", 0}};
}

} // namespace

// The scope picker's project switches, on the pairing page and in the grant editor, outlive
// changes of their list: a switch chosen with the keyboard keeps its delegate and the focus,
// and so does it while the editor's reading of the projects lands with a renamed project.
TEST(PairingViews, TheScopePickerKeepsTheFocusedSwitchAcrossChangesOfItsList)
{
    for (const bool editor : {false, true}) {
        SCOPED_TRACE(editor ? "grant editor" : "pairing page");
        ViewFixture f(editor ? "DevicesView" : "PairingView", {projectJson("p1", "网站"), projectJson("p2", "文档")});
        ASSERT_TRUE(f.view);
        QObject *sheet = nullptr;
        const auto openEditor = [&] {
            // The row menu's "修改授权范围…".
            QMetaObject::invokeMethod(f.find(QStringLiteral("deviceRow_a")), "editGrant", Q_ARG(QString, QStringLiteral("a")));
            return spinUntil([&] { return sheet->property("opened").toBool(); });
        };
        if (editor) {
            f.server.on("GET", "v1/local/devices", 200,
                        listBody("devices", {deviceJson("a", {{"deviceGrant", QJsonObject{{"version", 2}, {"scope", "projects"},
                                                                                           {"projectIds", QJsonArray{}}, {"revision", 1}}}})}));
            ASSERT_TRUE(spinUntil([&] { return f.find(QStringLiteral("deviceRow_a")) != nullptr; }));
            sheet = f.view->findChild<QObject *>(QStringLiteral("grantEditor"));
            ASSERT_TRUE(sheet);
            ASSERT_TRUE(openEditor());
        }
        ScopeRowsModel *rows = editor ? sheet->property("editor").value<DeviceGrantEditorModel *>()->scopeRows()
                                      : f.view->property("page").value<PairingPageModel *>()->scopeRows();
        ASSERT_TRUE(rows);
        QAbstractItemModelTester tester(rows, QAbstractItemModelTester::FailureReportingMode::Fatal);
        // Anywhere in the window: the editor's sheet lies in the window's overlay.
        const auto find = [&](const QString &name) { return ViewFixture::find(f.window()->contentItem(), name); };
        const auto label = [&](const char *id) {
            auto *found = find(QStringLiteral("scopeLabel_") + QLatin1String(id));
            return found ? found->property("text").toString() : QString();
        };
        ASSERT_TRUE(spinUntil([&] { return f.model->hasLoadedProjects() && label("p2") == QStringLiteral("文档"); }));
        if (editor) {
            // Open again while the Gateway takes its time with a renamed project: the rows show
            // from the list at hand until the reading lands.
            QTest::keyClick(f.window(), Qt::Key_Escape);
            ASSERT_TRUE(spinUntil([&] { return !sheet->property("visible").toBool(); }));
            f.server.on("GET", "v1/local/projects",
                        FakeGateway::Reply{200, listBody("projects", {projectJson("p1", "网站"), projectJson("p2", "说明")}), 1000ms, {}});
            ASSERT_TRUE(openEditor());
        }
        const QPointer<QQuickItem> toggle = find(QStringLiteral("scopeToggle_p1"));
        ASSERT_TRUE(toggle);
        toggle->forceActiveFocus(Qt::TabFocusReason);
        ASSERT_TRUE(spinUntil([&] { return toggle->hasActiveFocus(); }));

        QTest::keyClick(f.window(), Qt::Key_Space);
        ASSERT_TRUE(spinUntil([&] {
            auto *shown = find(QStringLiteral("scopeToggle_p1"));
            return shown && shown->property("checked").toBool();
        }));
        ASSERT_TRUE(f.harness.settle());
        EXPECT_EQ(find(QStringLiteral("scopeToggle_p1")), toggle.data()) << "the chosen switch's delegate was rebuilt";
        EXPECT_TRUE(toggle && toggle->hasActiveFocus()) << "the focus was lost";
        if (editor) {
            ASSERT_TRUE(spinUntil([&] { return label("p2") == QStringLiteral("说明"); }));
            ASSERT_TRUE(f.harness.settle());
            EXPECT_EQ(find(QStringLiteral("scopeToggle_p1")), toggle.data()) << "the reading rebuilt the rows";
            EXPECT_TRUE(toggle && toggle->hasActiveFocus() && toggle->property("checked").toBool());
        }
    }
}
