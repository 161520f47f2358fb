// The extensions group for the renderer: the generation API card and the Codex network API
// card off, edited, invalid, applying, saved with addresses, saved with none found, and
// waiting for a restart.
#include "RenderSettingsAPI.h"
#include "RenderSupport.h"

#include "app/HostApp.h"
#include "app/HostAppModels.h"
#include "app/HostRootViewModel.h"
#include "lifecycle/GatewayLifecycleModel.h"
#include "settings/HostSettingsModel.h"
#include "settings/qml/SettingsAPICards.h"
#include "settings/qml/SettingsPageModel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickWindow>

namespace pylora::render {

namespace {

constexpr auto settle = render::spinFor;

// Searches the visual tree: pages shown by loaders are not QObject children of the window.
QQuickItem *findItem(QQuickItem *item, const QString &name)
{
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

} // namespace

bool renderSettingsAPI(app::HostApp *hostApp, app::HostAppModels *models, QQuickWindow *window,
                       const std::function<bool(const QString &)> &save)
{
    using Operation = settings::HostSettingsModel::Operation;
    auto *root = hostApp->root();
    root->selectSection(app::HostSection::settings);
    auto *page = root->settingsPage();
    auto *model = root->settingsModel();
    if (!page || !model || !window) {
        qWarning("extensions group: no settings page, model or window");
        return false;
    }
    platform::InterfaceSnapshot interfaces{{{QStringLiteral("en0"), QStringLiteral("192.168.1.23")},
                                           {QStringLiteral("utun3"), QStringLiteral("100.86.12.7")},
                                           {QStringLiteral("en1"), QStringLiteral("10.0.0.8")}},
                                          QStringLiteral("en0")};
    page->apiCards()->setInterfaceSource([&interfaces] { return interfaces; });
    page->selectGroup(settings::SettingsGroup::codexAPI);
    settle(200);

    // Each state twice: the top of the group, then scrolled to the Codex card.
    bool ok = true;
    auto shoot = [&](const QString &state) {
        auto *scroller = findItem(window->contentItem(), QStringLiteral("settingsScroller"));
        auto *codex = findItem(window->contentItem(), QStringLiteral("codexAPICard"));
        if (!scroller || !codex) {
            qWarning("extensions group: the scroller or the Codex card is missing");
            return false;
        }
        scroller->setProperty("contentY", 0);
        settle(100);
        bool shot = save(QStringLiteral("settings-api-%1-generation").arg(state));
        const qreal top = codex->mapToItem(scroller->property("contentItem").value<QQuickItem *>(), QPointF(0, 0)).y() - 20;
        const qreal limit = scroller->property("contentHeight").toReal() - scroller->height();
        scroller->setProperty("contentY", std::max<qreal>(0, std::min(top, limit)));
        settle(100);
        shot &= save(QStringLiteral("settings-api-%1-codex").arg(state));
        scroller->setProperty("contentY", 0);
        return shot;
    };

    ok &= shoot(QStringLiteral("off"));

    model->setGenerationAPIEnabled(true);
    model->setCodexAPIEnabled(true);
    ok &= shoot(QStringLiteral("edited"));

    model->setCodexAPIHost(QStringLiteral("localhost"));
    model->setCodexAPIPort(QStringLiteral("80"));
    ok &= shoot(QStringLiteral("invalid"));
    model->setCodexAPIHost(QStringLiteral("0.0.0.0"));
    model->setCodexAPIPort(QStringLiteral("4500"));

    model->setOperation(Operation::codexAPI);
    ok &= shoot(QStringLiteral("applying"));
    model->setOperation(std::nullopt);

    // Applied, the questions answered: a notice each.
    model->startRequestGenerationAPIApply(false);
    settle(300);
    if (page->generationAPIConfirmationShown())
        page->confirmGenerationAPI();
    settle(300);
    model->startRequestCodexAPIApply(false);
    settle(300);
    if (page->codexAPIConfirmationShown())
        page->confirmCodexAPI();
    settle(300);
    ok &= shoot(QStringLiteral("apply-failed")); // no Codex CLI here: the apply reports it

    // The Gateway reports a configuration other than the saved one.
    model->startRefreshCodexAPIStatus();
    model->startRefreshGenerationAPIStatus();
    settle(300);
    interfaces = {};
    page->apiCards()->detectAddresses();
    ok &= shoot(QStringLiteral("none-found"));

    // Back to the start for the pictures that follow.
    models->lifecycleModel()->setDesiredRunning(false);
    model->setGenerationAPIEnabled(false);
    model->setCodexAPIEnabled(false);
    model->startRequestGenerationAPIApply(false);
    settle(300);
    model->startRequestCodexAPIApply(false);
    settle(300);
    page->apiCards()->setInterfaceSource(platform::systemInterfaces);
    page->selectGroup(settings::SettingsGroup::general);
    return ok;
}

} // namespace pylora::render
