/*
 * Helpers for files kept on disk. They make attachment names fit and harmless, place each
 * attachment under a folder named by a digest of its message and fetch, and write files atomically
 * through a sibling part file with fsync and rename. They also list, touch and remove file trees,
 * and plan which cached items to drop to fit a size limit. Write failures are raised as
 * DiskFullError, ResourceExhaustedError or StorageWriteError, so a full disk and exhausted
 * descriptors can be told apart from other errors.
 */
#include "features/mail/data/storage_files.h"

#include "core/storage/storage_errors.h"
#include "shared/domain/shown_text.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include <unistd.h>

namespace velmo {

// The user-facing text is fixed; `detail` carries the path and the system message.
StorageWriteError::StorageWriteError(QString detail)
    : VelmoError(QStringLiteral("Не удалось сохранить файл на диск"), std::move(detail))
{
}

namespace storage_files {

namespace {

// The first `maxBytes` bytes of UTF-8, cut between code points.
QString cutUtf8(const QString &text, qsizetype maxBytes)
{
    QString out;
    qsizetype bytes = 0;
    // Steps one code point at a time, taking a high surrogate together with the next unit, so a
    // surrogate pair is never split. Example: with maxBytes 5, "aéé" (1+2+2 bytes) is kept whole,
    // while "aééé" stops after "aéé".
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype len = (text[i].isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
        const QString piece = text.mid(i, len);
        const qsizetype pieceBytes = piece.toUtf8().size();
        // The loop stops at the first piece that would overflow, so the result is always a prefix
        // of the text.
        if (bytes + pieceBytes > maxBytes)
            break;
        out += piece;
        bytes += pieceBytes;
        i += len;
    }
    return out;
}

std::filesystem::path fsPath(const QString &path)
{
    // Built from UTF-16 text, so names outside Latin-1 reach std::filesystem whole.
    return std::filesystem::path(path.toStdU16String());
}

} // namespace

QString safeFileName(const QString &name)
{
    // "invoice<RLO>fdp.exe" would read "invoiceexe.pdf".
    QString out = withoutBidiControls(name);
    for (QChar &c : out) {
        const char16_t u = c.unicode();
        // Control characters, slashes and the other characters reserved in file names become
        // underscores, one per UTF-16 unit.
        if (u < 32 || u == u'\\' || u == u'/' || u == u':' || u == u'*' || u == u'?' || u == u'"' || u == u'<'
            || u == u'>' || u == u'|')
            c = QLatin1Char('_');
    }
    out = out.trimmed();
    // A name that is empty after trimming, or "." or "..", would name a folder, so a fixed name
    // takes its place.
    if (out.isEmpty() || out == QLatin1String(".") || out == QLatin1String(".."))
        return QStringLiteral("attachment");
    // Room for the suffix of the file being written: the name and ".part" must both be creatable.
    const qsizetype maxBytes = kMaxNameBytes - kPartSuffix.size();
    if (out.toUtf8().size() <= maxBytes)
        return out;
    // A dot at index 0 does not start an extension. An extension longer than 16 bytes is not
    // preserved.
    const qsizetype dot = out.lastIndexOf(QLatin1Char('.'));
    QString extension;
    if (dot > 0) {
        extension = out.mid(dot);
        if (extension.toUtf8().size() > 16)
            extension.clear();
    }
    const QString stem = extension.isEmpty() ? out : out.left(dot);
    // The stem is cut to leave room for the extension, so the type stays visible. With room M and
    // ".pdf", the stem keeps at most M-4 bytes.
    const QString cut = cutUtf8(stem, maxBytes - extension.toUtf8().size()).trimmed() + extension;
    // If the stem cut to nothing, the result would be the bare extension, so the whole name is cut
    // instead.
    return cut.isEmpty() || cut == extension ? cutUtf8(out, maxBytes) : cut;
}

QString digest(const MessageRef &ref, const QString &fetchId)
{
    // The same message key and fetch id always give the same 40-hex-digit folder name; another
    // fetch gives another folder.
    const QByteArray input = (ref.key() + QLatin1Char('|') + fetchId).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(input, QCryptographicHash::Sha1).toHex());
}

QString attachmentPath(const QString &folder, const MessageRef &ref, const QString &fetchId, const QString &safeName)
{
    return folder + QLatin1Char('/') + digest(ref, fetchId) + QLatin1Char('/') + safeName;
}

void writeAtomically(const QString &path, const QByteArray &bytes)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        throw StorageWriteError(QStringLiteral("cannot create %1").arg(folder));
    const QString part = path + kPartSuffix;
    QFile file(part);
    // Truncate discards whatever an earlier failed write left in the part file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        const QString detail = QStringLiteral("cannot open %1: %2").arg(part, file.errorString());
        // Exhausted file descriptors get their own error type, apart from other open failures.
        if (outOfFileDescriptors())
            throw ResourceExhaustedError(detail);
        throw StorageWriteError(detail);
    }
    // errno is cleared first, so an ENOSPC seen below comes from this write and not from an
    // earlier call.
    errno = 0;
    // Short-circuit order: write, then flush, then fsync. The bytes are on disk before the rename
    // makes them visible.
    const bool written = file.write(bytes) == bytes.size() && file.flush() && ::fsync(file.handle()) == 0;
    // Qt reports ENOSPC as a resource error; fsync leaves it in errno.
    const bool diskFull = !written && (errno == ENOSPC || file.error() == QFileDevice::ResourceError);
    // The error text is read before close(), so it belongs to the step that failed.
    const QString error = file.errorString();
    file.close();
    if (!written) {
        // The partial file is deleted; the target path is untouched on this path.
        QFile::remove(part);
        if (diskFull)
            throw DiskFullError(QStringLiteral("cannot write %1: %2").arg(part, error));
        throw StorageWriteError(QStringLiteral("cannot write %1: %2").arg(part, error));
    }
    // rename(2) replaces the target in one step: readers see the old file or the new one.
    std::error_code ec;
    // The error_code overload reports failure without throwing, so the part file can still be
    // removed below.
    std::filesystem::rename(fsPath(part), fsPath(path), ec);
    if (ec) {
        QFile::remove(part);
        throw StorageWriteError(
            QStringLiteral("cannot rename onto %1: %2").arg(path, QString::fromStdString(ec.message())));
    }
}

