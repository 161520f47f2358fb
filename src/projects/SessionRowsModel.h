#pragma once

#include "common/KeyedListModel.h"
#include "SessionRecords.h"


namespace pylora::projects {

// The current sessions the page lists, in the order the session model decides. The roles carry
// the records' fields; what the page makes of them (texts, colours, disabled entries) are the
// page's rules.
class SessionRowsModel : public KeyedListModel<ManagedSession, QString> {
    Q_OBJECT
public:
    enum Role {
        SessionIdRole = Qt::UserRole + 1,
        TitleRole,        // text, empty when the session has none
        HasTitleRole,
        ProjectIdRole,    // text, empty when absent
        HasProjectRole,
        UpdatedAtRole,    // the raw stamp
        UpdatedTextRole,  // the stamp as shown
        LastActivityRole,
        HasLastActivityRole,
        StatusRole,
        HasActiveTurnRole,
        PendingApprovalCountRole,
        IsPinnedRole,
        DisplayTitleRole, // the title, or "新会话"
        StatusTextRole,
        IsActiveRole,
        RenameDisabledRole,
        ArchiveDisabledRole,
        MenuLabelRole,
    };
    Q_ENUM(Role)

    using KeyedListModel::KeyedListModel;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

protected:
    QString keyOf(const ManagedSession &row) const override { return row.id; }
    // A recomputed row mostly shares its texts with the row it replaces: compare those by
    // reference before comparing characters.
    bool sameRow(const ManagedSession &a, const ManagedSession &b) const override;
};

class ArchivedRowsModel : public KeyedListModel<ArchivedSession, QString> {
    Q_OBJECT
public:
    enum Role {
        CandidateIdRole = Qt::UserRole + 1,
        ProjectIdRole,
        TitleRole,
        HasTitleRole,
        PreviewRole,
        HasPreviewRole,
        UpdatedAtRole,
        UpdatedTextRole,
        StatusRole,
        DisplayTitleRole, // the title, or "未命名会话"
        IsRunningRole,
    };
    Q_ENUM(Role)

    using KeyedListModel::KeyedListModel;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

protected:
    QString keyOf(const ArchivedSession &row) const override { return row.candidateId; }
};

} // namespace pylora::projects
