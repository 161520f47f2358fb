/*
 * Serves the picker's stored rows to views: data returns one field of a row for each role, and
 * roleNames gives QML the same roles under their field names.
 */
#include "SessionPickerModel.h"

namespace pylora::projects {

QVariant SessionPickerModel::data(const QModelIndex &index, int role) const
{
    // Only rows of this flat list are read; an invalid index or one with a parent gets an empty
    // value.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const SessionPickerEntry &row = rows().at(index.row());
    switch (role) {
    case KindRole: return row.kind;
    case ProjectIdRole: return row.projectId;
    // The display role shows the name, just as NameRole does.
    case Qt::DisplayRole:
    case NameRole: return row.name;
    case SelectableRole: return row.selectable;
    default: return {};
    }
}

QHash<int, QByteArray> SessionPickerModel::roleNames() const
{
    return {{KindRole, "kind"}, {ProjectIdRole, "projectId"}, {NameRole, "name"}, {SelectableRole, "selectable"}};
}

} // namespace pylora::projects
