/*
 * Exposes ScopeRow fields to QML as roles of a keyed list model: data reads the row at the index
 * from rows(), and roleNames gives each role its QML name.
 */
#include "ScopeRowsModel.h"

namespace pylora::pairing {

QVariant ScopeRowsModel::data(const QModelIndex &index, int role) const
{
    // Invalid indexes and indexes with a parent are refused, since the list is flat.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ScopeRow &row = rows().at(index.row());
    switch (role) {
    case ProjectIdRole: return row.id;
    // Plain display asks get the label as well.
    case Qt::DisplayRole:
    case LabelRole: return row.label;
    case ChosenRole: return row.on;
    case LoadedRole: return row.loaded;
    default: return {};
    }
}

QHash<int, QByteArray> ScopeRowsModel::roleNames() const
{
    return {{ProjectIdRole, "projectId"}, {LabelRole, "label"}, {ChosenRole, "chosen"}, {LoadedRole, "loaded"}};
}

} // namespace pylora::pairing
