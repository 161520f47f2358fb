#pragma once

#include "common/KeyedListModel.h"
#include "gateway_client/ManagedDevice.h"

#include <QList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace pylora::app {

struct HostMenuDeviceRow {
    QString id;
    QString name;
    std::optional<gateway::ManagedDevice::ConnectionState> state;
    bool operator==(const HostMenuDeviceRow &) const = default;
};

// The paired devices the menu-bar window lists. Rows keep their place while their device
// stays, so a refresh every few seconds changes only what changed under the pointer.
class HostMenuDeviceList : public KeyedListModel<HostMenuDeviceRow, QString> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the menu's view model")
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        NameRole,
        HasStateRole,
        ConnectionStateRole, // a ManagedDevice::ConnectionState; disconnected without a state
        StateLabelRole,
        HelpRole,
        DotFillRole,    // the dot's ColorRole
        DotToolTipRole,
    };
    Q_ENUM(Role)

    using Row = HostMenuDeviceRow;
    using KeyedListModel::KeyedListModel;

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Ids are unique.
    void setRows(const QList<Row> &rows) { replaceRows(rows); }

protected:
    QString keyOf(const Row &row) const override { return row.id; }
};

} // namespace pylora::app
