#pragma once

#include "MacUpdateRelease.h"
#include "UpdateSettings.h"

#include <QByteArray>
#include <QString>

// Package and app verification and extraction, shared by the app and the installer. All of it
// blocks (hashing, unpacking, copying); the app runs it off the main thread.
namespace pylora::installer::UpdateFiles {

// The package must be a regular file of the user's, not writable by group or others, of
// exactly `release.size` bytes, with an Ed25519 signature by `keys.update` over all its bytes.
// Returns its SHA-256 as lower-case hexadecimal. Throws MacUpdateError "更新包不可读。",
// "更新包大小或权限不符。", "更新包签名无效，原服务保持运行。", PosixError on a read error.
QString verifyPackage(const QString &package, const MacUpdateRelease &release, const UpdateKeys &keys = UpdateKeys::configured());

// Whether `signature` (base64) by `publicKey` (base64) verifies over `data`. Never throws.
bool signatureIsValid(const QByteArray &data, const QString &signature, const QString &publicKey);

// The app must be the expected edition and build, reached without any link, carry both keys
// in its Info.json, match its signed code manifest exactly and hold a well-formed Gateway
// build identity, which it returns. Throws MacUpdateError "更新 App 的身份或版本不匹配。",
// "Developer ID 或 App 内容校验失败。", "Gateway 构建身份无效。", PosixError when the build
// identity cannot be read.
QString verifyApp(const QString &app, const QString &bundleID, const QString &build, const UpdateKeys &keys = UpdateKeys::configured());

// Verifies the package, unpacks the verified bytes (never re-opened by path) into the
// transaction folder's "mount", verifies "Pylora.app" there, moves it to "candidate.app"
// (replacing an earlier one; copied where "mount" is another volume), verifies the candidate
// and empties "mount" again. Returns the
// candidate's Gateway build identity. Throws what the verifications throw, MacUpdateError
// "Developer ID 或 App 内容校验失败。" for an archive that may not be unpacked (an absolute or
// climbing name, a device, FIFO or socket, a setuid bit, a link leaving the folder),
// PosixError for file errors.
QString extract(const QString &package, const QString &transactionFolder, const MacUpdateRelease &release,
                const QString &bundleID, const UpdateKeys &keys = UpdateKeys::configured());

} // namespace pylora::installer::UpdateFiles
