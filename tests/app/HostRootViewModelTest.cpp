// Page changes of the main window: the guard, the hand-overs and the requests from outside.
#include "ShellFixture.h"

#include "app/HostRootViewModel.h"
#include "app/SettingsWindowCloseGuard.h"
#include "settings/HostSettingsModel.h"

#include <gtest/gtest.h>

using namespace pylora;
using namespace pylora::app;

namespace {
// Builds the models first, then the navigation state, and declares root last. Members are
// destroyed in reverse order, so the view model goes before the state and models that it holds raw
// pointers to.
struct RootFixture : test::ShellFixture {
    std::unique_ptr<HostAppModels> models = makeModels();
    HostNavigationState state;
    std::unique_ptr<HostRootViewModel> root;

    // Construction is deferred so a test can first clear the selection or queue requests on state.
    // Calling make again replaces the previous view model.
    HostRootViewModel &make()
    {
        root = std::make_unique<HostRootViewModel>(models.get(), &state);
        return *root;
    }
};
} // namespace

// With no stored selection the root opens on overview. moveSelection(false) steps down and true
// steps up, and two steps up from sessions stop at overview. Only the first devices selection
// emits selectionChanged: repeating the current section and an unknown raw name change nothing.
TEST(HostRootViewModel, SelectsPagesAndMovesFocusOnTheCurrentOne)
{
    RootFixture f;
    // Clearing the selection before make() makes the constructor fall back to its default page.
    f.state.selection.reset();
    auto &root = f.make();
    EXPECT_EQ(root.pageTitle(), QStringLiteral("概览"));
    root.moveSelection(false);
    EXPECT_EQ(root.selection(), HostSection::sessions);
    root.moveSelection(true);
    root.moveSelection(true);
    EXPECT_EQ(root.selection(), HostSection::overview);
    EXPECT_EQ(root.focusedSection(), HostSection::overview);

    int changes = 0;
    // Counting starts after the arrow moves, so only the three selectSection calls below can add
    // to it.
    QObject::connect(&root, &HostRootViewModel::selectionChanged, [&] { ++changes; });
    root.selectSection(QStringLiteral("devices"));
    root.selectSection(QStringLiteral("devices"));
    root.selectSection(QStringLiteral("nothing"));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(root.focusedSection(), HostSection::devices);
}

// While a settings operation runs, rowsDisabled is true and each route away from settings is
// refused: a direct select, an arrow move, a queued request and the update model's navigation
// request. Clearing the operation frees the page again.
TEST(HostRootViewModel, ARunningSettingsOperationHoldsThePage)
{
    RootFixture f;
    auto &root = f.make();
    root.selectSection(HostSection::settings);
    root.settingsModel()->setOperation(settings::HostSettingsModel::Operation::savePort);
    EXPECT_TRUE(root.rowsDisabled());

    root.selectSection(HostSection::devices);
    root.moveSelection(true);
    // The queued request is taken even though it is refused, as the check below shows.
    f.state.request(HostSection::pairing);
    f.models->updateModel()->requestNavigation();
    EXPECT_EQ(root.selection(), HostSection::settings);
    // The request was consumed and is lost.
    EXPECT_FALSE(f.state.requestedSection.has_value());

    root.settingsModel()->setOperation(std::nullopt);
    EXPECT_FALSE(root.rowsDisabled());
    root.selectSection(HostSection::devices);
    EXPECT_EQ(root.selection(), HostSection::devices);
}

