#pragma once

#include <QString>

class QFileDevice;

namespace platform {

// A file that the program reports as stored must still be whole after a power loss: its
// data goes to the disk before it takes the target's name, and the name after it.

// Writes what the open file holds through to the disk. On failure, errorString says why.
[[nodiscard]] bool syncFile(QFileDevice &file, QString &errorString);

// Starts writing the given part of the open file to the disk and returns without waiting,
// so that a later syncFile has little left to write. Only a head start: a failure shows in
// that sync. Windows writes a file's changed pages behind on its own and has no call that
// starts this without waiting; there it does nothing.
void startWriteBack(QFileDevice &file, qint64 offset, qint64 length);

// Writes the folder's entries through to the disk, so that a name just given to a file
// there survives (POSIX; Windows writes the move through itself). A failure is logged.
void syncFolder(const QString &folder);

// Puts a finished file (synced first) in place of the target in one step: the target is
// either the old file or the new one, never missing or half-written; then syncs the
// folder. On failure, errorString says why.
[[nodiscard]] bool replaceFile(const QString &source, const QString &target, QString &errorString);

} // namespace platform
