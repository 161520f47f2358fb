// What the update page shows for each state of the model.
#include "update/qml/UpdatePageRules.h"

#include <gtest/gtest.h>

using namespace pylora::update;
using Phase = MacUpdateModel::Phase;
using A = UpdatePageAction;
using pylora::ColorRole;

namespace {
// Checks updatePageLook, which turns an UpdatePageInput (the model's phase plus flags) into the
// page's buttons, note, message, spinner, icon and colour tones. actions and titles reduce the
// look's buttons to their actions or titles for comparison. Each case starts from input(phase),
// with every other flag at its default, and sets only the flags its state needs. The table checks
// titles, note and message, and in every row the spinner and icon must follow isWorking.
QList<A> actions(const UpdatePageLook &look)
{
    QList<A> result;
    for (const auto &button : look.buttons)
        result.append(button.action);
    return result;
}
QStringList titles(const UpdatePageLook &look)
{
    QStringList result;
    for (const auto &button : look.buttons)
        result.append(button.title);
    return result;
}
} // namespace

TEST(UpdatePageRules, ButtonsNoteAndColoursFollowTheState)
{
    const auto input = [](Phase phase) {
        UpdatePageInput in;
        in.phase = phase;
        return in;
    };
    struct Case {
        const char *name;
        UpdatePageInput in;
        QStringList buttons;
        std::optional<QString> note;
        bool message;
    };
    // Working without canCancel: no button, though the restart note still shows.
    auto working = input(Phase::preparing);
    working.isWorking = true;
    working.hasRelease = true;
    auto downloading = input(Phase::downloading);
    downloading.isWorking = downloading.canCancel = downloading.hasRelease = true;
    // verifying copies downloading so that only the phase differs, and the cancel title changes
    // with it.
    auto verifying = downloading;
    verifying.phase = Phase::verifying;
    auto staged = input(Phase::ready);
    staged.canInstall = staged.hasRelease = true;
    auto failed = input(Phase::downloadFailed);
    failed.hasRelease = failed.downloadNeedsAttention = true;
    auto retry = input(Phase::waitingToRetry);
    retry.hasRelease = true;
    auto recovery = input(Phase::recoveryRequired);
    recovery.needsRecovery = recovery.hasRelease = recovery.hasGatewayResult = true;
    // canSetAsideRecord adds a second button after the recovery one.
    auto unreadable = recovery;
    unreadable.canSetAsideRecord = true;
    auto automatic = input(Phase::available);
    automatic.hasRelease = automatic.isAutomaticUpdate = true;
    auto installing = input(Phase::installing);
    installing.isWorking = installing.hasRelease = true;
    const QString restart = QStringLiteral("校验和任务检查通过后，将自动重启 Pylora。手机连接将短暂中断。");
    const Case cases[] = {
        {"idle without a release", input(Phase::idle), {}, std::nullopt, true},
        {"working, not cancellable", working, {}, restart, false},
        {"downloading", downloading, {QStringLiteral("取消下载")}, restart, false},
        {"verifying", verifying, {QStringLiteral("取消更新")}, restart, false},
        {"staged", staged, {QStringLiteral("安装并重启"), QStringLiteral("移除更新包")}, QStringLiteral("安装时会重启 Pylora，手机连接将短暂中断。"), true},
        {"download failed", failed, {QStringLiteral("重新下载并更新")}, restart, true},
        {"waiting to retry", retry, {QStringLiteral("立即下载并更新"), QStringLiteral("取消自动重试")},
         QStringLiteral("自动安装仅在后台且任务状态允许时进行；手动更新通过检查后直接重启。"), true},
        {"recovery", recovery, {QStringLiteral("核对并恢复")}, std::nullopt, true},
        {"unreadable record", unreadable, {QStringLiteral("核对并恢复"), QStringLiteral("移走无法读取的更新记录")}, std::nullopt, true},
        {"automatic", automatic, {QStringLiteral("下载并更新")}, QStringLiteral("仅在后台且任务状态允许时自动安装，否则保留更新包，等待手动安装。"), true},
        {"installing", installing, {}, std::nullopt, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto look = updatePageLook(c.in);
        EXPECT_EQ(titles(look), c.buttons);
        EXPECT_EQ(look.note, c.note);
        EXPECT_EQ(look.showsMessage, c.message);
        EXPECT_EQ(look.showsSpinner, c.in.isWorking);
        // An icon shows exactly when the spinner does not.
        EXPECT_EQ(look.iconSymbol.has_value(), !c.in.isWorking);
    }
    // Order matters: continueRecovery comes before setAsideRecord.
    EXPECT_EQ(actions(updatePageLook(unreadable)), (QList<A>{A::continueRecovery, A::setAsideRecord}));
    EXPECT_EQ(updatePageLook(failed).messageTone, ColorRole::Error);
    EXPECT_EQ(updatePageLook(recovery).gatewayTone, ColorRole::Warning);
    EXPECT_EQ(updatePageLook(recovery).iconSymbol, QStringLiteral("exclamationmark.circle"));
    EXPECT_TRUE(updatePageLook(recovery).showsResults);
    // Release notes show only once hasReleaseNotes is set, even in the staged state.
    auto notes = staged;
    EXPECT_FALSE(updatePageLook(notes).showsReleaseNotes);
    notes.hasReleaseNotes = true;
    EXPECT_TRUE(updatePageLook(notes).showsReleaseNotes);
}
