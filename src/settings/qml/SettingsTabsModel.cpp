/*
 * Serves the keyed tab rows to QML through the title, selected and dot roles.
 */
#include "SettingsTabsModel.h"

namespace pylora::settings {

QVariant SettingsTabsModel::data(const QModelIndex &index, int role) const
{
    // Invalid indexes and indexes with a parent return an empty QVariant.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const SettingsTab &row = rows().at(index.row());
    switch (role) {
    // The display role returns the title as well.
    case Qt::DisplayRole:
    case TitleRole: return row.title;
    case SelectedRole: return row.selected;
    case DotRole: return row.dot;
    default: return {};
    }
}

QHash<int, QByteArray> SettingsTabsModel::roleNames() const
{
    return {{TitleRole, "title"}, {SelectedRole, "selected"}, {DotRole, "dot"}};
}

} // namespace pylora::settings