QList<FileEntry> listFiles(const QString &folder)
{
    QList<FileEntry> out;
    // Hidden and system files are listed too. Modification times are returned in ms since the
    // epoch.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        out.append(FileEntry{info.filePath(), info.size(), info.lastModified().toMSecsSinceEpoch()});
    }
    return out;
}

bool touch(const QString &path, qint64 ms)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The file must open for reading first; a missing or unreadable file gives false.
    return file.setFileTime(QDateTime::fromMSecsSinceEpoch(ms), QFileDevice::FileModificationTime);
}

void removeTree(const QString &folder, const std::function<bool(const QString &path)> &keep)
{
    std::error_code ec;
    if (!keep) {
        // With no keep predicate the whole tree goes in one call, and any error is left in ec.
        std::filesystem::remove_all(fsPath(folder), ec);
        return;
    }
    // Deepest first, so that a folder is looked at after its contents; a folder left non-empty
    // refuses to go, which is what keeps the path to a kept file.
    std::vector<std::filesystem::path> entries;
    // An iteration error ends the collection; whatever was collected up to then is still
    // processed.
    for (auto it = std::filesystem::recursive_directory_iterator(fsPath(folder), ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        entries.push_back(it->path());
    // Ordered by number of path components, descending, so "d/a/b.txt" comes before "d/a".
    std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) {
        return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
    });
    for (const std::filesystem::path &entry : entries) {
        // symlink_status keeps a link to a folder from counting as a folder; such a link goes to
        // keep like a file.
        if (std::filesystem::is_directory(std::filesystem::symlink_status(entry, ec)))
            std::filesystem::remove(entry, ec); // only when empty
        else if (!keep(QString::fromStdU16String(entry.u16string())))
            std::filesystem::remove(entry, ec);
    }
    // The root goes last, and only if everything inside it went.
    std::filesystem::remove(fsPath(folder), ec);
}

QString fileKey(const QString &path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist. The cleaned absolute path then
    // still gives one key for spellings like "a/./b" and "a/b".
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

TrimPlan planTrim(const QList<TrimCandidate> &candidates, qint64 limitBytes)
{
    TrimPlan plan;
    // The total counts every candidate, kept ones included, and is returned even when nothing
    // needs trimming.
    for (const TrimCandidate &c : candidates)
        plan.total += c.bytes;
    if (plan.total <= limitBytes)
        return plan;
    // Indices are ordered by last use, oldest first; stable_sort keeps input order among equal
    // times.
    std::vector<qsizetype> order(size_t(candidates.size()));
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = qsizetype(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](qsizetype a, qsizetype b) { return candidates[a].lastUsedMs < candidates[b].lastUsedMs; });
    // Trimming goes down to 90% of the limit. Example: limit 1000, total 1200, target 900; oldest
    // first 200, a kept 100, then 150 gives 1000, skip, 850, stop.
    const qint64 target = limitBytes * 9 / 10;
    qint64 total = plan.total;
    for (qsizetype i : order) {
        const TrimCandidate &c = candidates[i];
        if (total <= target)
            break;
        // Kept candidates are skipped but stay in the running total, so the target can be missed.
        if (c.kept)
            continue;
        total -= c.bytes;
        // A candidate with a body is listed under bodies, otherwise its file is listed under
        // files.
        if (c.body)
            plan.bodies.append(*c.body);
        else
            plan.files.append(c.file);
    }
    return plan;
}

} // namespace storage_files

} // namespace velmo
