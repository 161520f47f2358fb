#pragma once

#include "common/KeyedListModel.h"

#include <QString>
#include <QtQml/qqmlregistration.h>

namespace pylora::pairing {

// One row of the devices page, as drawn: texts and the connection dot already decided.
struct DeviceListRow {
    QString id;
    QString name;
    QString identityLine;
    QString pairedLine;
    QString grantSummary;
    QString recoverySummary;
    bool hasDot = false;
    int dotFill = 0; // the dot's ColorRole when hasDot
    QString dotToolTip;
    QString dotName;
    QString identityLabel;
    bool revoking = false;
    bool operator==(const DeviceListRow &) const = default;
};

// The devices page's rows, keyed by device id: a refresh updates them in place, so a row's
// delegate, its open menu and its keyboard focus outlive the 5-second reading.
class DeviceRowsModel : public KeyedListModel<DeviceListRow, QString> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the devices page")
public:
    enum Role {
        DeviceIdRole = Qt::UserRole + 1,
        NameRole,
        IdentityLineRole,
        PairedLineRole,
        GrantSummaryRole,
        RecoverySummaryRole,
        HasDotRole,
        DotFillRole,
        DotToolTipRole,
        DotNameRole,
        IdentityLabelRole,
        RevokingRole,
    };
    Q_ENUM(Role)

    using KeyedListModel::KeyedListModel;

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

protected:
    QString keyOf(const DeviceListRow &row) const override { return row.id; }
};

} // namespace pylora::pairing
