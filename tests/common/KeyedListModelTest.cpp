#include "common/KeyedListModel.h"

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QRandomGenerator>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace pylora;

namespace {

struct Row {
    QString key;
    int value = 0;
    bool operator==(const Row &) const = default;
};

class Rows : public KeyedListModel<Row, QString> {
public:
    QVariant data(const QModelIndex &index, int role) const override
    {
        return role == Qt::DisplayRole ? QVariant(rows().at(index.row()).key) : QVariant();
    }

protected:
    QString keyOf(const Row &row) const override { return row.key; }
};

QList<Row> rowsOf(const QString &keys, int value = 0)
{
    QList<Row> rows;
    for (QChar key : keys)
        rows.append({QString(key), value});
    return rows;
}

} // namespace

TEST(KeyedListModel, DiffsInPlaceAndNeverResets)
{
    Rows model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);

    const QStringList steps{"abcdef", "abcdef", "xabcdef", "bcdefx", "fedcb", "", "ab", "ba", "abcz", "zabc", "qrs"};
    for (const auto &keys : steps) {
        SCOPED_TRACE(keys.toStdString());
        model.replaceRows(rowsOf(keys));
        EXPECT_EQ(model.rows(), rowsOf(keys));
    }

    // A row that stayed where it was keeps its index; a changed value is a change, not a new row.
    model.replaceRows(rowsOf("abcdef"));
    const QPersistentModelIndex c(model.index(2));
    changes.clear();
    auto next = rowsOf("abcdef");
    next[2].value = 9;
    next.move(5, 0); // f to the front
    model.replaceRows(next);
    EXPECT_EQ(model.rows(), next);
    EXPECT_TRUE(c.isValid());
    EXPECT_EQ(c.row(), 3);
    EXPECT_EQ(changes.size(), 1);

    QRandomGenerator random(42);
    for (int round = 0; round < 200; ++round) {
        QString keys = "abcdefghijklmnop";
        std::shuffle(keys.begin(), keys.end(), random);
        keys.truncate(random.bounded(17));
        QList<Row> rows = rowsOf(keys);
        for (auto &row : rows)
            row.value = random.bounded(2);
        model.replaceRows(rows);
        ASSERT_EQ(model.rows(), rows);
    }
    EXPECT_EQ(resets.size(), 0);
}
