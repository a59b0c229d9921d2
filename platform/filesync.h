#pragma once

#include <QString>

class QFileDevice;

namespace platform {

// Makes the system write an open file's data to the disk before it returns; on failure,
// errorString says why.
[[nodiscard]] bool flushToDisk(QFileDevice &file, QString &errorString);

} // namespace platform
