#pragma once

#include <QString>

namespace platform {

// Puts a finished file in place of the target in one step: the target is either the old
// file or the new one, never missing or half-written. On failure, errorString says why.
[[nodiscard]] bool replaceFile(const QString &source, const QString &target, QString &errorString);

} // namespace platform
