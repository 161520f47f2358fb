/*
 * Serves the update page's button rows to QML. Each row gives its action number, its title and
 * whether it is prominent, under the role names the button delegates bind to.
 */
#include "UpdateButtonsModel.h"

namespace pylora::update {

QVariant UpdateButtonsModel::data(const QModelIndex &index, int role) const
{
    // Rejects indexes that have a parent or lie outside the rows, returning an empty QVariant
    // rather than reading past rows().
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const UpdatePageButton &row = rows().at(index.row());
    switch (role) {
    case ActionRole: return int(row.action);
    // DisplayRole falls through to the title, so a view that uses no custom roles still shows the
    // button's text.
    case Qt::DisplayRole:
    case TitleRole: return row.title;
    case ProminentRole: return row.prominent;
    default: return {};
    }
}

QHash<int, QByteArray> UpdateButtonsModel::roleNames() const
{
    return {{ActionRole, "buttonAction"}, {TitleRole, "title"}, {ProminentRole, "prominent"}};
}

} // namespace pylora::update
