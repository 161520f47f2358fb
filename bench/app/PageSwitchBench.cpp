// Switching pages and settings groups in the whole app, each until its first rendered frame:
// the seven pages of the sidebar (each opened from the page before it), and the settings
// groups the tab row offers (each the first switch to it on a settings page opened afresh; the
// extensions group with both API cards saved on and 32 detected addresses each). Each case's
// median is printed as a ratio to the median of all cases in the same run; goal: none above 2.
//
//     QT_QPA_PLATFORM=offscreen dbus-run-session -- build/release/bench/app/page_switch_bench [rounds, default 15]
// (BENCH_ADDRESSES=N lists N addresses in place of 32.)
#include "app/HostApp.h"
#include "app/HostAppDelegate.h"
#include "app/HostRootViewModel.h"
#include "app/HostSection.h"
#include "app/HostWindows.h"
#include "common/Preferences.h"
#include "design/HostDesignKit.h"
#include "platform/NetworkInterfaces.h"
#include "settings/qml/SettingsAPICards.h"
#include "settings/qml/SettingsPageModel.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

using namespace pylora;
using namespace pylora::app;
using settings::SettingsGroup;

namespace {

void writeOwnerOnly(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
    file.close();
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The whole app in a private home, no Gateway listening, its main window shown.
struct App {
    QString folder;
    Preferences preferences;
    QQmlApplicationEngine engine;
    std::unique_ptr<HostAppDelegate> delegate;
    std::unique_ptr<HostApp> hostApp;
    std::unique_ptr<HostWindows> windows;
    bool swapped = false;

    explicit App(const QString &home)
        : folder(home + QStringLiteral("/data/Pylora")), preferences(home + QStringLiteral("/config/Pylora/bench.json"))
    {
        QDir().mkpath(folder);
        const QByteArray key(64, 'a');
        writeOwnerOnly(folder + QStringLiteral("/gateway.json"),
                       R"({"version":1,"hostId":"h","codexExecutable":"/usr/bin/codex","codexVersion":"0.9.0","deviceName":"Desk","port":9})");
        writeOwnerOnly(folder + QStringLiteral("/codex-api.json"), R"({"enabled":true,"host":"0.0.0.0","port":4500,"key":")" + key + R"("})");
        writeOwnerOnly(folder + QStringLiteral("/generation-api.json"), R"({"enabled":true,"key":")" + key + R"("})");

        design::install(engine, nullptr);
        HostAppDelegate::Setup setup;
        setup.environment.supportFolder = folder;
        setup.environment.preferences = &preferences;
        setup.environment.currentBuild = QStringLiteral("100");
        setup.quit = [] {};
        delegate = std::make_unique<HostAppDelegate>(setup);
        hostApp = std::make_unique<HostApp>(delegate.get(), HostApp::Actions{[] {}, [] {}});
        windows = std::make_unique<HostWindows>(hostApp.get(), &engine);
        delegate->setShowMainWindow([this] { windows->revealMainWindow(); });
        windows->revealMainWindow();
        QObject::connect(windows->mainWindow(), &QQuickWindow::frameSwapped, [this] { swapped = true; });

        // Every settings page the shell makes lists 32 addresses.
        platform::InterfaceSnapshot interfaces;
        for (int i = 0; i < (qEnvironmentVariableIsSet("BENCH_ADDRESSES") ? qEnvironmentVariableIntValue("BENCH_ADDRESSES") : 32); ++i)
            interfaces.addresses.append({QStringLiteral("en%1").arg(i), QStringLiteral("192.168.%1.%2").arg(i / 8).arg(10 + i)});
        QObject::connect(root(), &HostRootViewModel::settingsPageChanged, root(), [this, interfaces] {
            if (auto *page = root()->settingsPage())
                page->apiCards()->setInterfaceSource([interfaces] { return interfaces; });
        });
        settle(500);
    }
    ~App()
    {
        windows.reset();
        hostApp.reset();
        delegate.reset();
        settle(50);
    }

    HostRootViewModel *root() const { return hostApp->root(); }

    static void settle(int ms)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    // Runs the change and returns the milliseconds until the first frame after it.
    template <typename Change>
    double timed(Change change)
    {
        QElapsedTimer timer;
        timer.start();
        swapped = false;
        change();
        windows->mainWindow()->update(); // a frame even when nothing changed
        while (!swapped)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        // What the switch posted (deferred deletions, model reads) is not the next case's.
        settle(30);
        return ms;
    }
};

const char *groupName(SettingsGroup group)
{
    switch (group) {
    case SettingsGroup::general: return "settings group general";
    case SettingsGroup::remote: return "settings group remote";
    case SettingsGroup::notifications: return "settings group notifications";
    case SettingsGroup::privacy: return "settings group privacy";
    case SettingsGroup::updates: return "settings group updates";
    case SettingsGroup::codexAPI: return "settings group extensions (32 addresses)";
    }
    return "";
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/cache")).toUtf8());
    qputenv("XDG_STATE_HOME", (home.path() + QStringLiteral("/state")).toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;

    std::map<std::string, std::vector<double>> samples;
    std::vector<std::string> order;
    auto record = [&](const std::string &name, double ms, bool counted) {
        if (!samples.count(name))
            order.push_back(name);
        if (counted)
            samples[name].push_back(ms);
        else
            samples[name];
    };

    {
        App app(home.path());
        const std::vector<SettingsGroup> groups = {SettingsGroup::general, SettingsGroup::remote, SettingsGroup::notifications,
                                                   SettingsGroup::privacy, SettingsGroup::codexAPI};
        // Round 0 compiles every component and is not counted.
        for (int round = 0; round <= rounds; ++round) {
            for (HostSection section : AllHostSections) {
                const double ms = app.timed([&] { app.root()->selectSection(section); });
                record("page " + rawValue(section).toStdString(), ms, round > 0);
            }
            for (SettingsGroup group : groups) {
                app.timed([&] { app.root()->selectSection(HostSection::overview); });
                app.timed([&] { app.root()->selectSection(HostSection::settings); });
                auto *page = app.root()->settingsPage();
                if (group == SettingsGroup::general)
                    app.timed([&] { page->selectGroup(SettingsGroup::privacy); });
                const double ms = app.timed([&] { page->selectGroup(group); });
                record(groupName(group), ms, round > 0);
            }
        }
    }

    std::vector<double> medians;
    for (const auto &name : order)
        medians.push_back(median(samples[name]));
    const double overall = median(medians);
    std::printf("page and settings group switches to the first frame, %d rounds; goal: every ratio at most 2.00\n", rounds);
    std::printf("%-44s %9s %9s %9s %7s\n", "case", "median", "min", "max", "ratio");
    double worst = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        const auto &values = samples[order[i]];
        const double ratio = medians[i] / overall;
        worst = std::max(worst, ratio);
        std::printf("%-44s %6.2f ms %6.2f ms %6.2f ms %6.2fx\n", order[i].c_str(), medians[i], *std::min_element(values.begin(), values.end()),
                    *std::max_element(values.begin(), values.end()), ratio);
    }
    std::printf("median of all cases: %.2f ms; highest ratio: %.2fx (goal at most 2.00)\n", overall, worst);
    return 0;
}
