// Switching the shown settings page to the extensions group (both API cards saved on, with 32
// detected local addresses each) until its first rendered frame, and, as the reference,
// switching to the privacy group, in the same process. Report: the "ratio" counter of the
// extensions case (goal: at most 2).
#include "LifecycleModelFixture.h"

#include "design/HostDesignKit.h"
#include "gateway_client/GatewayStatusModel.h"
#include "settings/HostPowerModel.h"
#include "settings/HostSettingsModel.h"
#include "settings/qml/SettingsAPICards.h"
#include "settings/qml/SettingsPageModel.h"
#include "update/MacUpdateModel.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <benchmark/benchmark.h>

Q_IMPORT_QML_PLUGIN(Pylora_SettingsPlugin)

using namespace pylora;
using settings::SettingsGroup;

namespace {

// The page, shown in a window, over models whose API settings are saved on.
struct ShownPage {
    test::LifecycleModelFixture fixture;
    std::unique_ptr<gateway::GatewayStatusModel> status;
    std::unique_ptr<settings::HostSettingsModel> model;
    std::unique_ptr<settings::HostPowerModel> power;
    std::unique_ptr<update::MacUpdateModel> updates;
    std::unique_ptr<settings::SettingsPageModel> page;
    std::unique_ptr<QObject> view;
    QQuickWindow window;
    bool swapped = false;

    explicit ShownPage(QQmlEngine &engine)
    {
        fixture.writeConfiguration(8787);
        auto &lifecycle = fixture.make(platform::GatewayServiceStatus::NotRegistered, false);
        status = std::make_unique<gateway::GatewayStatusModel>(8787);
        settings::HostSettingsModel::Setup setup;
        setup.lifecycle = &lifecycle;
        setup.status = status.get();
        // The status reads answer at once, so that no network wait enters the figure.
        setup.readCodexAPIStatus = [](int) -> QCoro::Task<gateway::GatewayCodexAPIStatus> { co_return {}; };
        setup.readGenerationAPIStatus = [](int) -> QCoro::Task<gateway::GatewayGenerationAPIStatus> { co_return {}; };
        model = std::make_unique<settings::HostSettingsModel>(std::move(setup));
        model->setGenerationAPIEnabled(true);
        test::runTask(model->applyGenerationAPI(true, false));
        model->setCodexAPIEnabled(true);
        test::runTask(model->applyCodexAPI(*model->codexAPIDraft(), false));
        power = std::make_unique<settings::HostPowerModel>(settings::HostPowerSettingsStore{fixture.folder}, 8787, [] { return true; });
        update::MacUpdateModel::Setup updateSetup;
        updateSetup.lifecycle = &lifecycle;
        updateSetup.directory = fixture.folder;
        updateSetup.preferences = &fixture.preferences;
        updates = std::make_unique<update::MacUpdateModel>(std::move(updateSetup));
        settings::SettingsPageModel::Setup pageSetup;
        pageSetup.settings = model.get();
        pageSetup.lifecycle = &lifecycle;
        pageSetup.status = status.get();
        pageSetup.power = power.get();
        pageSetup.update = updates.get();
        page = std::make_unique<settings::SettingsPageModel>(std::move(pageSetup));
        platform::InterfaceSnapshot interfaces;
        for (int i = 0; i < 32; ++i)
            interfaces.addresses.append({QStringLiteral("en%1").arg(i), QStringLiteral("192.168.%1.%2").arg(i / 8).arg(10 + i)});
        page->apiCards()->setInterfaceSource([interfaces] { return interfaces; });

        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Pylora/Settings/SettingsView.qml")));
        view.reset(component.createWithInitialProperties({{QStringLiteral("pageModel"), QVariant::fromValue<QObject *>(page.get())}}));
        auto *item = qobject_cast<QQuickItem *>(view.get());
        window.resize(900, 700);
        item->setParentItem(window.contentItem());
        item->setSize(QSizeF(900, 700));
        QObject::connect(&window, &QQuickWindow::frameSwapped, [this] { swapped = true; });
        window.show();
        show(SettingsGroup::general);
    }
    ~ShownPage()
    {
        view.reset();
        test::runTask(model->waitForTasks());
    }

    // Selects the group and returns the seconds until its first frame.
    double show(SettingsGroup group)
    {
        QElapsedTimer timer;
        timer.start();
        swapped = false;
        page->selectGroup(group);
        while (!swapped)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return double(timer.nsecsElapsed()) / 1e9;
    }
};

QQmlEngine *engine = nullptr;
std::unique_ptr<ShownPage> shown;
double referenceSeconds = 0;

double switchTo(benchmark::State &state, SettingsGroup group)
{
    double total = 0;
    for (auto _ : state) {
        shown->show(SettingsGroup::general); // not counted: the time is set by hand
        const double seconds = shown->show(group);
        state.SetIterationTime(seconds);
        total += seconds;
    }
    return total / double(state.iterations());
}

void PrivacyGroup(benchmark::State &state)
{
    referenceSeconds = switchTo(state, SettingsGroup::privacy);
}

void ExtensionsGroup(benchmark::State &state)
{
    const double seconds = switchTo(state, SettingsGroup::codexAPI);
    if (referenceSeconds > 0)
        state.counters["ratio"] = seconds / referenceSeconds;
}

} // namespace

// The reference runs first, so that the extensions case can report its ratio.
BENCHMARK(PrivacyGroup)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ExtensionsGroup)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    QQmlEngine qmlEngine;
    design::install(qmlEngine, nullptr);
    engine = &qmlEngine;
    shown = std::make_unique<ShownPage>(qmlEngine);
    // One warm-up of each, so that neither case pays for compiling its components alone.
    shown->show(SettingsGroup::privacy);
    shown->show(SettingsGroup::codexAPI);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    shown.reset();
    return 0;
}
