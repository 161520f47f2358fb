/*
 * Builds a sessions page fed by a management model. The page's project refresher calls that
 * model's refreshProjects, and each projectsChanged copies the model's projects, load flags and
 * error into the page's ProjectsState.
 */
#include "SessionsPageWiring.h"

namespace pylora::projects {

namespace {

ProjectsState projectsOf(const management::GatewayManagementModel &model)
{
    return {model.projects(), model.hasLoadedProjects(), model.isLoadingProjects(),
            model.hasProjectsError() ? std::optional(model.projectsErrorMessage()) : std::nullopt};
}

} // namespace

std::unique_ptr<SessionsPageModel> makeSessionsPage(GatewaySessionModel *sessions, management::GatewayManagementModel *management)
{
    QPointer<management::GatewayManagementModel> model(management);
    auto page = std::make_unique<SessionsPageModel>(sessions, [model]() -> QCoro::Task<> {
        // The inner coroutine takes the weak pointer as a parameter, which lives in its own frame.
        // Captures of a coroutine lambda would not outlive the lambda object.
        return [](QPointer<management::GatewayManagementModel> model) -> QCoro::Task<> {
            if (model)
                co_await model->refreshProjects();
        }(model);
    });
    page->setProjectsState(projectsOf(*management));
    QObject::connect(management, &management::GatewayManagementModel::projectsChanged, page.get(),
                     [target = page.get(), model] {
                         if (model)
                             target->setProjectsState(projectsOf(*model));
                     });
    return page;
}

} // namespace pylora::projects
