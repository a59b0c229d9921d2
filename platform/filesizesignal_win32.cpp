#include "platform/filesizesignal.h"

namespace platform {

// Windows ends no process for writing past a quota: the write fails with an error.
void ignoreFileSizeSignal() {}

} // namespace platform
