#pragma once

#include "UpdatePageRules.h"
#include "common/KeyedListModel.h"

#include <QtQml/qqmlregistration.h>

namespace pylora::update {

// The update page's buttons, keyed by action: a state change that keeps a button keeps its
// delegate, and with it the keyboard focus.
class UpdateButtonsModel : public KeyedListModel<UpdatePageButton, int> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the update page")
public:
    enum Role {
        ActionRole = Qt::UserRole + 1,
        TitleRole,
        ProminentRole,
    };
    Q_ENUM(Role)

    using KeyedListModel::KeyedListModel;

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

protected:
    int keyOf(const UpdatePageButton &row) const override { return int(row.action); }
};

} // namespace pylora::update
