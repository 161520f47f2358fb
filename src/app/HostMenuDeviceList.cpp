#include "HostMenuDeviceList.h"

#include "HostShellRules.h"
#include "pairing/qml/PairingRules.h"

namespace pylora::app {

namespace {

pairing::DeviceDotLook dotLook(std::optional<gateway::ManagedDevice::ConnectionState> state)
{
    return pairing::deviceDotLook(state.value_or(gateway::ManagedDevice::ConnectionState::disconnected));
}

} // namespace

int HostMenuDeviceList::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant HostMenuDeviceList::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = m_rows.at(index.row());
    switch (role) {
    case IdRole: return row.id;
    case Qt::DisplayRole:
    case NameRole: return row.name;
    case HasStateRole: return row.state.has_value();
    case ConnectionStateRole:
        return QVariant::fromValue(row.state.value_or(gateway::ManagedDevice::ConnectionState::disconnected));
    case StateLabelRole: return menuRowStateLabel(row.state);
    case HelpRole: return menuRowHelp(row.name, row.state);
    case DotFillRole: return int(dotLook(row.state).fill);
    case DotToolTipRole: return dotLook(row.state).toolTip;
    default: return {};
    }
}

QHash<int, QByteArray> HostMenuDeviceList::roleNames() const
{
    return {{IdRole, "deviceId"},          {NameRole, "name"},         {HasStateRole, "hasState"},
            {ConnectionStateRole, "connectionState"}, {StateLabelRole, "stateLabel"}, {HelpRole, "help"},
            {DotFillRole, "dotFill"}, {DotToolTipRole, "dotToolTip"}};
}

void HostMenuDeviceList::setRows(const QList<Row> &rows)
{
    const auto indexOf = [](const QList<Row> &list, const QString &id, qsizetype from) {
        for (qsizetype i = from; i < list.size(); ++i)
            if (list.at(i).id == id)
                return i;
        return qsizetype(-1);
    };
    // Rows whose device left go first, from the end so that earlier indexes stay valid.
    for (qsizetype i = m_rows.size() - 1; i >= 0; --i) {
        if (indexOf(rows, m_rows.at(i).id, 0) >= 0)
            continue;
        beginRemoveRows({}, int(i), int(i));
        m_rows.removeAt(i);
        endRemoveRows();
    }
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const Row &wanted = rows.at(i);
        const qsizetype found = indexOf(m_rows, wanted.id, i);
        if (found < 0) {
            beginInsertRows({}, int(i), int(i));
            m_rows.insert(i, wanted);
            endInsertRows();
            continue;
        }
        if (found != i) {
            beginMoveRows({}, int(found), int(found), {}, int(i));
            m_rows.move(found, i);
            endMoveRows();
        }
        Row &row = m_rows[i];
        QList<int> changed;
        if (row.name != wanted.name)
            changed << NameRole << Qt::DisplayRole << HelpRole;
        if (row.state != wanted.state)
            changed << HasStateRole << ConnectionStateRole << StateLabelRole << HelpRole << DotFillRole << DotToolTipRole;
        if (changed.isEmpty())
            continue;
        row = wanted;
        const QModelIndex at = index(int(i));
        emit dataChanged(at, at, changed);
    }
}

} // namespace pylora::app
