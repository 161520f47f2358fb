#pragma once

#include <QByteArray>

namespace pylora::codexbench {

// A catalog-like reply of about 5 MiB: skills with texts and settings, compact as it arrives.
const QByteArray &reply();

} // namespace pylora::codexbench
