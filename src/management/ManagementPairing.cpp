// The one-time pairing code: create (revoking a shown code first), poll, replace an expired
// code, revoke, and the local ends of the flow. Every step shares one revision: a step
// overtaken by a newer create, a revoke or a reset changes nothing when its reply arrives.
// Only the calling task's cancellation is silent: a send gate that refuses (a maintenance hold)
// publishes its text, so the page says why no code comes and slows its polling.
#include "GatewayManagementModel.h"
#include "Attempt.h"
#include "ManagementLogging.h"
#include "common/Failure.h"
#include "gateway_client/GatewayAdminError.h"

#include <QPointer>

namespace pylora::management {

namespace {
const QString RevokeUnconfirmed = QStringLiteral("旧二维码尚未确认作废，请重试。");
const QString PairingEnded = QStringLiteral("配对已结束，请重新生成二维码。");

// The Gateway keeps its codes in memory: after a restart it answers 404 for the code on show.
// That code is void, as if invalidated; kept as a passing failure, it could never be replaced.
bool isUnknownCode(const std::exception_ptr &failure)
{
    if (!failure)
        return false;
    try {
        std::rethrow_exception(failure);
    } catch (const gateway::GatewayAdminError &error) {
        return error.httpStatus() == 404;
    } catch (...) {
        return false;
    }
}
} // namespace

void GatewayManagementModel::applyCompletedStatus(const gateway::PairingStatus &status)
{
    if (!status.deviceId)
        throw gateway::GatewayAdminError::invalidResponse();
    m_pairing.code.reset();
    m_pairing.result = status;
    m_pairing.completed = true;
}

QCoro::Task<> GatewayManagementModel::createPairing(PairingConnection connection, gateway::DeviceGrantSelection grant,
                                                    Cancellation token)
{
    if (m_pairing.isCreating || token.isCancelled())
        co_return;
    QPointer self(this);
    if (m_pairing.code) {
        const bool revoked = co_await revokePairingCode(token);
        if (!self || !revoked)
            co_return;
    }

    const Revision::Token revision = m_pairing.revision.renew();
    m_pairing.connection = connection;
    m_pairing.isRefreshing = false;
    m_pairing.grant = grant;
    m_pairing.isCreating = true;
    m_pairing.completed = false;
    m_pairing.result.reset();
    m_pairing.code.reset();
    m_pairing.errorMessage.reset();
    announce(Pairing);

    const auto client = m_client;
    QCoro::Task<gateway::PairingCode> request = connection.kind == PairingConnection::Kind::direct
        ? client->createPairing(connection.endpoint, grant, token)
        : client->createRelayPairing(connection.baseURL, connection.routeId, grant, token);
    auto outcome = co_await attempt(std::move(request));
    std::optional<gateway::PairingCode> &code = outcome.reply;
    std::exception_ptr &failure = outcome.failure;
    if (!self || !m_pairing.revision.isCurrent(revision))
        co_return;
    if (!token.isCancelled()) {
        if (code)
            m_pairing.code = std::move(*code);
        else
            m_pairing.errorMessage = describeFailure(failure, lcManagement());
    }
    m_pairing.isCreating = false;
    announce(Pairing);
}

QCoro::Task<> GatewayManagementModel::regeneratePairingCode(Cancellation token)
{
    if (!m_pairing.connection || !m_pairing.grant)
        co_return;
    const PairingConnection connection = *m_pairing.connection;
    const gateway::DeviceGrantSelection grant = *m_pairing.grant;
    co_await createPairing(connection, grant, token);
}

QCoro::Task<> GatewayManagementModel::refreshPairingStatus(Cancellation token)
{
    if (!m_pairing.connection || m_pairing.completed || m_pairing.isCreating || m_pairing.isRefreshing)
        co_return;
    QPointer self(this);
    const Revision::Token revision = m_pairing.revision.current();
    m_pairing.isRefreshing = true;
    announce(Pairing);

    if (!m_pairing.code) {
        co_await regeneratePairingCode(token);
    } else {
        const QString pairingId = m_pairing.code->pairingId;
        const auto client = m_client;
        auto outcome = co_await attempt(client->fetchPairingStatus(pairingId, token));
        std::optional<gateway::PairingStatus> &status = outcome.reply;
        std::exception_ptr &failure = outcome.failure;
        if (!self)
            co_return;
        const bool current = m_pairing.revision.isCurrent(revision) && !token.isCancelled();
        bool regenerate = false;
        if (current && isUnknownCode(failure)) {
            qCInfo(lcManagement) << "the Gateway no longer knows the pairing code on show; the pairing ends";
            failure = nullptr;
            resetPairing();
            m_pairing.errorMessage = PairingEnded;
        }
        if (current && status) {
            try {
                if (status->pairingId != pairingId)
                    throw gateway::GatewayAdminError::invalidResponse();
                m_pairing.errorMessage.reset();
                switch (status->status) {
                case gateway::PairingStatus::State::pending:
                    break;
                case gateway::PairingStatus::State::used:
                    applyCompletedStatus(*status);
                    break;
                case gateway::PairingStatus::State::expired:
                    m_pairing.code.reset();
                    regenerate = true;
                    break;
                case gateway::PairingStatus::State::invalidated:
                    resetPairing();
                    m_pairing.errorMessage = PairingEnded;
                    break;
                }
            } catch (...) {
                failure = std::current_exception();
            }
        }
        if (current && failure)
            m_pairing.errorMessage = describeFailure(failure, lcManagement());
        announce(Pairing);
        if (regenerate) {
            // No code is on show any more, so the new one is requested without a revoke.
            co_await regeneratePairingCode(token);
        }
    }
    if (!self)
        co_return;
    if (m_pairing.revision.isCurrent(revision)) {
        m_pairing.isRefreshing = false;
        announce(Pairing);
    }
}

QCoro::Task<bool> GatewayManagementModel::revokePairingCode(Cancellation token)
{
    if (m_pairing.isCreating)
        co_return false;
    if (!m_pairing.code) {
        resetPairing();
        co_return true;
    }
    QPointer self(this);
    const gateway::PairingCode code = *m_pairing.code;
    const Revision::Token revision = m_pairing.revision.renew();
    m_pairing.isCreating = true;
    // The status read this overtakes will not clear its own mark; left set, it would refuse
    // every later poll and a used code would never be reported.
    m_pairing.isRefreshing = false;
    announce(Pairing);

    const auto client = m_client;
    auto outcome = co_await attempt(client->deletePairing(code.pairingId, token));
    std::optional<gateway::PairingStatus> &status = outcome.reply;
    std::exception_ptr &failure = outcome.failure;
    if (!self)
        co_return false;
    if (!m_pairing.revision.isCurrent(revision) || token.isCancelled()) {
        if (m_pairing.revision.isCurrent(revision)) {
            m_pairing.isCreating = false;
            announce(Pairing);
        }
        co_return false;
    }
    if (isUnknownCode(failure)) {
        qCInfo(lcManagement) << "the Gateway no longer knows the pairing code it was asked to revoke";
        resetPairing();
        co_return true;
    }
    if (status) {
        try {
            if (status->pairingId != code.pairingId)
                throw gateway::GatewayAdminError::invalidResponse();
            switch (status->status) {
            case gateway::PairingStatus::State::expired:
            case gateway::PairingStatus::State::invalidated:
                resetPairing();
                co_return true;
            case gateway::PairingStatus::State::used:
                applyCompletedStatus(*status);
                m_pairing.isCreating = false;
                announce(Pairing);
                co_return false;
            case gateway::PairingStatus::State::pending:
                throw gateway::GatewayAdminError::invalidResponse();
            }
        } catch (...) {
            failure = std::current_exception();
        }
    }
    m_pairing.errorMessage = RevokeUnconfirmed + describeFailure(failure, lcManagement());
    m_pairing.isCreating = false;
    announce(Pairing);
    co_return false;
}

void GatewayManagementModel::cancelPairing()
{
    if (m_pairing.completed) {
        resetPairing();
        return;
    }
    m_pairing.revision.renew();
    m_pairing.isRefreshing = false;
    m_pairing.isCreating = false;
    announce(Pairing);
}

} // namespace pylora::management
