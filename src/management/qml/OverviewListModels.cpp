/*
 * Serves the rows of the two overview list models to QML by role. Each data() accepts only a valid
 * row of a flat list, then maps DisplayRole onto the row's first text.
 */
#include "OverviewListModels.h"

namespace pylora::management {

namespace {
// Starts past Qt::UserRole so these roles never clash with Qt's built-in ones; their names come
// from the constructor.
enum TextRole { FirstRole = Qt::UserRole + 1, SecondRole };
}

QVariant OverviewNoticesModel::data(const QModelIndex &index, int role) const
{
    // Invalid, out-of-range or child indexes return an empty QVariant before rows().at is reached.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const OverviewNoticeRow &row = rows().at(index.row());
    switch (role) {
    // DisplayRole falls through to the title, so a plain view shows the title.
    case Qt::DisplayRole:
    case TitleRole: return row.title;
    case MessageRole: return row.message;
    case StyleRole: return row.style;
    default: return {};
    }
}

QHash<int, QByteArray> OverviewNoticesModel::roleNames() const
{
    return {{TitleRole, "title"}, {MessageRole, "message"}, {StyleRole, "style"}};
}

OverviewTextRowsModel::OverviewTextRowsModel(QByteArray firstRole, QByteArray secondRole, QObject *parent)
    : KeyedListModel(parent), m_firstRole(std::move(firstRole)), m_secondRole(std::move(secondRole)) {}

QVariant OverviewTextRowsModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const OverviewTextRow &row = rows().at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case FirstRole: return row.first;
    case SecondRole: return row.second;
    default: return {};
    }
}

QHash<int, QByteArray> OverviewTextRowsModel::roleNames() const
{
    // The names are the ones the page passes in, e.g. "label" and "value", so delegates read
    // model.label and model.value.
    return {{FirstRole, m_firstRole}, {SecondRole, m_secondRole}};
}

} // namespace pylora::management
