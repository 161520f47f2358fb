/*
 * Exposes each DeviceListRow's fields to QML, one role per field, while the KeyedListModel base
 * keeps the rows keyed by id.
 */
#include "DeviceRowsModel.h"

namespace pylora::pairing {

QVariant DeviceRowsModel::data(const QModelIndex &index, int role) const
{
    // Only valid indexes of this flat list, with no parent, are read; other indexes and unknown
    // roles give an empty QVariant.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const DeviceListRow &row = rows().at(index.row());
    switch (role) {
    case DeviceIdRole: return row.id;
    // Views that ask for DisplayRole get the device name, the same as NameRole.
    case Qt::DisplayRole:
    case NameRole: return row.name;
    case IdentityLineRole: return row.identityLine;
    case PairedLineRole: return row.pairedLine;
    case GrantSummaryRole: return row.grantSummary;
    case RecoverySummaryRole: return row.recoverySummary;
    case HasDotRole: return row.hasDot;
    case DotFillRole: return row.dotFill;
    case DotToolTipRole: return row.dotToolTip;
    case DotNameRole: return row.dotName;
    case IdentityLabelRole: return row.identityLabel;
    case RevokingRole: return row.revoking;
    default: return {};
    }
}

// These are the property names a QML delegate reads, for example model.dotFill for DotFillRole.
QHash<int, QByteArray> DeviceRowsModel::roleNames() const
{
    return {{DeviceIdRole, "deviceId"},         {NameRole, "name"},
            {IdentityLineRole, "identityLine"}, {PairedLineRole, "pairedLine"},
            {GrantSummaryRole, "grantSummary"}, {RecoverySummaryRole, "recoverySummary"},
            {HasDotRole, "hasDot"},             {DotFillRole, "dotFill"},
            {DotToolTipRole, "dotToolTip"},     {DotNameRole, "dotName"},
            {IdentityLabelRole, "identityLabel"}, {RevokingRole, "revoking"}};
}

} // namespace pylora::pairing
