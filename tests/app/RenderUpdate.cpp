// The update page in every phase, light and dark, from fixture models.
#include "RenderSupport.h"
#include "design/HostDesignKit.h"
#include "common/Preferences.h"
#include "platform/Appearance.h"
#include "update/MacUpdateModel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

// Links the statically imported Pylora.Update QML module so the inline component can import it.
Q_IMPORT_QML_PLUGIN(Pylora_UpdatePlugin)

using namespace pylora;

namespace {

// A desktop source that always reports Unavailable, so the machine's own light or dark setting
// does not reach these pictures.
class LightDesktop final : public DesktopColorSchemeSource {
public:
    DesktopColorScheme colorScheme() const override { return DesktopColorScheme::Unavailable; }
};

// settle is just spinFor under another name, used for the fixed wait after a window is shown.
constexpr auto settle = render::spinFor;

// One picture: the name part of its file and the model state it shows.
struct Scene {
    const char *name;
    update::MacUpdateModel::State state;
};

// Builds fifteen scenes in file order; each starts from a default State, so any field a lambda
// leaves alone keeps its default.
QList<Scene> scenes()
{
    using Phase = update::MacUpdateModel::Phase;
    installer::MacUpdateRelease release;
    release.version = QStringLiteral("1.5.0");
    release.build = QStringLiteral("150");
    release.notes = QStringLiteral("修复了配对后偶尔断开的问题。\n设置页面的网络部分更易读。");
    QList<Scene> list;
    // edit is any callable on State&; it runs at once inside add, so lambdas capturing release by
    // reference use it while it is still alive.
    auto add = [&list](const char *name, auto edit) {
        update::MacUpdateModel::State state;
        edit(state);
        list.append({name, state});
    };
    using S = update::MacUpdateModel::State;
    // idle is the default-constructed State.
    add("idle", [](S &) {});
    add("checking", [](S &s) { s.phase = Phase::checking; s.isWorking = true; s.canCancel = true; s.message = QStringLiteral("正在检查更新…"); });
    add("latest", [](S &s) { s.phase = Phase::latest; s.message = QStringLiteral("当前已是最新版本。"); });
    add("checkFailed", [](S &s) { s.phase = Phase::checkFailed; s.message = QStringLiteral("无法验证更新服务的安全连接。请检查系统日期、网络或代理设置后重试。"); });
    add("available", [&](S &s) { s.phase = Phase::available; s.release = release; s.message = QStringLiteral("新版本已就绪，可以下载更新。"); });
    // downloading and verifying are working and cancellable; preparing and installing work without
    // cancel.
    add("downloading", [&](S &s) { s.phase = Phase::downloading; s.release = release; s.isWorking = s.canCancel = true; });
    add("verifying", [&](S &s) { s.phase = Phase::verifying; s.release = release; s.isWorking = s.canCancel = true; });
    add("preparing", [&](S &s) { s.phase = Phase::preparing; s.release = release; s.isWorking = true; });
    add("ready", [&](S &s) { s.phase = Phase::ready; s.release = release; s.canInstall = true; s.message = QStringLiteral("更新包已准备好。点击“安装并重启”后会重新校验并检查任务状态。"); });
    add("installing", [&](S &s) { s.phase = Phase::installing; s.release = release; s.isWorking = true; s.needsRecovery = true; });
    // recovering, recoveryRequired and completed carry no release.
    add("recovering", [](S &s) { s.phase = Phase::recovering; s.isWorking = true; s.needsRecovery = true; });
    add("recoveryRequired", [](S &s) {
        s.phase = Phase::recoveryRequired;
        s.needsRecovery = true;
        s.message = QStringLiteral("应用安装状态尚未确认，请点击“核对并恢复”重试。");
        s.gatewayResult = QStringLiteral("Gateway 恢复尚未完成。请检查端口占用和后台服务状态，再点击“核对并恢复”。\nGateway 未能启动。");
        s.codexResult = QStringLiteral("外部 Codex 状态尚未确认。");
    });
    add("completed", [](S &s) {
        s.phase = Phase::completed;
        s.message = QStringLiteral("App 已更新至 1.5.0。");
        s.gatewayResult = QStringLiteral("Gateway 已恢复。");
        s.codexResult = QStringLiteral("已就绪");
    });
    add("downloadFailed", [&](S &s) { s.phase = Phase::downloadFailed; s.release = release; s.downloadNeedsAttention = true; s.message = QStringLiteral("磁盘可用空间不足，服务保持运行。"); });
    add("waitingToRetry", [&](S &s) { s.phase = Phase::waitingToRetry; s.release = release; s.message = QStringLiteral("下载暂时中断，将在15 分钟后自动重试。你也可以立即手动更新。"); });
    return list;
}

} // namespace

// Renders each scene in light, then dark, to output/update-<scene>-<theme>.png, e.g.
// update-ready-dark.png. Returns false if any scene failed to build or save, but still tries all
// the rest.
bool renderUpdatePages(const QString &output, const QString &home)
{
    bool ok = true;
    for (const bool dark : {false, true}) {
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        // Each theme gets its own preferences file, Appearance and QML engine, so the dark pass
        // inherits nothing from the light one.
        Preferences preferences(home + QStringLiteral("/update-") + theme + QStringLiteral(".json"));
        preferences.setValue(QStringLiteral("darkMode"), dark);
        LightDesktop desktop;
        Appearance appearance(preferences, desktop);
        QQmlEngine engine;
        design::install(engine, &appearance);
        for (const auto &scene : scenes()) {
            update::MacUpdateModel::Setup setup;
            setup.directory = home + QStringLiteral("/update-support");
            setup.currentVersion = QStringLiteral("1.4.0");
            setup.canManage = [] { return false; };
            update::MacUpdateModel model(setup);
            // The fixture state is set on the model directly.
            model.setState(scene.state);
            QQmlComponent component(&engine);
            // The page sits 20 px inside a 560-wide rectangle whose height is the page's implicit
            // height plus 40, so each picture fits its own content.
            component.setData("import QtQuick\nimport Pylora.Design\nimport Pylora.Update\n"
                              "Rectangle { id: r; required property QtObject update; width: 560; height: page.implicitHeight + 40;"
                              " color: HostPalette.windowBackground;"
                              " UpdateView { id: page; x: 20; y: 20; width: 520; model: r.update; showsReleaseNotes: true } }",
                              QUrl(QStringLiteral("qrc:/render/UpdatePage.qml")));
            std::unique_ptr<QObject> object(component.createWithInitialProperties({{QStringLiteral("update"), QVariant::fromValue<QObject *>(&model)}}));
            auto *item = qobject_cast<QQuickItem *>(object.get());
            // A component error leaves no item, so the scene is reported with the error text and
            // skipped.
            if (!item) {
                std::printf("FAILED %s: %s\n", scene.name, qPrintable(component.errorString()));
                ok = false;
                continue;
            }
            QQuickWindow window;
            item->setParentItem(window.contentItem());
            // The window takes the root item's size, e.g. 560 wide and the page height plus 40.
            window.resize(int(item->width()), int(item->height()));
            window.show();
            // 200 ms of event processing lets the window show and lay out before the grab.
            settle(200);
            const QString path = QStringLiteral("%1/update-%2-%3.png").arg(output, QLatin1String(scene.name), theme);
            const QImage image = window.grabWindow();
            // A null grab counts as a failure without any attempt to save.
            const bool saved = !image.isNull() && image.save(path);
            std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(path));
            // Once false, ok stays false; a later success does not restore it.
            ok &= saved;
        }
    }
    return ok;
}
