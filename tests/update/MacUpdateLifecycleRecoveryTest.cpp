// Recovery after an install through the real lifecycle model, over the lifecycle tests' fake
// login service: what the update page shows when its "核对并恢复" meets the lifecycle's own
// resume of the update it finds left over.
#include "LifecycleModelFixture.h"

#include "installer/MacUpdateTransaction.h"
#include "installer/UpdateSettings.h"
#include "update/MacUpdateModel.h"
#include "lifecycle/UpdateMaintenanceGuard.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <gtest/gtest.h>

using namespace pylora;
using namespace std::chrono;
using installer::MacUpdateTransaction;
using Phase = update::MacUpdateModel::Phase;

namespace {

const QString BundleID = QStringLiteral("works.vandrelle.pylora.macos");
// Stored as the record's gatewayBuild and returned by both verifyApp hooks, so the recorded
// Gateway build and the one reported for the app always match.
const QString GatewayBuild = QString(64, QLatin1Char('c'));

// A relaunched app (build 140) with an install that ended before the app was replaced, and a
// lifecycle whose probe of the port the test holds open.
struct RecoveryFixture : test::LifecycleModelFixture {
    // Emitting released ends every heldProbe that is waiting; the destructor emits it last so no
    // probe coroutine is left suspended.
    test::LifecycleRelease probeRelease;
    // How many probes are held right now; the test waits for 1 to know that the lifecycle's resume
    // is stuck inside its probe.
    int probing = 0;
    // Holds a raw pointer to the lifecycle model (see makeUpdates), which is why the destructor
    // resets it before model.
    std::unique_ptr<update::MacUpdateModel> updates;

    RecoveryFixture()
    {
        // The install location the update record accepts.
        bundle = QDir::homePath() + QStringLiteral("/Applications/Pylora.app");
        // A bundle whose Info.json reports build 140, the same as currentBuild and the record's
        // sourceBuild, so the app on disk is still the one the install started from.
        QDir().mkpath(bundle + QStringLiteral("/Contents/Resources/Gateway"));
        QFile info(bundle + QStringLiteral("/Contents/Info.json"));
        info.open(QIODevice::WriteOnly);
        info.write(QJsonDocument(QJsonObject{{QStringLiteral("CFBundleIdentifier"), BundleID}, {QStringLiteral("CFBundleVersion"), QStringLiteral("140")}})
                       .toJson());
        info.close();
        writeConfiguration(8787);
        // The record is on disk before either model exists, so both the lifecycle and the update
        // model's restore can find it.
        recordInstall();
    }

    ~RecoveryFixture()
    {
        updates.reset();
        model.reset();
        emit probeRelease.released();
    }

    void recordInstall() const
    {
        MacUpdateTransaction t;
        t.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        t.operationID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        const auto environment = installer::ReleaseEnvironment::current();
        t.release = installer::MacUpdateRelease{QStringLiteral("1.5.0"),
                                                QStringLiteral("150"),
                                                QStringLiteral("1.0"),
                                                QUrl(QStringLiteral("https://") + environment.downloadHost + QStringLiteral("/linux/stable/1.5.0-")
                                                     + environment.architecture + QStringLiteral(".tar")),
                                                1000,
                                                installer::encodeBase64(QByteArray(64, 'x')),
                                                QStringLiteral("notes")};
        t.sha256 = QString(64, QLatin1Char('a'));
        t.gatewayBuild = GatewayBuild;
        t.sourceBuild = QStringLiteral("140");
        t.destination = MacUpdateTransaction::destinationURL(bundle);
        t.bundleID = BundleID;
        t.hostID = HostId;
        // With desiredRunning false, the outcome the test expects is that the Gateway stays
        // stopped ("Gateway 保持停用。").
        t.desiredRunning = false;
        // Installed, while the bundle still carries source build 140 and the release is build 150:
        // the install ended before the app was replaced.
        t.phase = MacUpdateTransaction::Phase::Installed;
        t.save(folder);
    }

    static QCoro::Task<std::optional<lifecycle::GatewayRunningInstance>> heldProbe(RecoveryFixture *f)
    {
        ++f->probing;
        // Suspends until probeRelease emits released, then reports that no Gateway instance is
        // running.
        co_await qCoro(&f->probeRelease, &test::LifecycleRelease::released);
        --f->probing;
        co_return std::nullopt;
    }

    lifecycle::GatewayLifecycleModel &makeLifecycle()
    {
        return make(platform::GatewayServiceStatus::NotRegistered, false, [this](lifecycle::GatewayLifecycleModel::Setup &setup) {
            setup.probe = [this](int, milliseconds) { return heldProbe(this); };
            const QString state = folder;
            // Copies the folder path so the check reads the maintenance state from the same folder
            // the update record was saved in.
            setup.isUpdateMaintenanceActive = [state] { return update::isUpdateMaintenanceActive(state); };
            setup.verifyApp = [](QString, QString, QString) { return GatewayBuild; };
        });
    }

    update::MacUpdateModel &makeUpdates()
    {
        update::MacUpdateModel::Setup s;
        // Precondition: makeLifecycle has already run, or this stores a null lifecycle.
        s.lifecycle = model.get();
        s.directory = folder;
        s.bundlePath = bundle;
        s.bundleIdentifier = BundleID;
        s.currentBuild = QStringLiteral("140");
        s.currentVersion = QStringLiteral("1.4.0");
        s.canManage = [] { return true; };
        s.preferences = &preferences;
        s.network.feedHosts = {QStringLiteral("localhost")};
        s.verifyApp = [](QString, QString, QString) { return GatewayBuild; };
        updates = std::make_unique<update::MacUpdateModel>(std::move(s));
        // restore reads the Installed record from folder, which leaves the model needing recovery.
        updates->restore();
        return *updates;
    }
};

} // namespace

// The lifecycle resumes the held Gateway on its own when it starts; "核对并恢复" pressed
// meanwhile waits for that resume and shows its outcome instead of failing on it.
TEST(MacUpdateRecovery, ContinuingWhileTheLifecycleResumesTakesItsOutcome)
{
    RecoveryFixture f;
    auto &lifecycle = f.makeLifecycle();
    lifecycle.startMonitoring();
    // The lifecycle has started its own resume of the left-over update and is now held inside the
    // probe.
    ASSERT_TRUE(test::spinUntil([&] { return f.probing == 1; }));
    ASSERT_TRUE(lifecycle.updateResumeRunning());

    auto &updates = f.makeUpdates();
    ASSERT_TRUE(updates.needsRecovery());
    updates.continueRecovery();
    // After 50 ms the recovery is still working: it waits on the lifecycle's resume rather than
    // failing against it.
    test::spinFor(50ms);
    EXPECT_TRUE(updates.isWorking());
    // Releasing the probe lets the resume finish with no running Gateway, and the recovery reports
    // that outcome.
    emit f.probeRelease.released();
    ASSERT_TRUE(test::spinUntil([&] { return !updates.isWorking() && !lifecycle.updateResumeRunning(); }));

    EXPECT_EQ(updates.phase(), Phase::completed) << updates.message().toStdString();
    EXPECT_EQ(updates.message(), QStringLiteral("App 未替换，已取消安装。"));
    EXPECT_EQ(updates.gatewayResult(), QStringLiteral("Gateway 保持停用。"));
    EXPECT_FALSE(updates.needsRecovery());
    // The record is removed once recovery completes, and the lifecycle's management is no longer
    // suspended.
    EXPECT_FALSE(QFileInfo::exists(f.folder + QStringLiteral("/app-update.json")));
    EXPECT_FALSE(lifecycle.managementSuspended());
}
