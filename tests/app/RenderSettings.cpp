// The settings page for the renderer: the frame in every group, each of the four questions, the
// version card with a failed check, the updates group hosting the update page in each phase of
// update activity, and the sidebar's update banner in the same phases.
#include "RenderSettings.h"
#include "RenderSupport.h"

#include "app/HostApp.h"
#include "app/HostAppModels.h"
#include "app/HostRootViewModel.h"
#include "settings/HostSettingsModel.h"
#include "settings/qml/SettingsPageModel.h"
#include "update/MacUpdateModel.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace pylora::render {

namespace {

constexpr auto settle = render::spinFor;

// The phases in which there is update activity (the updates tab and the banner show).
QList<std::pair<QString, update::MacUpdateModel::State>> activityScenes()
{
    using Phase = update::MacUpdateModel::Phase;
    using State = update::MacUpdateModel::State;
    installer::MacUpdateRelease release;
    release.version = QStringLiteral("1.5.0");
    release.build = QStringLiteral("150");
    release.notes = QStringLiteral("修复了配对后偶尔断开的问题。\n设置页面的网络部分更易读。");
    QList<std::pair<QString, State>> scenes;
    auto add = [&scenes](const char *name, auto edit) {
        State state;
        edit(state);
        scenes.append({QString::fromLatin1(name), state});
    };
    add("available", [&](State &s) { s.phase = Phase::available; s.release = release; s.message = QStringLiteral("新版本已就绪，可以下载更新。"); });
    add("downloading", [&](State &s) { s.phase = Phase::downloading; s.release = release; s.isWorking = s.canCancel = true; });
    add("verifying", [&](State &s) { s.phase = Phase::verifying; s.release = release; s.isWorking = s.canCancel = true; });
    add("preparing", [&](State &s) { s.phase = Phase::preparing; s.release = release; s.isWorking = true; s.isAutomaticUpdate = true; });
    add("ready", [&](State &s) {
        s.phase = Phase::ready;
        s.release = release;
        s.canInstall = true;
        s.message = QStringLiteral("更新包已准备好。点击“安装并重启”后会重新校验并检查任务状态。");
    });
    add("installing", [&](State &s) { s.phase = Phase::installing; s.release = release; s.isWorking = true; s.needsRecovery = true; });
    add("recovering", [](State &s) { s.phase = Phase::recovering; s.isWorking = true; s.needsRecovery = true; });
    add("recoveryRequired", [](State &s) {
        s.phase = Phase::recoveryRequired;
        s.needsRecovery = true;
        s.message = QStringLiteral("应用安装状态尚未确认，请点击“核对并恢复”重试。");
        s.gatewayResult = QStringLiteral("Gateway 恢复尚未完成。请检查端口占用和后台服务状态，再点击“核对并恢复”。\nGateway 未能启动。");
        s.codexResult = QStringLiteral("外部 Codex 状态尚未确认。");
    });
    add("completed", [](State &s) {
        s.phase = Phase::completed;
        s.message = QStringLiteral("App 已更新至 1.5.0。");
        s.gatewayResult = QStringLiteral("Gateway 已恢复。");
        s.codexResult = QStringLiteral("已就绪");
    });
    add("downloadFailed", [&](State &s) {
        s.phase = Phase::downloadFailed;
        s.release = release;
        s.downloadNeedsAttention = true;
        s.message = QStringLiteral("磁盘可用空间不足，服务保持运行。");
    });
    add("waitingToRetry", [&](State &s) {
        s.phase = Phase::waitingToRetry;
        s.release = release;
        s.isAutomaticUpdate = true;
        s.message = QStringLiteral("下载暂时中断，将在 15 分钟后自动重试。你也可以立即手动更新。");
    });
    return scenes;
}

} // namespace

bool renderSettings(app::HostApp *hostApp, app::HostAppModels *models, const std::function<bool(const QString &)> &save)
{
    using settings::SettingsGroup;
    auto *root = hostApp->root();
    root->selectSection(app::HostSection::settings);
    auto *page = root->settingsPage();
    auto *model = root->settingsModel();
    if (!page || !model)
        return false;
    bool ok = true;

    // Update activity, so that the updates tab shows: the state a check that found a release leaves.
    models->updateModel()->setState(activityScenes().front().second);
    for (SettingsGroup group : settings::visibleSettingsGroups(true)) {
        page->selectGroup(group);
        settle(50);
        ok &= save(QStringLiteral("settings-group-%1").arg(int(group)));
    }
    models->updateModel()->setState({});

    // The updates group hosting the update page, in each phase with update activity.
    for (const auto &[name, state] : activityScenes()) {
        models->updateModel()->setState(state);
        page->selectGroup(SettingsGroup::updates);
        settle(50);
        ok &= save(QStringLiteral("settings-updates-%1").arg(name));
    }
    page->selectGroup(SettingsGroup::general);
    models->updateModel()->setState({});

    // A failed check on the version card, started from the card: a user check while one runs
    // becomes the user's, so its result shows here.
    update::MacUpdateModel::State checking;
    checking.phase = update::MacUpdateModel::Phase::checking;
    checking.isWorking = true;
    checking.message = QStringLiteral("正在检查更新…");
    models->updateModel()->setState(checking);
    page->checkForUpdatesNow();
    update::MacUpdateModel::State failed;
    failed.phase = update::MacUpdateModel::Phase::checkFailed;
    failed.checkNeedsAttention = true;
    failed.message = QStringLiteral("无法连接更新服务器，请稍后重试。");
    models->updateModel()->setState(failed);
    settle(100); // the general group is laid out again before it is scrolled
    models->updateModel()->requestNavigation(); // scrolls the card into view
    settle(100);
    ok &= save(QStringLiteral("settings-version-card"));
    models->updateModel()->setState({});

    // The four questions, each closed again after its picture.
    models->lifecycleModel()->setDesiredRunning(true);
    model->setPortText(QString::number(model->baselinePort() + 1));
    model->startCheckPort(false);
    settle(400);
    ok &= save(QStringLiteral("settings-confirm-port"));
    page->closePortConfirmation();
    model->resetPort();

    page->setShowingRemoveConfirmation(true);
    ok &= save(QStringLiteral("settings-confirm-relay"));
    page->closeRelayRemoval();

    model->setGenerationAPIEnabled(true);
    model->startRequestGenerationAPIApply(false);
    ok &= save(QStringLiteral("settings-confirm-generation"));
    page->closeGenerationAPIConfirmation();

    model->setCodexAPIEnabled(true);
    model->startRequestCodexAPIApply(true);
    ok &= save(QStringLiteral("settings-confirm-codex"));
    page->closeCodexAPIConfirmation();
    model->discardUnappliedChanges();
    models->lifecycleModel()->setDesiredRunning(false);

    // The sidebar's update banner in the same phases, over the overview.
    root->selectSection(app::HostSection::overview);
    for (const auto &[name, state] : activityScenes()) {
        models->updateModel()->setState(state);
        settle(50);
        ok &= save(QStringLiteral("main-update-banner-%1").arg(name));
    }
    models->updateModel()->setState({});
    return ok;
}

} // namespace pylora::render
