#pragma once

#include "management/GatewayManagementModel.h"
#include "projects/GatewaySessionModel.h"

#include <memory>

namespace pylora::projects {

// The session model as the management model holds it: it follows the management model's client
// (kept alive here, as the session model only borrows it) and its project filter.
class SessionManagementLink final : public management::SessionManagement {
public:
    SessionManagementLink() : m_model(std::make_unique<GatewaySessionModel>(nullptr)) {}

    GatewaySessionModel *model() const { return m_model.get(); }

    QString projectId() const override { return m_model->projectId(); }
    void setProjectId(const QString &projectId) override { m_model->setProjectId(projectId); }
    void replaceClient(std::shared_ptr<gateway::GatewayAdminClient> client) override
    {
        // The new client first: the old one may only go once nothing refers to it.
        m_model->replaceClient(client.get());
        m_client = std::move(client);
    }

private:
    std::shared_ptr<gateway::GatewayAdminClient> m_client;
    std::unique_ptr<GatewaySessionModel> m_model;
};

} // namespace pylora::projects
