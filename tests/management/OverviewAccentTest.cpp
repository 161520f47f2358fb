/*
 * Checks heroAccent and serviceAccent against one table of cases. Each case builds
 * ServiceAccentInputs from a Gateway status, a lifecycle state and a health flag, and may adjust
 * one more field, then names the expected color roles. The hero follows the Gateway's health,
 * while the service color also weighs registration and whether the service is wanted. For example,
 * "enabled but not wanted" keeps the hero at success but turns the service to warning.
 */
#include "management/qml/OverviewAccent.h"

#include <gtest/gtest.h>

namespace pylora::management::test {

using Status = gateway::GatewayStatusModel::State;
using Service = platform::GatewayServiceStatus;
using C = pylora::ColorRole;

TEST(OverviewAccent, HeroAndServiceTables)
{
    struct Case {
        const char *name;
        ServiceAccentInputs inputs;
        C hero;
        C service;
    };
    // Health defaults to present; every other field keeps ServiceAccentInputs' own defaults unless
    // a case changes it through with.
    const auto in = [](Status status, Service state, bool health = true) {
        ServiceAccentInputs inputs;
        inputs.status = status;
        inputs.lifecycleState = state;
        inputs.hasHealth = health;
        return inputs;
    };
    // Takes the inputs by value, lets a generic lambda change one field, and returns the copy, so
    // a case stays a single expression.
    const auto with = [](ServiceAccentInputs inputs, auto change) {
        change(inputs);
        return inputs;
    };
    const QList<Case> cases{
        {"ready", in(Status::ready, Service::Enabled), C::SuccessIndicator, C::SuccessText},
        {"degraded", in(Status::degraded, Service::Enabled), C::Warning, C::Warning},
        {"offline", in(Status::offline, Service::Enabled, false), C::Error, C::Error},
        {"checking", in(Status::checking, Service::Enabled, false), C::SecondaryText, C::SecondaryText},
        {"working while ready", with(in(Status::ready, Service::Enabled), [](auto &i) { i.isWorking = true; }), C::SecondaryText, C::SecondaryText},
        {"stopping while offline", with(in(Status::offline, Service::Enabled), [](auto &i) { i.stopping = true; }), C::SecondaryText,
         C::SecondaryText},
        {"awaiting approval while ready", in(Status::ready, Service::RequiresApproval), C::Warning, C::Warning},
        {"enabled but not wanted", with(in(Status::ready, Service::Enabled), [](auto &i) { i.desiredRunning = false; }), C::SuccessIndicator,
         C::Warning},
        {"switched off, no health", with(in(Status::offline, Service::NotRegistered, false), [](auto &i) { i.desiredRunning = false; }),
         C::SecondaryText, C::SecondaryText},
        {"not registered, older Gateway degraded", in(Status::degraded, Service::NotRegistered), C::Warning, C::SecondaryText},
        {"registration missing", in(Status::offline, Service::NotFound, false), C::Error, C::SecondaryText},
        {"startup still checking", with(in(Status::offline, Service::Enabled), [](auto &i) { i.startupChecking = true; }),
         C::Error, C::SecondaryText},
    };
    // Both functions get the same inputs, so one row pins the hero and service colors together.
    for (const auto &c : cases) {
        EXPECT_EQ(heroAccent(c.inputs), c.hero) << c.name;
        EXPECT_EQ(serviceAccent(c.inputs), c.service) << c.name;
    }
}

} // namespace pylora::management::test
