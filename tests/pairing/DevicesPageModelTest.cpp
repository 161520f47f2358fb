/*
 * Tests DevicesPageModel against a fake Gateway. A fixture builds the page over the shared
 * management model and swaps its five-second sleep for a 30 ms one that counts its calls. It also
 * wraps the page's rows in a fatal QAbstractItemModelTester. The tests check three things: polling
 * runs only while the page is active, the grant editor shows only its own save failure, and a
 * revoke still completes after the page is destroyed.
 */
#include "PageFixture.h"
#include "gateway_client/GatewayStatusModel.h"
#include "pairing/qml/DevicesPageModel.h"

#include <QAbstractItemModelTester>

#include <gtest/gtest.h>

using namespace pylora;
using namespace pylora::pairing;
using namespace pylora::pairing::test;

namespace {

struct DevicesFixture : ModelFixture {
    int sleeps = 0;
    std::unique_ptr<DevicesPageModel> page;
    std::unique_ptr<QAbstractItemModelTester> tester;

    DevicesFixture()
    {
        DevicesPageModel::Environment environment;
        // The page asks this hook for 5000 ms each time. The hook checks that span, counts the
        // call and waits only 30 ms, so several poll cycles fit inside a short spin.
        environment.sleep = [this](std::chrono::milliseconds span, Cancellation token) -> QCoro::Task<> {
            EXPECT_EQ(span, 5000ms);
            ++sleeps;
            return sleepFor(std::chrono::milliseconds(30), std::move(token));
        };
        page = std::make_unique<DevicesPageModel>(environment);
        // Fatal mode stops the test on the first row-model contract breach the tester sees while
        // the page changes rows.
        tester = std::make_unique<QAbstractItemModelTester>(page->rows(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        page->setModel(model.get());
        // The default listing has a single device "a" that is both connected and active.
        server.on("GET", "v1/local/devices", 200, listBody("devices", {deviceJson("a", {{"connected", true}, {"active", true}})}));
    }
    ~DevicesFixture()
    {
        // The tester observes page->rows(), so it is dropped before the page. The final spin lets
        // queued work from the destroyed page finish before the model and fake server go.
        tester.reset();
        page.reset();
        pylora::test::spinFor(50ms);
    }
};

} // namespace

TEST(DevicesPageModel, ReadsEveryFiveSecondsWhileShownAndHidesDotsUntilItsFirstRead)
{
    DevicesFixture f;
    // An empty published list on its own leaves snapshotLoaded false. It turns true only after the
    // page's own read.
    f.model->publishDevices({});
    f.page->setActive(true);
    EXPECT_FALSE(f.page->snapshotLoaded());
    // Two counted sleeps mean the page has read, slept and read again before the checks below.
    ASSERT_TRUE(spinUntil([&] { return f.sleeps >= 2; }));
    EXPECT_TRUE(f.page->snapshotLoaded());
    EXPECT_GE(f.count("GET", "v1/local/devices"), 2);
    const DeviceListRow row = f.page->rows()->rows().first();
    EXPECT_EQ(row.grantSummary, QStringLiteral("全部授权"));
    EXPECT_FALSE(row.hasDot) << "no health: no dots";
    EXPECT_EQ(f.page->subtitle(), QStringLiteral("1 台已配对"));

    f.page->setActive(false);
    // Once inactive, polling stops. The read count taken then must not grow over 200 ms, which is
    // several shortened intervals.
    spinUntil([&] { return !f.page->polling()->running(); });
    const auto reads = f.count("GET", "v1/local/devices");
    pylora::test::spinFor(200ms);
    EXPECT_EQ(f.count("GET", "v1/local/devices"), reads);
}

TEST(DevicesPageModel, TheGrantEditorShowsOnlyItsOwnSaveFailure)
{
    DevicesFixture f;
    // This listing overrides the default with devices "a" and "b", both on the default full-access
    // grant.
    f.server.on("GET", "v1/local/devices", 200, listBody("devices", {deviceJson("a"), deviceJson("b")}));
    f.page->setActive(true);
    ASSERT_TRUE(spinUntil([&] { return f.page->rows()->rowCount() == 2; }));

    // Another device's revoke fails first.
    f.server.on("DELETE", "v1/local/devices/b", 500, jsonBytes({{"error", QJsonObject{{"message", "撤销失败"}, {"code", "x"}}}}));
    f.page->openRevoke(QStringLiteral("b"));
    f.page->revoke();
    // A page-level failure now exists before the editor opens on "a". The editor must not inherit
    // it.
    ASSERT_TRUE(spinUntil([&] { return f.page->operationFailureVisible() && !f.page->isRevoking(); }));

    DeviceGrantEditorModel editor;
    editor.setModel(f.model.get());
    editor.openDevice(f.page.get(), QStringLiteral("a"));
    EXPECT_EQ(editor.deviceName(), QStringLiteral("a 的 iPhone"));
    EXPECT_TRUE(editor.saveFailure().isEmpty()) << "the revoke's failure is not the editor's";

    f.server.on("PUT", "v1/local/devices/a/grant", 500, jsonBytes({{"error", QJsonObject{{"message", "保存失败"}, {"code", "x"}}}}));
    ASSERT_TRUE(editor.saveEnabled());
    editor.save();
    ASSERT_TRUE(spinUntil([&] { return !editor.saveFailure().isEmpty(); }));
    EXPECT_EQ(editor.saveFailure(), QStringLiteral("保存失败"));

    // Reopened, nothing of the earlier editing survives.
    editor.openDevice(f.page.get(), QStringLiteral("a"));
    EXPECT_TRUE(editor.saveFailure().isEmpty());

    bool closed = false;
    QObject::connect(&editor, &DeviceGrantEditorModel::saved, [&] { closed = true; });
    f.server.on("PUT", "v1/local/devices/a/grant", 200,
                jsonBytes({{"deviceGrant", QJsonObject{{"version", 2}, {"scope", "projects"}, {"projectIds", QJsonArray{}}, {"revision", 2}}}}));
    // Dropping full access with no projects chosen raises the empty-selection note. The test then
    // spins until save is enabled instead of asserting it at once.
    editor.setFullAccess(false);
    EXPECT_TRUE(editor.emptySelectionNote());
    ASSERT_TRUE(spinUntil([&] { return editor.saveEnabled(); }));
    editor.save();
    // On timeout, the message prints the editor's failure text and the model's savingDeviceGrantId
    // for diagnosis.
    ASSERT_TRUE(spinUntil([&] { return closed; })) << editor.saveFailure().toStdString() << f.model->savingDeviceGrantId().toStdString();
    // The last PUT body must say scope "projects" with an empty projectIds array, matching the
    // empty selection.
    const QJsonObject sent = QJsonDocument::fromJson(f.server.requestsTo(QStringLiteral("v1/local/devices/a/grant")).last().body).object();
    EXPECT_EQ(sent.value("scope").toString(), QStringLiteral("projects"));
    EXPECT_EQ(sent.value("projectIds").toArray().size(), 0);
}

TEST(DevicesPageModel, ARevokeRunsOnWhenThePageGoes)
{
    // The Gateway may apply the revoke whatever the page does; leaving the page must not lose its outcome.
    DevicesFixture f;
    f.page->setActive(true);
    ASSERT_TRUE(spinUntil([&] { return f.model->devices().size() == 1; }));
    // The 100 ms reply delay keeps the DELETE pending when the page is reset just after.
    f.server.on("DELETE", "v1/local/devices/a", FakeGateway::Reply{200, jsonBytes({{"ok", true}}), 100ms, {}});
    f.page->openRevoke(QStringLiteral("a"));
    f.page->revoke();
    f.page.reset();
    // With the page gone, the next listing is empty. The model must still empty its devices, and
    // the DELETE must have gone out exactly once.
    f.server.on("GET", "v1/local/devices", 200, listBody("devices", {}));
    EXPECT_TRUE(spinUntil([&] { return f.model->devices().isEmpty(); }));
    EXPECT_EQ(f.count("DELETE", "v1/local/devices/a"), 1);
}
