/*
 * Turns an update model's state into what the update page shows. UpdatePageInput::of copies the
 * eleven facts the page depends on out of MacUpdateModel. updatePageLook then decides from those
 * facts alone, so its rules can be exercised without a live model. The look is built in three
 * passes: icon and message when not working, then at most one group of buttons, then the
 * explanatory note.
 */
#include "UpdatePageRules.h"

namespace pylora::update {

using Phase = MacUpdateModel::Phase;

UpdatePageInput UpdatePageInput::of(const MacUpdateModel &model)
{
    UpdatePageInput input;
    input.phase = model.phase();
    input.isWorking = model.isWorking();
    input.canCancel = model.canCancel();
    input.downloadNeedsAttention = model.downloadNeedsAttention();
    input.isAutomaticUpdate = model.isAutomaticUpdate();
    input.canInstall = model.canInstall();
    input.needsRecovery = model.needsRecovery();
    input.hasRelease = model.hasRelease();
    input.hasReleaseNotes = !model.releaseNotes().isEmpty();
    input.hasGatewayResult = model.gatewayResult().has_value();
    input.canSetAsideRecord = model.canSetAsideTransaction();
    return input;
}

UpdatePageLook updatePageLook(const UpdatePageInput &in)
{
    UpdatePageLook look;
    look.showsSpinner = in.isWorking;
    // While working, only the spinner shows; the icon, message and results keep their defaults.
    if (!in.isWorking) {
        look.iconSymbol = in.needsRecovery ? QStringLiteral("exclamationmark.circle") : QStringLiteral("arrow.up.circle");
        look.iconTone = in.needsRecovery ? ColorRole::Warning : ColorRole::Accent;
        look.showsMessage = true;
        look.messageTone = in.downloadNeedsAttention ? ColorRole::Error : ColorRole::SecondaryText;
        look.showsResults = in.hasGatewayResult;
        look.gatewayTone = in.needsRecovery ? ColorRole::Warning : ColorRole::SecondaryText;
    }

    // Buttons appear when idle, or while working only if the work can be cancelled. The first
    // matching case wins, so a cancel button hides every other one. Example: a download in
    // progress with canCancel set gives the single button 取消下载.
    if (!in.isWorking || in.canCancel) {
        if (in.canCancel) {
            look.buttons = {{UpdatePageAction::cancel,
                             in.phase == Phase::downloading ? QStringLiteral("取消下载") : QStringLiteral("取消更新"), false}};
        } else if (in.needsRecovery) {
            look.buttons = {{UpdatePageAction::continueRecovery, QStringLiteral("核对并恢复"), true}};
            // A record nobody can read keeps the update guard on until it is moved aside.
            if (in.canSetAsideRecord)
                look.buttons.append({UpdatePageAction::setAsideRecord, QStringLiteral("移走无法读取的更新记录"), false});
        } else if (in.canInstall) {
            look.buttons = {{UpdatePageAction::install, QStringLiteral("安装并重启"), true},
                            {UpdatePageAction::removePackage, QStringLiteral("移除更新包"), false}};
        } else if (in.phase != Phase::waitingToRetry) {
            if (in.hasRelease)
                look.buttons = {{UpdatePageAction::download,
                                 in.phase == Phase::downloadFailed ? QStringLiteral("重新下载并更新") : QStringLiteral("下载并更新"), true}};
        } else {
            // Reached only in waitingToRetry: the user may start the download now or stop the
            // automatic retry.
            look.buttons = {{UpdatePageAction::download, QStringLiteral("立即下载并更新"), true},
                            {UpdatePageAction::cancelAutomaticRetry, QStringLiteral("取消自动重试"), false}};
        }
    }

    // There is no note during recovery, during installation, or without a release. Otherwise the
    // first matching case picks it, checking in order: canInstall, then the retry wait, then
    // automatic updates.
    if (in.hasRelease && !in.needsRecovery && in.phase != Phase::installing) {
        if (in.canInstall)
            look.note = QStringLiteral("安装时会重启 Pylora，手机连接将短暂中断。");
        else if (in.phase == Phase::waitingToRetry)
            look.note = QStringLiteral("自动安装仅在后台且任务状态允许时进行；手动更新通过检查后直接重启。");
        else if (in.isAutomaticUpdate)
            look.note = QStringLiteral("仅在后台且任务状态允许时自动安装，否则保留更新包，等待手动安装。");
        else
            look.note = QStringLiteral("校验和任务检查通过后，将自动重启 Pylora。手机连接将短暂中断。");
    }
    // Release notes show only when there is a release and its notes text is non-empty.
    look.showsReleaseNotes = in.hasRelease && in.hasReleaseNotes;
    return look;
}

} // namespace pylora::update
