#pragma once

#include "common/KeyedListModel.h"

#include <QString>
#include <QtQml/qqmlregistration.h>

namespace pylora::pairing {

// One entry of the address menu: a detected endpoint's identity, its title, and the caution
// said under it (empty for none).
struct EndpointRow {
    QString id;
    QString menuTitle;
    QString caution;
    bool operator==(const EndpointRow &) const = default;
};

// The detected addresses the pairing page lists, keyed by endpoint identity: a detection
// again updates the menu in place, so an open menu keeps its entries under the pointer.
class EndpointRowsModel : public KeyedListModel<EndpointRow, QString> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the pairing page")
public:
    enum Role {
        EndpointIdRole = Qt::UserRole + 1,
        MenuTitleRole,
        CautionRole,
    };
    Q_ENUM(Role)

    using KeyedListModel::KeyedListModel;

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

protected:
    QString keyOf(const EndpointRow &row) const override { return row.id; }
};

} // namespace pylora::pairing
