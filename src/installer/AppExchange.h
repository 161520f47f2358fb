#pragma once

#include <QString>

// The installer's swap of the new app with the installed one: one renameat2(RENAME_EXCHANGE),
// so the installed name holds either the old or the new app, never neither.
namespace pylora::installer::AppExchange {

// Exchanges two entries of one volume atomically. Throws PosixError with the call's error number.
void exchange(const QString &first, const QString &second);

// Makes sure the volume supports the exchange with two scratch folders at `first` and `second`,
// side by side, so an install is refused before anything is stopped. What a killed probe left
// under these names goes first; nothing is left afterwards. Throws MacUpdateError
// "App 所在的磁盘不支持原子替换，安装已取消。" where the exchange is unsupported, PosixError otherwise.
void probe(const QString &first, const QString &second);

} // namespace pylora::installer::AppExchange
