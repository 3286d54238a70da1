#pragma once

// The file side of offline storage: where an attachment's file lives, how it is written and
// listed, and which stored things a trim evicts. Every attachment gets a folder of its own named
// by the SHA-1 of "<message key>|<fetch id>", so equal file names never collide.

#include "core/errors/velmo_error.h"
#include "features/mail/domain/message_item.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

namespace velmo {

// An attachment file that could not be written; the target is left as it was.
class StorageWriteError : public VelmoError {
public:
    explicit StorageWriteError(QString detail);
};

namespace storage_files {

// The file systems' limit on one name, in bytes.
inline constexpr int kMaxNameBytes = 255;
// Appended to a file while it is written.
inline const QString kPartSuffix = QStringLiteral(".part");

// A file name that is safe on every file system and reads as what it is: bidirectional controls are
// dropped, path separators, reserved characters and control characters become "_", the result is
// trimmed; empty, "." and ".." become "attachment"; at most 255 bytes of UTF-8 with kPartSuffix,
// cut between characters, the extension kept when it is short.
QString safeFileName(const QString &name);

// 40 lower-case hex digits of SHA-1 over the UTF-8 of "<ref.key()>|<fetchId>".
QString digest(const MessageRef &ref, const QString &fetchId);
// folder / digest / name
QString attachmentPath(const QString &folder, const MessageRef &ref, const QString &fetchId, const QString &safeName);

// Writes the bytes to "<path>.part", flushes them to disk and renames the file onto `path`,
// replacing an existing file. Creates the folders on the way. Throws StorageWriteError (DiskFullError
// when the disk is full, ResourceExhaustedError when no file can be opened).
void writeAtomically(const QString &path, const QByteArray &bytes);

struct FileEntry {
    QString path;
    qint64 size = 0;
    qint64 modifiedMs = 0;
};
// Every file below the folder; a folder that cannot be read gives what was read before.
QList<FileEntry> listFiles(const QString &folder);
// Sets the modification time (the file's last use); false when the file system refused.
bool touch(const QString &path, qint64 ms);
// Removes the folder with its contents; errors ignored. Files for which `keep` holds stay, and so
// do the folders above them.
void removeTree(const QString &folder, const std::function<bool(const QString &path)> &keep = {});
// One spelling per file, for comparing paths: the canonical path of an existing file, else the
// cleaned absolute one.
QString fileKey(const QString &path);

// One stored thing as a trim sees it: a body (by reference) or a file (by path).
struct TrimCandidate {
    qint64 bytes = 0;
    qint64 lastUsedMs = 0;
    std::optional<MessageRef> body;
    QString file;
    bool kept = false; // counted, never evicted
};
struct TrimPlan {
    qint64 total = 0; // before eviction
    QList<MessageRef> bodies;
    QStringList files;
};
// Nothing when the total is within the limit; otherwise the least recently used things, oldest
// first, until at most 90 % of the limit remains. Kept things count but are passed over.
TrimPlan planTrim(const QList<TrimCandidate> &candidates, qint64 limitBytes);

} // namespace storage_files

} // namespace velmo
