#pragma once

#include "common/KeyedListModel.h"

#include <QtQml/qqmlregistration.h>

namespace pylora::settings {

struct SettingsTab {
    QString title;
    bool selected = false;
    bool dot = false;
    bool operator==(const SettingsTab &) const = default;
};

// The group tabs, keyed by title: switching the group only restyles two rows, so the tab that
// holds the keyboard focus keeps it.
class SettingsTabsModel : public KeyedListModel<SettingsTab, QString> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the settings page")
public:
    enum Role {
        TitleRole = Qt::UserRole + 1,
        SelectedRole,
        DotRole,
    };
    Q_ENUM(Role)

    using KeyedListModel::KeyedListModel;

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

protected:
    QString keyOf(const SettingsTab &row) const override { return row.title; }
};

} // namespace pylora::settings
