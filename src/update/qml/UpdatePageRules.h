/*
 * Declares the facts updatePageLook reads, the buttons it can produce and the look it returns.
 * Every field defaults to false, absent, empty or a neutral tone, so a default-built look shows no
 * buttons.
 */
#pragma once

#include "common/ColorRole.h"
#include "update/MacUpdateModel.h"

#include <QList>
#include <QString>

#include <optional>

namespace pylora::update {

// What the update page shows for the model's state: every decision of the page, made here so
// that the view only lays it out.
struct UpdatePageInput {
    MacUpdateModel::Phase phase = MacUpdateModel::Phase::idle;
    bool isWorking = false;
    bool canCancel = false;
    bool downloadNeedsAttention = false;
    bool isAutomaticUpdate = false;
    bool canInstall = false;
    bool needsRecovery = false;
    bool hasRelease = false;
    bool hasReleaseNotes = false;
    bool hasGatewayResult = false;
    bool canSetAsideRecord = false;

    // Reads every field from the model at once, so a single look is decided from one consistent
    // snapshot.
    static UpdatePageInput of(const MacUpdateModel &model);
};

// The enumerators' integer values travel to QML as the buttonAction role and come back through
// UpdatePageModel::perform, so reordering them changes what the view's numbers mean.
enum class UpdatePageAction { cancel, continueRecovery, setAsideRecord, install, removePackage, download, cancelAutomaticRetry };

struct UpdatePageButton {
    UpdatePageAction action;
    QString title;
    bool prominent = false;
    // Two buttons are equal only when action, title and prominence all match.
    bool operator==(const UpdatePageButton &) const = default;
};

struct UpdatePageLook {
    bool showsSpinner = false;
    // Absent while the model is working; otherwise it holds the recovery or update symbol.
    std::optional<QString> iconSymbol;
    ColorRole iconTone = ColorRole::Accent;
    bool showsMessage = false;
    ColorRole messageTone = ColorRole::SecondaryText;
    bool showsResults = false;
    ColorRole gatewayTone = ColorRole::SecondaryText;
    QList<UpdatePageButton> buttons;
    std::optional<QString> note;
    bool showsReleaseNotes = false;
};

UpdatePageLook updatePageLook(const UpdatePageInput &input);

} // namespace pylora::update
