#pragma once

#include "common/KeyedListModel.h"

#include <QtQml/qqmlregistration.h>

namespace pylora::projects {

// One entry of the sessions page's project picker: "more" (the next page), "all" (every
// project, or the prompt to pick one) or a project.
struct SessionPickerEntry {
    QString kind;
    QString projectId;
    QString name;
    bool selectable = true; // "more" is not while a page is being read
    bool operator==(const SessionPickerEntry &) const = default;
};

// The picker's entries, keyed by kind and project: a reread project list or a new page
// updates them in place, so an open picker keeps its entries.
class SessionPickerModel : public KeyedListModel<SessionPickerEntry, QString> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the sessions page")
public:
    enum Role {
        KindRole = Qt::UserRole + 1,
        ProjectIdRole,
        NameRole,
        SelectableRole,
    };
    Q_ENUM(Role)

    using KeyedListModel::KeyedListModel;

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

protected:
    QString keyOf(const SessionPickerEntry &row) const override { return row.kind + QLatin1Char(':') + row.projectId; }
};

} // namespace pylora::projects
