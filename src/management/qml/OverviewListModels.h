#pragma once

#include "common/KeyedListModel.h"

#include <QHash>
#include <QtQml/qqmlregistration.h>

namespace pylora::management {

// A key that stays unique when the same text comes twice in one list: its n-th repeat gets "#n".
class RowKeys {
public:
    QString next(const QString &text)
    {
        const int seen = m_seen[text]++;
        return seen == 0 ? text : text + QLatin1Char('#') + QString::number(seen);
    }

private:
    QHash<QString, int> m_seen;
};

struct OverviewNoticeRow {
    QString key;
    QString title;
    QString message;
    int style = 0;
    bool operator==(const OverviewNoticeRow &) const = default;
};

// The overview's notices, keyed by their title: a redraw that keeps a notice keeps its delegate.
class OverviewNoticesModel : public KeyedListModel<OverviewNoticeRow, QString> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the overview page")
public:
    enum Role {
        TitleRole = Qt::UserRole + 1,
        MessageRole,
        StyleRole,
    };
    Q_ENUM(Role)

    using KeyedListModel::KeyedListModel;

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

protected:
    QString keyOf(const OverviewNoticeRow &row) const override { return row.key; }
};

struct OverviewTextRow {
    QString key;
    QString first;
    QString second;
    bool operator==(const OverviewTextRow &) const = default;
};

// Two texts a row (a detail's label and value, an error's event and message) under the role
// names the page gives: a refresh that keeps a row keeps its delegate and its selection.
class OverviewTextRowsModel : public KeyedListModel<OverviewTextRow, QString> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the overview page")
public:
    OverviewTextRowsModel(QByteArray firstRole, QByteArray secondRole, QObject *parent = nullptr);

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

protected:
    QString keyOf(const OverviewTextRow &row) const override { return row.key; }

private:
    QByteArray m_firstRole;
    QByteArray m_secondRole;
};

} // namespace pylora::management
