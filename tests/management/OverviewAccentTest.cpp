#include "management/qml/OverviewAccent.h"

#include <gtest/gtest.h>

namespace pylora::management::test {

using Status = gateway::GatewayStatusModel::State;
using Service = platform::GatewayServiceStatus;
using C = AccentColor;

TEST(OverviewAccent, HeroAndServiceTables)
{
    struct Case {
        const char *name;
        ServiceAccentInputs inputs;
        C hero;
        C service;
    };
    const auto in = [](Status status, Service state, bool health = true) {
        ServiceAccentInputs inputs;
        inputs.status = status;
        inputs.lifecycleState = state;
        inputs.hasHealth = health;
        inputs.startupPhase = QStringLiteral("已就绪");
        return inputs;
    };
    const auto with = [](ServiceAccentInputs inputs, auto change) {
        change(inputs);
        return inputs;
    };
    const QList<Case> cases{
        {"ready", in(Status::ready, Service::Enabled), C::successIndicator, C::successText},
        {"degraded", in(Status::degraded, Service::Enabled), C::warning, C::warning},
        {"offline", in(Status::offline, Service::Enabled, false), C::error, C::error},
        {"checking", in(Status::checking, Service::Enabled, false), C::secondaryText, C::secondaryText},
        {"working while ready", with(in(Status::ready, Service::Enabled), [](auto &i) { i.isWorking = true; }), C::secondaryText, C::secondaryText},
        {"stopping while offline", with(in(Status::offline, Service::Enabled), [](auto &i) { i.stopping = true; }), C::secondaryText,
         C::secondaryText},
        {"awaiting approval while ready", in(Status::ready, Service::RequiresApproval), C::warning, C::warning},
        {"enabled but not wanted", with(in(Status::ready, Service::Enabled), [](auto &i) { i.desiredRunning = false; }), C::successIndicator,
         C::warning},
        {"switched off, no health", with(in(Status::offline, Service::NotRegistered, false), [](auto &i) { i.desiredRunning = false; }),
         C::secondaryText, C::secondaryText},
        {"not registered, older Gateway degraded", in(Status::degraded, Service::NotRegistered), C::warning, C::secondaryText},
        {"registration missing", in(Status::offline, Service::NotFound, false), C::error, C::secondaryText},
        {"startup still checking", with(in(Status::offline, Service::Enabled), [](auto &i) { i.startupPhase = QStringLiteral("正在检查"); }),
         C::error, C::secondaryText},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(heroAccent(c.inputs), c.hero) << c.name;
        EXPECT_EQ(serviceAccent(c.inputs), c.service) << c.name;
    }
}

} // namespace pylora::management::test
