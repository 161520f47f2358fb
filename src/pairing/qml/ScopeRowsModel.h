#pragma once

#include "PairingRules.h"
#include "common/KeyedListModel.h"

#include <QtQml/qqmlregistration.h>

namespace pylora::pairing {

// The project rows of the scope picker, keyed by project id: a changed choice or a reread
// project list updates them in place, so a row's switch and its keyboard focus stay.
class ScopeRowsModel : public KeyedListModel<ScopeRow, QString> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the pairing page and the grant editor")
public:
    enum Role {
        ProjectIdRole = Qt::UserRole + 1,
        LabelRole,
        ChosenRole,
        LoadedRole,
    };
    Q_ENUM(Role)

    using KeyedListModel::KeyedListModel;

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

protected:
    QString keyOf(const ScopeRow &row) const override { return row.id; }
};

} // namespace pylora::pairing
