#include "MacUpdateModel.h"

#include "common/Json.h"
#include "common/Preferences.h"
#include "installer/MacUpdateTransaction.h"

#include <QFile>

namespace pylora::update {

Q_LOGGING_CATEGORY(lcUpdate, "pylora.update")

MacUpdateModel::MacUpdateModel(Setup setup, QObject *parent) : QObject(parent), m_setup(std::move(setup)) {}

QString MacUpdateModel::statusTitle() const
{
    switch (m_state.phase) {
    case Phase::idle: return QStringLiteral("检查 Pylora 的新版本");
    case Phase::checking: return QStringLiteral("正在检查更新");
    case Phase::latest: return QStringLiteral("当前已是最新版本");
    case Phase::checkFailed: return QStringLiteral("暂时无法检查更新");
    case Phase::available:
        return m_state.releaseVersion ? QStringLiteral("Pylora ") + *m_state.releaseVersion + QStringLiteral(" 可用") : QStringLiteral("有可用更新");
    case Phase::downloading: return QStringLiteral("正在下载更新");
    case Phase::verifying: return QStringLiteral("正在校验更新包");
    case Phase::preparing: return QStringLiteral("正在准备安装");
    case Phase::ready: return QStringLiteral("更新已下载，等待安装");
    case Phase::installing: return QStringLiteral("正在安装，Pylora 即将重启");
    case Phase::recovering: return QStringLiteral("正在核对更新并恢复服务");
    case Phase::recoveryRequired: return QStringLiteral("更新需要处理");
    case Phase::completed: return QStringLiteral("更新结果已确认");
    case Phase::downloadFailed: return QStringLiteral("更新未完成");
    case Phase::waitingToRetry: break;
    }
    return QStringLiteral("等待自动重试");
}

bool MacUpdateModel::hasUpdateActivity() const
{
    return m_state.releaseVersion || m_state.canInstall || m_state.needsRecovery || m_state.phase == Phase::completed ||
           (m_state.isWorking && m_state.phase != Phase::checking);
}

void MacUpdateModel::requestNavigation()
{
    m_navigationRequest = QUuid::createUuid();
    emit navigationRequestChanged();
}

void MacUpdateModel::restore()
{
    State state;

    // The schedule; a missing or undecodable one is the default (automatic updates off).
    MacUpdateSchedule schedule;
    if (m_setup.preferences) {
        if (const auto stored = m_setup.preferences->value(QLatin1String(MacUpdateSchedule::PreferenceKey))) {
            try {
                schedule = MacUpdateSchedule::decode(json::ObjectReader(*stored));
            } catch (const json::DecodingError &error) {
                qCWarning(lcUpdate).noquote() << "stored update schedule not decodable, using the default:" << error.description()
                                              << "at" << error.path();
            } catch (const std::exception &error) {
                qCWarning(lcUpdate).noquote() << "stored update schedule not decodable, using the default:" << error.what();
            }
        }
    }
    bool dropDownload = false;
    if (const auto &download = schedule.download) {
        bool valid = download->attempts >= 0 && download->attempts <= 3;
        if (!valid)
            qCWarning(lcUpdate).noquote() << "dropping the pending download: attempts out of range:" << download->attempts;
        if (valid) {
            try {
                m_setup.validateRelease(download->release, currentBuild());
            } catch (const std::exception &error) {
                qCWarning(lcUpdate).noquote() << "dropping the pending download of" << download->release.version << "-" << error.what();
                valid = false;
            }
        }
        if (valid) {
            state.releaseVersion = download->release.version;
            const bool waiting = download->attempts != 3 && !download->paused && schedule.enabled;
            state.phase = waiting ? Phase::waitingToRetry : Phase::available;
            state.message = waiting ? QStringLiteral("下载将按计划自动重试，也可以立即手动更新。")
                                    : QStringLiteral("发现 Pylora ") + download->release.version + QStringLiteral("，可以手动下载更新。");
        } else {
            schedule.download.reset();
            dropDownload = true;
        }
    }
    if (dropDownload)
        setSchedule(schedule);
    else
        setScheduleWithoutSaving(schedule);

    const QString folder = m_setup.directory;
    // A killed record write leaves its temporary file with no record to name it.
    if (m_setup.canManage && m_setup.canManage())
        installer::MacUpdateTransaction::removeStaleTemporaries(folder);
    if (!QFile::exists(folder + QLatin1Char('/') + QLatin1String(installer::MacUpdateTransaction::fileName))) {
        setState(state);
        return;
    }
    try {
        const auto transaction = installer::MacUpdateTransaction::read(folder);
        state.automaticRecovery = transaction.automatic.value_or(false);
        const QString ownPath = installer::MacUpdateTransaction::resolvedPath(m_setup.bundlePath);
        const bool foreign = m_setup.bundlePath.isEmpty() || !m_setup.bundleIdentifier ||
                             installer::MacUpdateTransaction::resolvedPath(transaction.destinationPath()) != ownPath ||
                             transaction.bundleID != *m_setup.bundleIdentifier;
        if (foreign) {
            state.needsRecovery = true;
            state.phase = Phase::recoveryRequired;
            state.message = QStringLiteral("更新记录属于另一个 App 副本，请从原安装位置打开。");
        } else if (transaction.phase == installer::MacUpdateTransaction::Phase::Recovered) {
            state.needsRecovery = true;
            state.phase = Phase::recovering;
            if (transaction.detail)
                state.message = *transaction.detail;
        } else if (transaction.phase == installer::MacUpdateTransaction::Phase::Ready && transaction.sourceBuild == currentBuild()) {
            state.releaseVersion = transaction.release.version;
            state.canInstall = true;
            state.phase = Phase::ready;
            state.message = QStringLiteral("更新包已准备好。点击“安装并重启”后会重新校验并检查任务状态。");
        } else {
            state.needsRecovery = true;
            state.phase = Phase::recovering;
            state.message = QStringLiteral("正在核对上次更新结果。");
        }
    } catch (const Error &error) {
        qCWarning(lcUpdate).noquote() << "update transaction unreadable:" << error.description();
        state.needsRecovery = true;
        state.phase = Phase::recoveryRequired;
        state.message = error.description();
    }
    setState(state);
}

void MacUpdateModel::start()
{
    m_started = true;
    m_suspended = false;
    if (m_state.needsRecovery) {
        // Continuing an automatic recovery belongs to the update subsystem; not built yet.
        if (!m_state.automaticRecovery)
            requestNavigation();
        return;
    }
    resumeSchedule();
}

QCoro::Task<> MacUpdateModel::stop()
{
    m_started = false;
    m_suspended = true;
    // Cancelling the scheduled timer and the running work arrives with the update work.
    co_return;
}

void MacUpdateModel::resumeSchedule(std::optional<QDateTime>)
{
    // The schedule (feed checks, due downloads) belongs to the update subsystem; not built yet.
}

void MacUpdateModel::saveSchedule()
{
    if (!m_setup.preferences || !m_setup.canManage || !m_setup.canManage())
        return;
    m_setup.preferences->setValue(QLatin1String(MacUpdateSchedule::PreferenceKey), m_schedule.toJson());
}

void MacUpdateModel::setSchedule(MacUpdateSchedule schedule)
{
    m_schedule = std::move(schedule);
    saveSchedule();
}

void MacUpdateModel::checkForUpdates(bool, const QDateTime &)
{
    if (!m_setup.canManage || !m_setup.canManage())
        return;
    // The feed check belongs to the update subsystem; only counted for now.
    ++m_checkRequests;
}

void MacUpdateModel::install()
{
    // Installing belongs to the update subsystem; not built yet.
}

void MacUpdateModel::download(bool)
{
    // Downloading belongs to the update subsystem; not built yet.
}

void MacUpdateModel::setState(const State &state)
{
    m_state = state;
    emit stateChanged();
}

} // namespace pylora::update
