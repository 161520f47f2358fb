// The settings page's general, notifications and privacy groups for the renderer, each card in
// its states, over a lifecycle model without a login service and scripted Gateway readers.
#include "RenderSettingsGeneral.h"
#include "RenderSupport.h"

#include "common/Preferences.h"
#include "gateway_client/GatewayStatusModel.h"
#include "lifecycle/GatewayLifecycleModel.h"
#include "platform/NetworkPathMonitor.h"
#include "settings/HostPowerModel.h"
#include "settings/HostSettingsModel.h"
#include "settings/qml/SettingsPageModel.h"

#include <QCoroSignal>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <memory>

namespace pylora {

namespace {

// Shorthand for render::spinFor, called with a wait in milliseconds between a state change and the
// picture or step that depends on it.
constexpr auto settleFor = render::spinFor;

// Lets a held read go on.
class ReadGate : public QObject {
    Q_OBJECT
Q_SIGNALS:
    // Emitted by the renderer to resume any answer() coroutine waiting on the gate; an emission
    // with no waiter is lost, and a read that starts afterwards with hold still set waits for the
    // next one.
    void released();
};

// What the scripted Gateway answers about notifications.
struct NotificationScript {
    // Empty makes answer() throw, standing in for a refused connection; set, answer() returns a
    // copy of it.
    std::optional<gateway::GatewayNotificationStatus> reply;
    // Read once when answer() starts: true makes that read wait for the gate's next released(),
    // and clearing it later does not wake a read already waiting.
    bool hold = false;
    ReadGate gate;
};

// Both scripted notification readers call this, so a status read and an enrolment command get the
// same reply; the shared pointer captured by the settings model's lambdas keeps the script alive
// as long as they are.
QCoro::Task<gateway::GatewayNotificationStatus> answer(std::shared_ptr<NotificationScript> script)
{
    if (script->hold)
        co_await qCoro(&script->gate, &ReadGate::released);
    if (!script->reply)
        throw std::runtime_error("connection refused");
    gateway::GatewayNotificationStatus reply = *script->reply;
    co_return reply;
}

} // namespace

// Builds its own lifecycle, status, settings, power and page models over `folder`, loads the
// settings view into a window and writes each picture into `output`; false if the view fails to
// load or any picture fails to save.
bool renderSettingsGeneral(QQmlEngine &engine, const QString &folder, const QString &output, const QString &theme)
{
    QDir().mkpath(folder);
    // The saved configuration carries port 8787, the same port the status model and the power
    // model are given below.
    lifecycle::ManagedGatewayConfigurationStore store(folder, false);
    lifecycle::ManagedGatewayConfiguration configuration;
    configuration.hostId = QStringLiteral("host_render");
    configuration.codexExecutable = QStringLiteral("/usr/bin/codex");
    configuration.codexVersion = QStringLiteral("0.9.0");
    configuration.deviceName = QStringLiteral("工作室的 Linux 主机");
    configuration.port = 8787;
    store.save(configuration);

    Preferences preferences(folder + QStringLiteral("/defaults.json"));
    lifecycle::GatewayLifecycleModel::Setup setup{store, &preferences, QString(), lifecycle::GatewayStartupPolicy{30, 0.5, 0, 600, 2},
                                                 [] { return true; }, [] { return false; }};
    // The factory returns an empty pointer, so the lifecycle model gets no path monitor here.
    setup.makePathMonitor = [] { return std::unique_ptr<platform::NetworkPathMonitor>(); };
    lifecycle::GatewayLifecycleModel lifecycle(std::move(setup));
    gateway::GatewayStatusModel status(8787);

    auto script = std::make_shared<NotificationScript>();
    settings::HostSettingsModel::Setup settingsSetup;
    settingsSetup.lifecycle = &lifecycle;
    settingsSetup.status = &status;
    // The port argument is ignored; every read answers from the shared script.
    settingsSetup.readNotificationStatus = [script](int) { return answer(script); };
    settingsSetup.sendNotificationCommand = [script](int, gateway::GatewayAdminClient::NotificationAction) { return answer(script); };
    // The co_return makes each lambda a coroutine, so the throw happens inside the returned task
    // and reaches whoever awaits it, as an offline Gateway would.
    settingsSetup.readCodexAPIStatus = [](int) -> QCoro::Task<gateway::GatewayCodexAPIStatus> { throw std::runtime_error("offline"); co_return {}; };
    settingsSetup.readGenerationAPIStatus = [](int) -> QCoro::Task<gateway::GatewayGenerationAPIStatus> { throw std::runtime_error("offline"); co_return {}; };
    auto settings = std::make_unique<settings::HostSettingsModel>(std::move(settingsSetup));
    settings::HostPowerModel power(settings::HostPowerSettingsStore{folder}, 8787, [] { return true; });

    settings::SettingsPageModel::Setup pageSetup;
    pageSetup.settings = settings.get();
    pageSetup.lifecycle = &lifecycle;
    pageSetup.status = &status;
    pageSetup.power = &power;
    pageSetup.preferences = &preferences;
    settings::SettingsPageModel page(std::move(pageSetup));

    // The page model is passed as an initial property, so it is in place before the view's
    // bindings first evaluate.
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Pylora/Settings/SettingsView.qml")));
    std::unique_ptr<QQuickItem> item(qobject_cast<QQuickItem *>(
        component.createWithInitialProperties({{QStringLiteral("pageModel"), QVariant::fromValue<QObject *>(&page)}})));
    // A view that fails to load prints the component's error and ends the run before any picture.
    if (!item) {
        std::printf("settings cards: %s\n", qPrintable(component.errorString()));
        return false;
    }
    QQuickWindow window;
    item->setParentItem(window.contentItem());
    window.show();

    bool ok = true;
    // Window and item are sized together, given 150 ms, then grabbed; with output "out", name
    // "general" and theme "dark" the file is out/settings-cards-general-dark.png, and a failed
    // grab or save only clears ok, so the remaining pictures are still taken.
    const auto save = [&](const QString &name, int width = 900, int height = 1100) {
        window.resize(width, height);
        item->setSize(QSizeF(width, height));
        settleFor(150);
        const QImage image = window.grabWindow();
        const QString path = QStringLiteral("%1/settings-cards-%2-%3.png").arg(output, name, theme);
        const bool saved = !image.isNull() && image.save(path);
        std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(path));
        ok &= saved;
    };
    using settings::SettingsGroup;

