// The four reads: devices, projects (re-read while the Gateway is still refreshing them),
// suggested folders and diagnostics. Each takes a new revision before it sends; a reply
// applies, and the loading flag clears, only while that revision is still the area's.
#include "GatewayManagementModel.h"
#include "Attempt.h"
#include "ManagementLogging.h"
#include "common/Failure.h"

#include <QPointer>

namespace pylora::management {

using namespace std::chrono_literals;

namespace {
// This is the upper bound on how long refreshProjects keeps re-reading while the Gateway reports
// its projects as still refreshing.
constexpr auto RefreshingWindow = 30s;
// This is the pause between those re-reads, giving about one read per second within the window,
// and fewer when reads are slow.
constexpr auto RefreshingInterval = 1s;
} // namespace

QCoro::Task<> GatewayManagementModel::refreshDevices(Cancellation token)
{
    // A cancelled token returns before the revision is renewed, so a read already in flight keeps
    // its claim.
    if (token.isCancelled())
        co_return;
    QPointer self(this);
    // Renewing makes every earlier devices read discard its reply, so only the newest read
    // applies.
    const Revision::Token revision = m_devices.revision.renew();
    m_devices.isLoading = true;
    m_devices.errorMessage.reset();
    announce(Devices | LoadingDevices);

    const auto client = m_client;
    auto outcome = co_await attempt(client->fetchDevices(token));
    std::optional<QList<gateway::ManagedDevice>> &fetched = outcome.reply;
    std::exception_ptr &failure = outcome.failure;
    // An overtaken read returns without clearing isLoading, because the newer owner of the
    // revision clears it.
    if (!self || !m_devices.revision.isCurrent(revision))
        co_return;
    if (!token.isCancelled()) {
        if (fetched) {
            applyDevices(std::move(*fetched));
        } else if (!isSilentFailure(failure)) {
            m_devices.errorMessage = describeFailure(failure, lcManagement());
            // A failed read also marks the connection information as not current.
            m_devices.hasCurrentConnections = false;
            qCInfo(lcManagement).noquote() << "devices read failed:" << *m_devices.errorMessage;
        }
    }
    m_devices.isLoading = false;
    announce(Devices | LoadingDevices);
}

void GatewayManagementModel::clearSessionFilterUnlessListed()
{
    // Nothing changes when there is no session management or no project filter is selected.
    if (!m_sessionManagement)
        return;
    const QString selected = m_sessionManagement->projectId();
    if (selected.isEmpty())
        return;
    const bool listed = std::any_of(m_projects.projects.begin(), m_projects.projects.end(),
                                    [&](const gateway::ManagedProject &project) { return project.id == selected; });
    if (!listed)
        m_sessionManagement->setProjectId(QString());
}

void GatewayManagementModel::applyProjects(QList<gateway::ManagedProject> projects)
{
    // The whole list is replaced and the session filter is checked against it; hasLoaded stays
    // true from the first applied list on.
    m_projects.projects = std::move(projects);
    clearSessionFilterUnlessListed();
    m_projects.hasLoaded = true;
    m_projects.updatedAt = QDateTime::currentDateTimeUtc();
}

QCoro::Task<> GatewayManagementModel::refreshProjects(Cancellation token)
{
    if (token.isCancelled())
        co_return;
    QPointer self(this);
    const Revision::Token revision = m_projects.revision.renew();
    m_projects.isLoading = true;
    m_projects.errorMessage.reset();
    announce(Projects);
    // The deadline is fixed once per call, so passes stop 30 s after the first send however many
    // have run.
    const BootClock::time_point deadline = m_clock.now() + RefreshingWindow;

    for (;;) {
        // Each pass asks through the client of its moment; a port change renews the revision,
        // so a pass never mixes two clients' replies.
        const auto client = m_client;
        auto outcome = co_await attempt(client->fetchProjects(token));
        std::optional<gateway::GatewayAdminClient::ProjectsResponse> &reply = outcome.reply;
        std::exception_ptr &failure = outcome.failure;
        if (!self || !m_projects.revision.isCurrent(revision))
            co_return;
        if (token.isCancelled())
            break;
        if (!reply) {
            if (!isSilentFailure(failure)) {
                m_projects.errorMessage = describeFailure(failure, lcManagement());
                qCInfo(lcManagement).noquote() << "projects read failed:" << *m_projects.errorMessage;
            }
            break;
        }
        // Each pass applies and announces its list, so the page updates while the Gateway is still
        // refreshing.
        applyProjects(std::move(reply->projects));
        announce(Projects);
        // A reply without the refreshing field counts as finished.
        if (!reply->refreshing.value_or(false) || m_clock.now() >= deadline)
            break;

        bool slept = true;
        // A sleep that throws ends the loop instead of propagating; the list applied so far stays.
        try {
            const auto sleep = m_clock.sleep;
            co_await sleep(RefreshingInterval, token);
        } catch (...) {
            slept = false;
        }
        // A port change or a newer read during the sleep takes the revision, and this loop then
        // stops without touching state.
        if (!self || !m_projects.revision.isCurrent(revision))
            co_return;
        if (!slept || token.isCancelled())
            break;
    }
    m_projects.isLoading = false;
    announce(Projects);
}

QCoro::Task<> GatewayManagementModel::refreshCandidates(Cancellation token)
{
    if (token.isCancelled())
        co_return;
    QPointer self(this);
    const Revision::Token revision = m_candidates.revision.renew();
    m_candidates.isLoading = true;
    m_candidates.errorMessage.reset();
    announce(Candidates);

    const auto client = m_client;
    auto outcome = co_await attempt(client->fetchProjectCandidates(token));
    std::optional<QList<gateway::ProjectCandidate>> &fetched = outcome.reply;
    std::exception_ptr &failure = outcome.failure;
    if (!self || !m_candidates.revision.isCurrent(revision))
        co_return;
    if (!token.isCancelled()) {
        if (fetched) {
            // A failed read keeps the previous candidates and hasLoaded, and only sets the
            // message.
            m_candidates.candidates = std::move(*fetched);
            m_candidates.hasLoaded = true;
        } else if (!isSilentFailure(failure)) {
            m_candidates.errorMessage = describeFailure(failure, lcManagement());
        }
    }
    m_candidates.isLoading = false;
    announce(Candidates);
}

QCoro::Task<> GatewayManagementModel::refreshDiagnostics(Cancellation token)
{
    if (token.isCancelled())
        co_return;
    QPointer self(this);
    const Revision::Token revision = m_diagnostics.revision.renew();
    m_diagnostics.isLoading = true;
    m_diagnostics.errorMessage.reset();
    announce(Diagnostics);

    const auto client = m_client;
    auto outcome = co_await attempt(client->fetchDiagnostics(token));
    std::optional<gateway::GatewayDiagnostics> &fetched = outcome.reply;
    std::exception_ptr &failure = outcome.failure;
    if (!self || !m_diagnostics.revision.isCurrent(revision))
        co_return;
    if (!token.isCancelled()) {
        // On failure the previous diagnostics remain, with the error message beside them.
        if (fetched)
            m_diagnostics.diagnostics = std::move(*fetched);
        else if (!isSilentFailure(failure))
            m_diagnostics.errorMessage = describeFailure(failure, lcManagement());
    }
    m_diagnostics.isLoading = false;
    announce(Diagnostics);
}

} // namespace pylora::management
