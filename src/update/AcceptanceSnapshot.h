#pragma once

#include "common/Cancellation.h"
#include "gateway_client/UpdateMaintenance.h"

#include <QCoroTask>
#include <QProcessEnvironment>
#include <QString>

#include <chrono>
#include <optional>

namespace pylora::update {

// The acceptance edition hands every update install to an outside verification program. Inside
// the Gateway's maintenance window, before the stop is committed, the script named by
// PYLORA_ACCEPTANCE_SNAPSHOT_SCRIPT runs under /usr/bin/python3 with the prepared request (with
// its lease) on its standard input, and must write
// "<PYLORA_ACCEPTANCE_SNAPSHOT_DIRECTORY>/<operationId>-before.json" describing exactly this
// update. Returns at once when no snapshot is asked for (isAcceptanceSnapshotRequested); the
// snapshot is left in place after success and after failure.
//
// The script gets `timeout` from the moment its request is written; it runs in its own process
// group, which is killed (and the script reaped) on every failure after the start and on
// cancellation. Waiting is a poll on the boot clock, so the caller's thread never blocks.
// Throws MacUpdateError "验收快照配置无效，尚未提交停服。", "验收快照已存在，不能将旧证据用于本次更新。",
// "验收快照超时，尚未提交停服。", "验收快照失败，尚未提交停服。", "验收快照与本次更新不匹配，尚未提交停服。"
// (all needing attention); the start's and the request write's PosixError; the snapshot's read
// error (PosixError, PrivateFiles::UnsafeFileError) or parse error (json::DecodingError); and
// CancelledError.
QCoro::Task<> runAcceptanceSnapshot(std::optional<QString> bundleIdentifier, gateway::UpdateMaintenanceRequest request,
                                    QProcessEnvironment environment, std::chrono::milliseconds timeout, Cancellation token = {});

} // namespace pylora::update