    // The general group: the name card unchanged, edited, invalid, saving and saved.
    page.selectGroup(SettingsGroup::general);
    // The same group wide and narrow, the narrow one taller so its wrapped cards still fit.
    save(QStringLiteral("general"), 900, 1250);
    save(QStringLiteral("general-narrow"), 560, 1500);
    settings->setDeviceName(QStringLiteral("工作室 Mac"));
    save(QStringLiteral("name-edited"));
    // A name of spaces only, to show the invalid state.
    settings->setDeviceName(QStringLiteral("   "));
    save(QStringLiteral("name-invalid"));
    settings->setDeviceName(QStringLiteral("工作室 Mac"));
    // The operation is set by hand to show the saving state without a save running; it is cleared
    // before the real save so that save is not shown as already busy.
    settings->setOperation(settings::HostSettingsModel::Operation::saveName);
    save(QStringLiteral("name-saving"));
    settings->setOperation(std::nullopt);
    settings->startSaveName();
    settleFor(300);
    save(QStringLiteral("name-saved"));

    // Notifications: not read (the read failed), reading, not enrolled, enrolled.
    page.selectGroup(SettingsGroup::notifications);
    // script->reply is still empty here, so any notification read made so far has thrown.
    settleFor(100);
    save(QStringLiteral("notifications-not-read"), 900, 700);
    // Hold is set before the load starts, so that read waits at the gate and the picture catches
    // it mid-read.
    script->hold = true;
    settings->startLoadNotifications();
    save(QStringLiteral("notifications-reading"), 900, 700);
    // The reply is set before the release, so the waiting read resumes into a default status
    // instead of throwing.
    script->reply = gateway::GatewayNotificationStatus{};
    script->hold = false;
    emit script->gate.released();
    settleFor(100);
    settings->setNotificationOrigin(QStringLiteral("https://push.example.com"));
    settings->setNotificationEnrollmentCode(QStringLiteral("one-time-code"));
    save(QStringLiteral("notifications-not-enrolled"), 900, 700);
    gateway::GatewayNotificationStatus enrolled;
    enrolled.configured = true;
    enrolled.enabled = true;
    enrolled.origin = QStringLiteral("https://push.example.com");
    enrolled.pending = 2;
    enrolled.pendingCancellationCount = 1;
    enrolled.apnsAccepted = 12873;
    enrolled.lastError = QStringLiteral("APNs 暂时不可用，稍后重试。");
    // Hold is already false, so the enrol command returns this status at once and the next picture
    // shows it.
    script->reply = enrolled;
    settings->startSendNotificationCommand(QStringLiteral("enroll"));
    settleFor(100);
    save(QStringLiteral("notifications-enrolled"), 900, 700);

    // Window and privacy, wide and narrow, and a link that no handler opened.
    page.selectGroup(SettingsGroup::privacy);
    save(QStringLiteral("privacy"), 900, 1000);
    // findChild searches QObject children only; if the link is not found there, no click happens
    // and the picture is still saved.
    if (auto *link = item->findChild<QQuickItem *>(QStringLiteral("privacyPolicyLink")))
        QMetaObject::invokeMethod(link, "clicked");
    save(QStringLiteral("privacy-narrow-unopened-link"), 520, 1250);

    // Nothing may outlive the models: release a held read and let the tasks end.
    emit script->gate.released();
    // Waits up to 5000 ms for the settings model's tasks, all of which capture the script and the
    // models on this stack.
    render::await(settings->waitForTasks(), 5000);
    // The view is deleted by hand so it goes before the window and models it reads; the window is
    // declared after it and would otherwise be destroyed first.
    item.reset();
    settleFor(50);
    return ok;
}

} // namespace pylora

#include "RenderSettingsGeneral.moc"
