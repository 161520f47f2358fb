#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>

#include <algorithm>
#include <vector>

namespace pylora {

// A list model that tells QML how many rows it holds.
class CountedListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    explicit CountedListModel(QObject *parent = nullptr) : QAbstractListModel(parent)
    {
        connect(this, &QAbstractItemModel::rowsInserted, this, &CountedListModel::countChanged);
        connect(this, &QAbstractItemModel::rowsRemoved, this, &CountedListModel::countChanged);
        connect(this, &QAbstractItemModel::modelReset, this, &CountedListModel::countChanged);
    }
    int count() const { return rowCount(); }

Q_SIGNALS:
    void countChanged();
};

// A list model whose rows are replaced by diffing, so that a view keeps its scroll position,
// its delegates and its focus across refreshes: rows that left are removed, rows that came are
// inserted, rows whose content changed report it, and rows that moved are taken out and put
// back (only those outside the longest run that kept its order). Never a reset.
template <typename Row, typename Key>
class KeyedListModel : public CountedListModel {
public:
    using CountedListModel::CountedListModel;

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    const QList<Row> &rows() const { return m_rows; }

    void replaceRows(QList<Row> next)
    {
        QHash<Key, int> target;
        target.reserve(next.size());
        for (int i = 0; i < next.size(); ++i)
            target.insert(keyOf(next.at(i)), i);

        // Rows that stay, with their target positions; the longest increasing run of these
        // positions keeps its place and everything else leaves.
        std::vector<int> positions;
        positions.reserve(m_rows.size());
        for (const Row &row : std::as_const(m_rows)) {
            const auto it = target.constFind(keyOf(row));
            positions.push_back(it == target.cend() ? -1 : *it);
        }
        const std::vector<bool> keep = longestIncreasing(positions);
        for (int end = int(m_rows.size()) - 1; end >= 0;) {
            if (keep[end]) {
                --end;
                continue;
            }
            int first = end;
            while (first > 0 && !keep[first - 1])
                --first;
            beginRemoveRows({}, first, end);
            m_rows.remove(first, end - first + 1);
            endRemoveRows();
            end = first - 1;
        }

        // What is left is a subsequence of `next`, in order: fill the gaps, refresh the rest.
        int row = 0;
        for (int t = 0; t < next.size();) {
            if (row < m_rows.size() && keyOf(m_rows.at(row)) == keyOf(next.at(t))) {
                if (!sameRow(m_rows.at(row), next.at(t))) {
                    m_rows[row] = std::move(next[t]);
                    const QModelIndex changed = index(row);
                    emit dataChanged(changed, changed);
                }
                ++row;
                ++t;
                continue;
            }
            int last = t;
            while (last + 1 < next.size()
                   && !(row < m_rows.size() && keyOf(m_rows.at(row)) == keyOf(next.at(last + 1))))
                ++last;
            beginInsertRows({}, row, row + (last - t));
            m_rows.insert(row, last - t + 1, Row{});
            for (int i = t; i <= last; ++i)
                m_rows[row + (i - t)] = std::move(next[i]);
            endInsertRows();
            row += last - t + 1;
            t = last + 1;
        }
    }

protected:
    virtual Key keyOf(const Row &row) const = 0;
    // Whether a kept row's content is unchanged; rows may offer a cheaper test than ==.
    virtual bool sameRow(const Row &a, const Row &b) const { return a == b; }

private:
    // Marks the members of one longest strictly increasing subsequence of the non-negative values.
    static std::vector<bool> longestIncreasing(const std::vector<int> &values)
    {
        std::vector<bool> keep(values.size(), false);
        std::vector<int> tails;     // index into values of the smallest tail of each length
        std::vector<int> previous(values.size(), -1);
        for (int i = 0; i < int(values.size()); ++i) {
            if (values[i] < 0)
                continue;
            const auto at = std::lower_bound(tails.begin(), tails.end(), values[i],
                                             [&](int index, int value) { return values[index] < value; });
            if (at != tails.begin())
                previous[i] = *(at - 1);
            if (at == tails.end())
                tails.push_back(i);
            else
                *at = i;
        }
        for (int i = tails.empty() ? -1 : tails.back(); i >= 0; i = previous[i])
            keep[i] = true;
        return keep;
    }

    QList<Row> m_rows;
};

} // namespace pylora
