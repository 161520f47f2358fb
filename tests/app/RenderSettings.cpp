// The settings page for the renderer: the frame in every group, each of the four questions and
// the version card with a running check.
#include "RenderSettings.h"

#include "app/HostApp.h"
#include "app/HostAppModels.h"
#include "app/HostRootViewModel.h"
#include "settings/HostSettingsModel.h"
#include "settings/SettingsPageModel.h"
#include "update/MacUpdateModel.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace pylora::render {

namespace {

void settle(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace

bool renderSettings(app::HostApp *hostApp, app::HostAppModels *models, const std::function<bool(const QString &)> &save)
{
    using settings::SettingsGroup;
    auto *root = hostApp->root();
    root->selectSection(app::HostSection::settings);
    auto *page = root->settingsPage();
    auto *model = models->settingsModel();
    if (!page || !model)
        return false;
    bool ok = true;

    // Update activity, so that the updates tab shows.
    update::MacUpdateModel::State activity;
    activity.phase = update::MacUpdateModel::Phase::available;
    activity.release = installer::MacUpdateRelease{QStringLiteral("1.5.0")};
    activity.message = QStringLiteral("Pylora 1.5.0 可以更新。");
    models->updateModel()->setState(activity);
    for (SettingsGroup group : settings::visibleSettingsGroups(true)) {
        page->selectGroup(group);
        ok &= save(QStringLiteral("settings-group-%1").arg(int(group)));
    }
    models->updateModel()->setState({});

    // A running check on the version card, started from the card.
    page->selectGroup(SettingsGroup::general);
    update::MacUpdateModel::State checking;
    checking.phase = update::MacUpdateModel::Phase::checkFailed;
    checking.message = QStringLiteral("无法连接更新服务器，请稍后重试。");
    page->checkForUpdatesNow();
    models->updateModel()->setState(checking);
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
    return ok;
}

} // namespace pylora::render
