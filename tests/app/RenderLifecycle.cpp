// The shell's pictures for each real lifecycle state, from the models' own published values.
#include "RenderLifecycle.h"
#include "RenderSupport.h"

#include "app/GatewayMenuLabel.h"
#include "common/Preferences.h"
#include "app/HostApp.h"
#include "app/HostAppDelegate.h"
#include "app/HostMenuViewModel.h"
#include "app/HostWindows.h"
#include "gateway_client/GatewayStatusModel.h"
#include "lifecycle/GatewayLifecycleModel.h"
#include "lifecycle/GatewayStartupError.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpServer>

#include <memory>

namespace pylora::render {

namespace {

using Health = gateway::GatewayStatusModel::State;
using Registration = platform::GatewayServiceStatus;

struct LifecycleState {
    const char *name;
    bool desiredRunning;
    Registration registration;
    bool working;
    Health health;
    QString phase;
    std::optional<QString> error;
};

constexpr auto spin = render::spinFor;

// Binds port 0 so the system picks a free local port, then returns that port. The server is
// destroyed on return and closes the port again, so a later check against it finds nothing
// listening unless something else has taken the port in the meantime.
quint16 unusedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// One real check on `port`: the Gateway's answer there, or none.
void checkHealth(gateway::GatewayStatusModel &status, int port)
{
    status.updatePort(port);
    // The returned task is kept in `check` for the whole wait, so the refresh can run to its end
    // while events are pumped below it.
    auto check = status.refresh(std::chrono::seconds(2));
    QElapsedTimer timer;
    timer.start();
    // Pumps events in 10 ms slices until the model leaves `checking` or three seconds pass, which
    // is one second past the refresh's own two-second limit. The state can still be `checking`
    // afterwards if neither happened.
    while (status.state() == gateway::GatewayStatusModel::State::checking && timer.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Depth-first search by objectName that returns the first match in pre-order: the item itself,
// then each child's subtree in childItems order. A null item or no match gives nullptr.
QQuickItem *findItem(QQuickItem *item, const QString &name)
{
    if (!item || item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (auto *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

// The status area alone, cut from the main window.
bool saveStatusArea(QQuickWindow *window, const QString &path, const std::function<bool(QQuickWindow *, const QString &)> &save)
{
    // The whole window is written first and then read back from `path`, so the crop uses exactly
    // the pixels `save` wrote. If the area is missing, the full-window file stays on disk and
    // false is returned.
    if (!save(window, path))
        return false;
    auto *area = findItem(window->contentItem(), QStringLiteral("statusArea"));
    if (!area)
        return false;
    // The scene rect is in logical points while the image is in device pixels. For example, a
    // 240x80 area at (0,40) with a ratio of 2 becomes a 480x160 crop at (0,80).
    const QRectF rect = area->mapRectToScene(QRectF(0, 0, area->width(), area->height()));
    const qreal scale = window->devicePixelRatio();
    const QImage whole(path);
    return whole.copy(QRectF(rect.topLeft() * scale, rect.size() * scale).toRect()).save(path);
}

} // namespace

bool renderLifecycleStates(QQmlEngine &engine, Preferences &preferences, app::HostApp &hostApp, app::HostWindows &windows, const QString &output,
                           const QString &theme, const std::function<bool(QQuickWindow *, const QString &)> &save)
{
    auto *models = hostApp.delegate()->models();
    auto *lifecycle = models->lifecycleModel();
    auto *status = models->statusModel();
    // The pictures show the values set here, not a check's; the rest of the run gets the
    // models back as they were.
    status->stopPolling();
    // These values are put back after the loop. Working and the error message are not captured;
    // they are reset to false and none instead.
    const bool desiredBefore = lifecycle->desiredRunning();
    const auto registrationBefore = lifecycle->state();
    const QString phaseBefore = lifecycle->startupPhase();
    const int answeringPort = status->port();
    // Every state that is not ready is checked against this port, so the status model reaches
    // offline through a real failed check.
    const quint16 silentPort = unusedPort();

    const LifecycleState states[] = {
        {"service-off", false, Registration::NotRegistered, false, Health::offline, QStringLiteral("已停用"), std::nullopt},
        {"starting", true, Registration::NotRegistered, true, Health::offline, QStringLiteral("正在启动"), std::nullopt},
        {"ready", true, Registration::Enabled, false, Health::ready, QStringLiteral("已就绪"), std::nullopt},
        {"not-running", true, Registration::Enabled, false, Health::offline, QStringLiteral("Gateway 暂时不可达"), std::nullopt},
        {"failing", true, Registration::Enabled, false, Health::offline, QStringLiteral("启动失败"),
         lifecycle::GatewayStartupError::timedOut().description()},
        {"paused-recovery", true, Registration::Enabled, false, Health::offline, QStringLiteral("自动恢复已暂停"),
         lifecycle::GatewayStartupError::recoveryLimit().description()},
        {"stopping-for-update", true, Registration::Enabled, true, Health::offline, QStringLiteral("正在为更新停止 Gateway"), std::nullopt},
        {"stopped-for-update", true, Registration::NotRegistered, false, Health::offline, QStringLiteral("更新维护尚未结束"),
         QStringLiteral("为更新停止 Gateway 未完成，后台服务已暂停：旧 Gateway 或子进程仍在退出，尚未替换 App。")},
    };
    bool ok = true;
    hostApp.root()->selectSection(app::HostSection::overview);
    for (const auto &state : states) {
        const QString name = QLatin1String(state.name);
        // The shell re-reads the desired state from the preferences on its own.
        preferences.setValue(QStringLiteral("gateway.desiredRunning"), state.desiredRunning);
        lifecycle->setDesiredRunning(state.desiredRunning);
        lifecycle->setState(state.registration);
        lifecycle->setWorking(state.working);
        lifecycle->setStartupPhase(state.phase);
        lifecycle->setErrorMessage(state.error);
        // Only a `ready` row checks the Gateway that answers. Each check blocks for up to three
        // seconds before the 200 ms spin lets QML apply the new values.
        checkHealth(*status, state.health == Health::ready ? answeringPort : silentPort);
        spin(200);

        ok &= saveStatusArea(windows.mainWindow(), QStringLiteral("%1/lifecycle-%2-status-%3.png").arg(output, name, theme), save);

        // A fresh menu window is made for each state and is destroyed by the unique_ptr at the end
        // of the iteration. A failed load counts as a failure, but the loop goes on to the next
        // state.
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Pylora/Shell/HostMenuWindow.qml")));
        std::unique_ptr<QObject> object(
            component.createWithInitialProperties({{QStringLiteral("menu"), QVariant::fromValue(static_cast<QObject *>(hostApp.menu()))}}));
        if (auto *menu = qobject_cast<QQuickWindow *>(object.get())) {
            menu->show();
            spin(500);
            ok &= save(menu, QStringLiteral("%1/lifecycle-%2-menu-%3.png").arg(output, name, theme));
            menu->hide();
        } else {
            std::printf("menu window: %s\n", qPrintable(component.errorString()));
            ok = false;
        }
        // Tray files carry no theme in their names, so they are written only on the light pass;
        // writing them in both passes would just replace the same file.
        if (theme == QLatin1String("light")) {
            const QIcon icon = app::gatewayMenuLabelIcon(hostApp.menu()->labelLook());
            // The icon is drawn at 22x22 and scaled four times to 88x88.
            ok &= icon.pixmap(22, 22).scaled(88, 88).save(QStringLiteral("%1/lifecycle-%2-tray.png").arg(output, name));
        }
    }
    lifecycle->setWorking(false);
    lifecycle->setErrorMessage(std::nullopt);
    preferences.setValue(QStringLiteral("gateway.desiredRunning"), desiredBefore);
    lifecycle->setDesiredRunning(desiredBefore);
    lifecycle->setState(registrationBefore);
    lifecycle->setStartupPhase(phaseBefore);
    // A check on the answering port brings the status back to a checked value before polling
    // starts again, so the rest of the run does not begin from the last silent check.
    checkHealth(*status, answeringPort);
    status->startPolling();
    return ok;
}

} // namespace pylora::render
