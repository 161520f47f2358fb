/*
 * Turns the menu's device rows into values for QML roles, working out the state label, help text
 * and status dot from each row's optional connection state.
 */
#include "HostMenuDeviceList.h"

#include "HostShellRules.h"
#include "pairing/qml/PairingRules.h"

namespace pylora::app {

namespace {

// A device without a known state is drawn like a disconnected one.
pairing::DeviceDotLook dotLook(std::optional<gateway::ManagedDevice::ConnectionState> state)
{
    return pairing::deviceDotLook(state.value_or(gateway::ManagedDevice::ConnectionState::disconnected));
}

} // namespace

QVariant HostMenuDeviceList::data(const QModelIndex &index, int role) const
{
    // Invalid indexes and indexes with a parent get an empty QVariant, since the list is flat.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = rows().at(index.row());
    switch (role) {
    case IdRole: return row.id;
    // Views that ask for the display text get the device's name.
    case Qt::DisplayRole:
    case NameRole: return row.name;
    case HasStateRole: return row.state.has_value();
    case ConnectionStateRole:
        return QVariant::fromValue(row.state.value_or(gateway::ManagedDevice::ConnectionState::disconnected));
    case StateLabelRole: return menuRowStateLabel(row.state);
    case HelpRole: return menuRowHelp(row.name, row.state);
    // The fill is passed as a plain int so QML can compare it with ColorRole values.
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

} // namespace pylora::app
