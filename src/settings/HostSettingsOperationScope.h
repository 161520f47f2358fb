#pragma once

#include "HostSettingsModel.h"
#include "SettingsLog.h"

#include <QPointer>

namespace pylora::settings {

// Marks one settings operation for as long as it lives: every way out of the operation, a
// return, an error or the end of a cancelled task, sets `operation` back to none.
class HostSettingsModel::OperationScope {
public:
    OperationScope(HostSettingsModel *model, Operation operation) : m_model(model) { model->setOperation(operation); }
    ~OperationScope()
    {
        if (m_model)
            m_model->setOperation(std::nullopt);
    }
    OperationScope(const OperationScope &) = delete;
    OperationScope &operator=(const OperationScope &) = delete;

private:
    QPointer<HostSettingsModel> m_model;
};

} // namespace pylora::settings
