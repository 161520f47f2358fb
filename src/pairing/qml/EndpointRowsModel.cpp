/*
 * Serves each endpoint row to views by role. The id goes under endpointId, and the menu title goes
 * under both the display and menuTitle roles. The caution goes under caution. Any other role, or
 * an index outside this flat list, gives an empty QVariant.
 */
#include "EndpointRowsModel.h"

namespace pylora::pairing {

QVariant EndpointRowsModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const EndpointRow &row = rows().at(index.row());
    switch (role) {
    case EndpointIdRole: return row.id;
    case Qt::DisplayRole:
    case MenuTitleRole: return row.menuTitle;
    case CautionRole: return row.caution;
    default: return {};
    }
}

QHash<int, QByteArray> EndpointRowsModel::roleNames() const
{
    return {{EndpointIdRole, "endpointId"}, {MenuTitleRole, "menuTitle"}, {CautionRole, "caution"}};
}

} // namespace pylora::pairing
