/*
 * Declares three list models over KeyedListModel, each with its row type and a keyOf that gives a
 * row's identity: a project's id, a candidate's path, or a root issue's root id joined to its
 * reason. ProjectRow and CandidateRow hold the item together with the busy and disabled flags
 * computed for it, and each model's data() reads these fields by role.
 */
#pragma once

#include "common/KeyedListModel.h"
#include "projects/qml/ProjectRules.h"

#include <QtQml/qqmlregistration.h>

namespace pylora::projects {

// One row of the allowed list as the page shows it, decided once per change of the model.
struct ProjectRow {
    ManagedProject project;
    bool busy = false;
    bool controlsDisabled = false;
    // The defaulted comparison covers every field, so a row whose project is unchanged but whose
    // busy flag flipped is not equal to the old row.
    bool operator==(const ProjectRow &) const = default;
};

class ProjectRowsModel : public KeyedListModel<ProjectRow, QString> {
    Q_OBJECT
public:
    enum Role {
        // Roles start above Qt::UserRole so that none clashes with Qt's built-in roles.
        ProjectIdRole = Qt::UserRole + 1,
        NameRole,
        PathRole,
        IconWarningRole,
        HasRootIssuesRole,
        RootIssuesTooltipRole,
        RootIssuesLabelRole,
        CodexSyncMessageRole,
        HasCodexSyncMessageRole,
        CodexSyncWarningRole,
        SessionsLineRole,
        BusyRole,
        ControlsDisabledRole,
        OffersCodexLinkRole,
        RenameTitleRole,
    };
    Q_ENUM(Role)
    using KeyedListModel::KeyedListModel;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

protected:
    QString keyOf(const ProjectRow &row) const override { return row.project.id; }
};

struct CandidateRow {
    ProjectCandidate candidate;
    bool busy = false;
    bool ignoreDisabled = false;
    bool allowDisabled = false;
    bool operator==(const CandidateRow &) const = default;
};

class CandidateRowsModel : public KeyedListModel<CandidateRow, QString> {
    Q_OBJECT
public:
    enum Role {
        PathRole = Qt::UserRole + 1,
        NameRole,
        AvailableRole,
        ActivityLineRole,
        BusyRole,
        IgnoreDisabledRole,
        AllowDisabledRole,
    };
    Q_ENUM(Role)
    using KeyedListModel::KeyedListModel;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

protected:
    // Candidates are keyed by their path.
    QString keyOf(const CandidateRow &row) const override { return row.candidate.path; }
};

// The root issues sheet's folders, keyed by root and reason: a reread that keeps an issue keeps
// its delegate, so the sheet does not lose its scroll position or selection.
class RootIssueRowsModel : public KeyedListModel<ManagedRootIssue, QString> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by a project sheet")
public:
    enum Role {
        RootIdRole = Qt::UserRole + 1,
        LabelRole,
        PathRole,
        ReasonRole,
    };
    Q_ENUM(Role)

    using KeyedListModel::KeyedListModel;

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

protected:
    QString keyOf(const ManagedRootIssue &row) const override
    {
        // One root can have several issues with different reasons, and each gets its own key: the
        // root id, a colon, then the reason's wire text.
        return row.rootId + QLatin1Char(':') + ManagedRootIssue::toWire(row.reason);
    }
};

} // namespace pylora::projects
