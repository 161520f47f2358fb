/*
 * Sets up a HostSettingsModel and a GatewayStatusModel on top of the lifecycle fixture. Every
 * status reader and the notification command sender goes through a shared ScriptedReader that the
 * test scripts. Each call logs its port. It then waits for the script's release signal while hold
 * is set, or yields one event-loop turn otherwise. Finally it throws the scripted failure or
 * returns a copy of the scripted value. makeSettings must follow make, because it reads the
 * lifecycle model's port.
 */
#pragma once

// The settings model over the lifecycle fixture (fake login service, probe and configuration),
// a health poller and readers whose replies the test scripts and may hold back.
#include "LifecycleModelFixture.h"

#include "FakeGateway.h"
#include "gateway_client/GatewayStatusModel.h"
#include "settings/HostSettingsModel.h"

#include <QCoroSignal>

#include <ostream>

// Lets gtest print a QString as quoted text in failure messages; it sits in Qt's namespace so
// argument-dependent lookup finds it.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE

namespace pylora::settings {
// Prints the kind as its integer value with the title and message, so a failed comparison of
// notices shows readable fields.
inline void PrintTo(const SettingsNotice &notice, std::ostream *os)
{
    *os << "{kind " << int(notice.kind) << ", " << notice.title.toStdString() << ", " << notice.message.toStdString() << "}";
}
} // namespace pylora::settings

namespace pylora::test {

// Gives qCoro a QObject signal to await; each ScriptedReader owns one.
class ReaderRelease : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void released();
};

// One scripted reader: records the ports it was asked about; answers `value`, or throws
// `failure` when set; waits for release() while `hold` is set.
template <typename T>
struct ScriptedReader {
    T value{};
    std::optional<QString> failure;
    bool hold = false;
    QList<int> ports;
    ReaderRelease gate;

    // Clears hold before emitting, so a call that starts afterwards answers at once instead of
    // waiting for another release.
    void release()
    {
        hold = false;
        emit gate.released();
    }
};

// The port is logged before any wait, so a held call already counts in readerCalls; the zero sleep
// makes even an unheld reply arrive on a later event-loop turn, never synchronously.
template <typename T>
QCoro::Task<T> answer(std::shared_ptr<ScriptedReader<T>> script, int port)
{
    script->ports.append(port);
    if (script->hold)
        co_await qCoro(&script->gate, &ReaderRelease::released);
    else
        co_await sleepFor(std::chrono::milliseconds(0));
    // Checked after the wait, so a test may set failure or value while a call is held and that
    // call uses them.
    if (script->failure)
        throw Error(*script->failure);
    T reply = script->value; // co_return of an lvalue moves from it
    co_return reply;
}

struct SettingsModelFixture : LifecycleModelFixture {
    std::shared_ptr<ScriptedReader<bool>> runningSessions = std::make_shared<ScriptedReader<bool>>();
    std::shared_ptr<ScriptedReader<gateway::GatewayNotificationStatus>> notifications =
        std::make_shared<ScriptedReader<gateway::GatewayNotificationStatus>>();
    std::shared_ptr<ScriptedReader<gateway::GatewayCodexAPIStatus>> codexAPI = std::make_shared<ScriptedReader<gateway::GatewayCodexAPIStatus>>();
    std::shared_ptr<ScriptedReader<gateway::GatewayGenerationAPIStatus>> generationAPI =
        std::make_shared<ScriptedReader<gateway::GatewayGenerationAPIStatus>>();
    std::shared_ptr<ScriptedReader<gateway::GatewayNotificationStatus>> commands =
        std::make_shared<ScriptedReader<gateway::GatewayNotificationStatus>>();
    QList<gateway::GatewayAdminClient::NotificationAction> sentCommands;
    std::unique_ptr<gateway::GatewayStatusModel> status;
    std::unique_ptr<settings::HostSettingsModel> settings;

    // Drops the models first, then emits every released signal so no reader coroutine is left
    // suspended on a gate.
    ~SettingsModelFixture()
    {
        settings.reset();
        status.reset();
        for (auto *gate : {&runningSessions->gate, &notifications->gate, &codexAPI->gate, &generationAPI->gate, &commands->gate})
            emit gate->released();
    }

    // Lifecycle model first (see make), then the settings model over it.
    settings::HostSettingsModel &makeSettings()
    {
        // The status model takes its port from the lifecycle model, so make must have run before
        // this.
        status = std::make_unique<gateway::GatewayStatusModel>(model->networkSettings().port);
        settings::HostSettingsModel::Setup setup;
        setup.lifecycle = model.get();
        setup.status = status.get();
        auto running = runningSessions;
        setup.hasRunningSessions = [running](int port) { return answer(running, port); };
        auto notification = notifications;
        setup.readNotificationStatus = [notification](int port) { return answer(notification, port); };
        auto codex = codexAPI;
        setup.readCodexAPIStatus = [codex](int port) { return answer(codex, port); };
        auto generation = generationAPI;
        setup.readGenerationAPIStatus = [generation](int port) { return answer(generation, port); };
        auto command = commands;
        // A raw pointer is enough: settings is reset in the destructor body, before sentCommands
        // itself is destroyed.
        auto *sent = &sentCommands;
        setup.sendNotificationCommand = [command, sent](int port, gateway::GatewayAdminClient::NotificationAction action) {
            sent->append(action);
            return answer(command, port);
        };
        settings = std::make_unique<settings::HostSettingsModel>(std::move(setup));
        return *settings;
    }

    // Counts calls across all five scripts, e.g. one running-sessions call and two Codex reads
    // give 3.
    int readerCalls() const
    {
        return runningSessions->ports.size() + notifications->ports.size() + codexAPI->ports.size() + generationAPI->ports.size() +
               commands->ports.size();
    }
};

} // namespace pylora::test
