/*
 * Gives each shell test a support folder under XDG_DATA_HOME, preferences under XDG_CONFIG_HOME,
 * and, unless told otherwise, a coordinator over that folder. The coordinator reads the others
 * member on each call, as its list of other running copies. environment() and makeModels() hand
 * these to the code under test, and the write helpers place files such as gateway.json in the
 * folder.
 */
#pragma once

#include "app/HostAppModels.h"
#include "app/HostInstanceCoordinator.h"
#include "common/Preferences.h"

#include <QDir>
#include <QFile>

#include <memory>

namespace pylora::test {

// A support folder in the test's private home, the app's defaults, and a managing coordinator.
struct ShellFixture {
    QString folder = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Pylora");
    Preferences preferences{qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Pylora/test.json")};
    QList<app::HostRunningApplication> others;
    std::shared_ptr<app::HostInstanceCoordinator> coordinator;

    explicit ShellFixture(bool takeLock = true)
    {
        QDir().mkpath(folder);
        // With takeLock false, coordinator stays null and the folder is left for another process
        // to manage.
        if (takeLock)
            coordinator = std::make_shared<app::HostInstanceCoordinator>(folder, [this] { return others; });
    }

    app::HostEnvironment environment() const
    {
        app::HostEnvironment environment;
        environment.supportFolder = folder;
        // HostEnvironment holds a non-const pointer, so the const is cast away; the fixture must
        // outlive the environment.
        environment.preferences = const_cast<Preferences *>(&preferences);
        environment.currentBuild = QStringLiteral("100");
        return environment;
    }

    std::unique_ptr<app::HostAppModels> makeModels() const
    {
        return std::make_unique<app::HostAppModels>(coordinator, environment());
    }

    void writeFile(const QString &name, const QByteArray &bytes) const
    {
        // Truncate replaces any earlier content of the file.
        QFile file(folder + QLatin1Char('/') + name);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(bytes);
    }

    void writeGatewayConfiguration(int port) const
    {
        writeFile(QStringLiteral("gateway.json"),
                  QStringLiteral(R"({"version":1,"hostId":"h","codexExecutable":"/usr/bin/codex","codexVersion":"0.9.0","deviceName":"Desk","port":%1})")
                      .arg(port)
                      .toUtf8());
    }
};

} // namespace pylora::test
