#pragma once

#include "CoroTest.h"
#include "FakeGateway.h"
#include "gateway_client/GatewayAdminClient.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <optional>

namespace pylora::gateway::test {

using pylora::test::FakeGateway;
using pylora::test::runTask;

inline const QString testToken = QString(64, QLatin1Char('t'));

// The error a task ends with, or nothing when it succeeds.
template <typename T>
std::exception_ptr failureOf(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// Rethrows the failure of `task` as E and returns it; fails the test for anything else.
template <typename E, typename T>
std::optional<E> errorOf(QCoro::Task<T> task)
{
    const auto failure = failureOf(std::move(task));
    if (!failure) {
        ADD_FAILURE() << "expected a failure";
        return std::nullopt;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const E &error) {
        return error;
    } catch (const std::exception &other) {
        ADD_FAILURE() << "unexpected error: " << other.what();
    }
    return std::nullopt;
}

inline QJsonObject jsonBody(const QByteArray &bytes)
{
    return QJsonDocument::fromJson(bytes).object();
}

// A client of the fake with a fixed token and the real listener check.
inline std::unique_ptr<GatewayAdminClient> clientFor(const FakeGateway &server, GatewayAdminClient::Options options = {})
{
    if (!options.readCredential)
        options.readCredential = [] { return testToken; };
    return std::make_unique<GatewayAdminClient>(GatewayAdminClient::loopbackUrl(server.port()), std::move(options));
}

} // namespace pylora::gateway::test
