#pragma once

#include "gateway_client/ManagedDevice.h"

#include <QAbstractListModel>
#include <QList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace pylora::app {

// The paired devices the menu-bar window lists. Rows keep their place while their device
// stays, so a refresh every few seconds changes only what changed under the pointer.
class HostMenuDeviceList : public QAbstractListModel {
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

    struct Row {
        QString id;
        QString name;
        std::optional<gateway::ManagedDevice::ConnectionState> state;
        bool operator==(const Row &) const = default;
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<Row> &rows() const { return m_rows; }
    // Takes the new rows: a device that stays keeps its row (moved if needed) and reports
    // only its changed roles; others are removed or inserted. Ids are unique.
    void setRows(const QList<Row> &rows);

private:
    QList<Row> m_rows;
};

} // namespace pylora::app