// returnToPairing goes back to pairing and clears settingsFromPairing. It drops the enrollment
// code and reverts the relay URL to the stored value. The notification code and the device name
// edit survive.
TEST(HostRootViewModel, LeavingSettingsResetsTheRelayDraftsAndTheHandOverFlags)
{
    RootFixture f;
    // The relay baseUrl written here is the value the relay draft falls back to once it is reset.
    f.writeFile(QStringLiteral("gateway.json"),
                R"({"version":1,"hostId":"h","codexExecutable":"c","codexVersion":"v","relay":{"baseUrl":"https://relay.example","routeId":"r","credentialPath":"p"}})");
    // The written file is loaded into the lifecycle model before the root is built.
    f.models->lifecycleModel()->refresh();
    auto &root = f.make();
    root.selectSection(HostSection::pairing);
    root.openSettingsFromPairing();
    EXPECT_EQ(root.selection(), HostSection::settings);
    EXPECT_TRUE(root.settingsFromPairing());
    root.settingsModel()->setEnrollmentCode(QStringLiteral("ABCD"));
    root.settingsModel()->setNotificationEnrollmentCode(QStringLiteral("push-code"));
    root.settingsModel()->setRelayURL(QStringLiteral("https://typed.example"));
    root.settingsModel()->setDeviceName(QStringLiteral("Edited"));

    root.returnToPairing();
    EXPECT_EQ(root.selection(), HostSection::pairing);
    EXPECT_FALSE(root.settingsFromPairing());
    EXPECT_EQ(root.settingsModel()->enrollmentCode(), QString());
    EXPECT_EQ(root.settingsModel()->notificationEnrollmentCode(), QStringLiteral("push-code")) << "not a relay draft";
    EXPECT_EQ(root.settingsModel()->relayURL(), QStringLiteral("https://relay.example"));
    // Other unapplied edits survive leaving the page.
    EXPECT_TRUE(root.settingsModel()->hasUnappliedChanges());

    // The service-issue flag is set, and a hand-over by raw name to codex does not clear it.
    root.openSettingsForServiceIssue();
    EXPECT_TRUE(root.settingsFromServiceIssue());
    root.navigate(QStringLiteral("codex")); // an unguarded hand-over keeps the flag
    EXPECT_TRUE(root.settingsFromServiceIssue());
}

// A section requested before construction is applied and then consumed. An update navigation
// request made before the root exists also opens settings.
TEST(HostRootViewModel, RequestsPresentAtFirstShowAreHonoured)
{
    RootFixture f;
    f.state.request(HostSection::devices);
    auto &root = f.make();
    EXPECT_EQ(root.selection(), HostSection::devices);
    EXPECT_FALSE(f.state.requestedSection.has_value());

    RootFixture g;
    g.models->updateModel()->requestNavigation();
    EXPECT_EQ(g.make().selection(), HostSection::settings);
}

// In the available phase with a release, the banner shows the download title and the version with
// the restart note. After a recoveryRequired state, the banner action opens settings.
TEST(HostRootViewModel, BannerFollowsTheUpdateModel)
{
    RootFixture f;
    auto &root = f.make();
    EXPECT_FALSE(root.bannerVisible());
    update::MacUpdateModel::State state;
    state.phase = update::MacUpdateModel::Phase::available;
    state.release = installer::MacUpdateRelease{QStringLiteral("1.5.0")};
    f.models->updateModel()->setState(state);
    EXPECT_TRUE(root.bannerVisible());
    EXPECT_EQ(root.bannerTitle(), QStringLiteral("下载并更新"));
    EXPECT_EQ(root.bannerDetail(), QStringLiteral("1.5.0 · 完成后重启"));

    state = {};
    state.phase = update::MacUpdateModel::Phase::recoveryRequired;
    state.needsRecovery = true;
    f.models->updateModel()->setState(state);
    root.performBannerAction();
    EXPECT_EQ(root.selection(), HostSection::settings);
}

// shouldCloseWindow returns false whenever its argument (the previous decision) is false. With no
// edits it passes the argument through. With edits it asks once and refuses, and further calls
// refuse without asking again. finishConfirmation(false) keeps the edits and refuses, while
// finishConfirmation(true) drops them and allows the close. During an operation it refuses without
// asking.
TEST(SettingsWindowCloseGuard, AsksBeforeDroppingEditsAndRefusesDuringOperations)
{
    RootFixture f;
    auto &model = *f.make().settingsModel();
    SettingsWindowCloseGuard guard(&model);
    EXPECT_TRUE(guard.shouldCloseWindow(true));
    EXPECT_FALSE(guard.shouldCloseWindow(false)); // the previous decider refuses

    model.setDeviceName(QStringLiteral("Edited"));
    EXPECT_FALSE(guard.shouldCloseWindow(true));
    EXPECT_TRUE(guard.showingConfirmation());
    EXPECT_FALSE(guard.shouldCloseWindow(true)); // no second question
    EXPECT_FALSE(guard.finishConfirmation(false));
    EXPECT_TRUE(model.hasUnappliedChanges());

    EXPECT_FALSE(guard.shouldCloseWindow(true));
    EXPECT_TRUE(guard.finishConfirmation(true));
    EXPECT_FALSE(model.hasUnappliedChanges());
    EXPECT_TRUE(guard.shouldCloseWindow(true));

    model.setDeviceName(QStringLiteral("Edited"));
    model.setOperation(settings::HostSettingsModel::Operation::codexAPI);
    EXPECT_FALSE(guard.shouldCloseWindow(true));
    EXPECT_FALSE(guard.showingConfirmation());
}
