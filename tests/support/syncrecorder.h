#pragma once

#include <QString>
#include <QStringList>

// Records the fsync, rename and sync_file_range calls of the process while it lives, in the
// order made, as "fsync <path>", "rename <from> <to>" and "writeback <path> <offset>
// <length>", so that a test can see what reached the disk before a file took its name. It
// stands in for the C library's functions, which it calls.
class SyncRecorder
{
public:
    SyncRecorder();
    ~SyncRecorder();
    SyncRecorder(const SyncRecorder &) = delete;
    SyncRecorder &operator=(const SyncRecorder &) = delete;

    // The calls that name a path inside the folder (the folder itself included).
    QStringList callsIn(const QString &folder) const;
    // The path a call names first: the file an fsync synced, the old name of a rename.
    static QString pathOf(const QString &call);
    // The calls of a file that reaches the disk safely under its name: the data first, then
    // the name, then the folder that holds the name.
    static QStringList safeReplace(const QString &written, const QString &target, const QString &folder);
    // How far the calls started writing a file to the disk before its first fsync: from its
    // first byte on, each write-back where the one before ended.
    static qint64 writtenBackBeforeSync(const QStringList &calls);
    // From now on every fsync of a file fails with EIO, as on a failing disk.
    void failFileSyncs();
};
