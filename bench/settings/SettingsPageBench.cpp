// Opening the settings page (general group, its models in place) to its first rendered frame,
// and, as the reference, an empty collection page of the design kit, in the same process.
// Report: the "ratio" counter of the settings case (goal: at most 3).
#include "LifecycleModelFixture.h"

#include "design/HostDesignKit.h"
#include "gateway_client/GatewayStatusModel.h"
#include "settings/HostPowerModel.h"
#include "settings/HostSettingsModel.h"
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
Q_IMPORT_QML_PLUGIN(Pylora_UpdatePlugin)

using namespace pylora;

namespace {

QQmlEngine *engine = nullptr;
double referenceSeconds = 0;

// Creates the page in a window and waits for its first frame; returns the seconds it took.
double openToFirstFrame(const QUrl &url, const QVariantMap &properties)
{
    QElapsedTimer timer;
    timer.start();
    QQmlComponent component(engine, url);
    std::unique_ptr<QObject> object(component.createWithInitialProperties(properties));
    auto *item = qobject_cast<QQuickItem *>(object.get());
    QQuickWindow window;
    window.resize(900, 700);
    item->setParentItem(window.contentItem());
    item->setSize(QSizeF(900, 700));
    bool swapped = false;
    QObject::connect(&window, &QQuickWindow::frameSwapped, [&] { swapped = true; });
    window.show();
    while (!swapped)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    object.reset();
    return seconds;
}

void EmptyCollectionPage(benchmark::State &state)
{
    double total = 0;
    for (auto _ : state) {
        const double seconds = openToFirstFrame(QUrl(QStringLiteral("qrc:/Pylora/Design/HostCollectionPage.qml")),
                                                {{QStringLiteral("title"), QStringLiteral("设备")}});
        state.SetIterationTime(seconds);
        total += seconds;
    }
    referenceSeconds = total / double(state.iterations());
}

void SettingsPage(benchmark::State &state)
{
    test::LifecycleModelFixture fixture;
    fixture.writeConfiguration(8787);
    auto &lifecycle = fixture.make(platform::GatewayServiceStatus::NotRegistered, false);
    gateway::GatewayStatusModel status(8787);
    settings::HostSettingsModel::Setup setup;
    setup.lifecycle = &lifecycle;
    setup.status = &status;
    settings::HostSettingsModel model(std::move(setup));
    settings::HostPowerModel power(settings::HostPowerSettingsStore{fixture.folder}, 8787, [] { return true; });
    update::MacUpdateModel::Setup updateSetup;
    updateSetup.lifecycle = &lifecycle;
    updateSetup.directory = fixture.folder;
    updateSetup.preferences = &fixture.preferences;
    update::MacUpdateModel updates(std::move(updateSetup));
    // A page model is made each time the page is shown.
    auto open = [&] {
        settings::SettingsPageModel::Setup pageSetup;
        pageSetup.settings = &model;
        pageSetup.lifecycle = &lifecycle;
        pageSetup.status = &status;
        pageSetup.power = &power;
        pageSetup.update = &updates;
        settings::SettingsPageModel page(std::move(pageSetup));
        return openToFirstFrame(QUrl(QStringLiteral("qrc:/Pylora/Settings/SettingsView.qml")),
                                {{QStringLiteral("pageModel"), QVariant::fromValue<QObject *>(&page)}});
    };
    // The warm-up: the module's first load is paid once per process, not each time the page opens.
    open();
    double total = 0;
    for (auto _ : state) {
        const double seconds = open();
        state.SetIterationTime(seconds);
        total += seconds;
    }
    if (referenceSeconds > 0)
        state.counters["ratio"] = total / double(state.iterations()) / referenceSeconds;
}

} // namespace

// The reference runs first, so that the settings case can report its ratio.
BENCHMARK(EmptyCollectionPage)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SettingsPage)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    QQmlEngine qmlEngine;
    design::install(qmlEngine, nullptr);
    engine = &qmlEngine;
    // The reference's warm-up; the settings case warms itself up with its models in place.
    openToFirstFrame(QUrl(QStringLiteral("qrc:/Pylora/Design/HostCollectionPage.qml")), {});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
