/*
 * Tests the storage helpers for mail attachments and bodies: cleaning and shortening file names,
 * writing files atomically through a ".part" file and what is left after a failed write, the
 * digest-based folder layout, listing and touching files, the plan that chooses what to drop once
 * the cache is over its limit, and removing a folder tree while sparing held files. Each slot
 * works in its own QTemporaryDir, so no files are shared between slots. The body() and file()
 * helpers build trim candidates for cached message bodies and for loose files.
 */
#include "descriptors.h"
#include "features/mail/data/storage_files.h"
#include "shared/domain/mail_errors.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace velmo;
using namespace velmo::storage_files;

namespace {

// Gives an empty array when the file cannot be opened, so a missing file never matches non-empty
// expected content.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A body candidate carries a message reference in INBOX and no file path; `used` is the last-use
// time that orders the trim plan.
TrimCandidate body(const char *account, qint64 uid, qint64 bytes, qint64 used)
{
    return TrimCandidate{bytes, used, MessageRef(QString::fromLatin1(account), QStringLiteral("INBOX"), uid), {}};
}

// A file candidate has no message reference; `kept` marks a file that counts towards the total but
// must never be planned for removal.
TrimCandidate file(const char *path, qint64 bytes, qint64 used, bool kept = false)
{
    return TrimCandidate{bytes, used, std::nullopt, QString::fromLatin1(path), kept};
}

} // namespace

class TestStorageFiles : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void safeNames_data();
    void safeNames();
    void longNamesLeaveRoomForPart();
    void noDescriptorLeft();
    void pathLayout();
    void atomicWriteReplaces();
    void failedWriteLeavesTargetIntact();
    void listingAndTouch();
    void trimPlan_data();
    void trimPlan();
    void removeMissingTree();
    void removeTreeKeepsHeldFiles();
};

// Reserved and control characters are each replaced by one underscore. Bidirectional embedding,
// override and isolate characters are removed outright. Names that are empty, blank or only dots
// fall back to "attachment", surrounding spaces are trimmed, and other text, marks included, is
// kept as it is.
void TestStorageFiles::safeNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("safe");
    QTest::newRow("slash colon question") << "a/b:c?d.txt"
                                          << "a_b_c_d.txt";
    QTest::newRow("three in a row") << "x/:?y"
                                    << "x___y";
    QTest::newRow("reserved set") << "\\*\"<>|"
                                  << "______";
    QTest::newRow("control chars") << QStringLiteral("a\tb\nc") + QChar(0) << "a_b_c_";
    QTest::newRow("only spaces") << "    "
                                 << "attachment";
    QTest::newRow("empty") << ""
                           << "attachment";
    QTest::newRow("dot") << "."
                         << "attachment";
    // Trimming comes first, so " .. " becomes ".." and takes the fallback name.
    QTest::newRow("dot dot") << " .. "
                             << "attachment";
    // Both slashes become underscores, so the result is a single name in one folder; the dots
    // themselves stay.
    QTest::newRow("parent path") << "../../etc/passwd"
                                 << ".._.._etc_passwd";
    QTest::newRow("cyrillic kept") << "Отчёт за март.pdf"
                                   << "Отчёт за март.pdf";
    QTest::newRow("trimmed") << "  a.txt "
                             << "a.txt";
    // Bidirectional controls would make "invoice<RLO>fdp.exe" read "invoiceexe.pdf".
    QTest::newRow("right-to-left override") << QStringLiteral("invoice\u202Efdp.exe") << "invoicefdp.exe";
    QTest::newRow("every embedding, override and isolate")
        << QStringLiteral("\u202Aa\u202Bb\u202Cc\u202Dd\u202Ee\u2066f\u2067g\u2068h\u2069.txt") << "abcdefgh.txt";
    // After the controls are removed nothing is left, so the fallback name applies.
    QTest::newRow("only controls") << QStringLiteral("\u202E\u2067") << "attachment";
    QTest::newRow("marks kept") << QStringLiteral("שלום\u200F.txt") << QStringLiteral("שלום\u200F.txt");
}

void TestStorageFiles::safeNames()
{
    QFETCH(QString, name);
    QFETCH(QString, safe);
    QCOMPARE(safeFileName(name), safe);
}

// 300 two-byte letters plus ".pdf" make 604 bytes. The cut keeps the extension and 123 letters:
// 246 + 4 = 250 bytes, which leaves room for the part suffix.
void TestStorageFiles::longNamesLeaveRoomForPart()
{
    const QString cyrillic = QString(300, QChar(0x0436)) + QStringLiteral(".pdf"); // "ж" is 2 bytes
    const QString cut = safeFileName(cyrillic);
    QVERIFY(cut.toUtf8().size() + kPartSuffix.size() <= kMaxNameBytes);
    QVERIFY(cut.endsWith(QLatin1String(".pdf")));
    QCOMPARE(cut.size(), 123 + 4);
    // 200 ASCII bytes plus 16 emoji at 4 UTF-8 bytes each make 264 bytes. Each emoji is a
    // surrogate pair, so a cut between its halves would leave a lone high surrogate, which the
    // UTF-8 round trip below would also reveal.
    const QString emoji = QString(200, QLatin1Char('a')) + QString::fromUtf8("😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀");
    const QString cutEmoji = safeFileName(emoji);
    QVERIFY(cutEmoji.toUtf8().size() + kPartSuffix.size() <= kMaxNameBytes);
    QVERIFY(!cutEmoji.back().isHighSurrogate()); // never half a character
    QVERIFY(QString::fromUtf8(cutEmoji.toUtf8()) == cutEmoji);

    // Names of 246 to 255 bytes: each, and its ".part" on the way, is written on a real file system.
    QTemporaryDir dir;
    // Each length from 246 to 255 bytes is tried with an ASCII ".pdf" name and with a name of
    // two-byte letters, padded with one 'x' when the length is odd, e.g. 247 = 123 × 2 + 1.
    for (int bytes = 246; bytes <= 255; ++bytes) {
        for (const QString &name : {QString(bytes - 4, QLatin1Char('a')) + QStringLiteral(".pdf"),
                                    QString(bytes / 2, QChar(0x0436)) + QString(bytes % 2, u'x')}) {
            QCOMPARE(name.toUtf8().size(), bytes);
            const QString safe = safeFileName(name);
            QVERIFY2(safe.toUtf8().size() <= kMaxNameBytes - kPartSuffix.size(), qPrintable(safe));
            QCOMPARE(safe.endsWith(QLatin1String(".pdf")), name.endsWith(QLatin1String(".pdf")));
            // Each length writes into its own numbered subfolder, which writeAtomically creates,
            // so cut names that come out the same at different lengths do not collide.
            const QString path = dir.filePath(QString::number(bytes) + QLatin1Char('/') + safe);
            writeAtomically(path, QByteArray("content"));
            QCOMPARE(readAll(path), QByteArray("content"));
        }
    }
}

// No descriptor left to open the file with: the failure says so, not that the disk refused.
void TestStorageFiles::noDescriptorLeft()
{
    // The error is kept as an exception_ptr and inspected only after the block, once
    // DescriptorsUsedUp has gone out of scope and freed the descriptors again.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a/file.bin"));
    std::exception_ptr error;
    {
        test::DescriptorsUsedUp full;
        // If the descriptors could not all be used up, the write would not fail for the reason
        // under test.
        QVERIFY(full.filled());
        try {
            writeAtomically(path, QByteArray("bytes"));
        } catch (...) {
            error = std::current_exception();
        }
    }
    QVERIFY(error);
    try {
        std::rethrow_exception(error);
    } catch (const ResourceExhaustedError &e) {
        // For this error type, the user-facing description must be the exception's own message.
        QCOMPARE(describeMailError(e), e.message());
    } catch (...) {
        QFAIL("not ResourceExhaustedError");
    }
    // The failed write must leave no file, and the same write then succeeds with descriptors free,
    // including creating the folder "a".
    QVERIFY(!QFile::exists(path));
    writeAtomically(path, QByteArray("bytes"));
    QCOMPARE(readAll(path), QByteArray("bytes"));
}

void TestStorageFiles::pathLayout()
{
    // The digest is the SHA-1 hex of "account|folder|uid|part" in UTF-8, 40 characters long. The
    // attachment path is root/digest/name, so a folder name with slashes or Cyrillic letters
    // appears only inside the hash.
    const MessageRef ref(QStringLiteral("acc-1"), QStringLiteral("Папка/Sub"), 42);
    const QString expected = QString::fromLatin1(
        QCryptographicHash::hash(QStringLiteral("acc-1|Папка/Sub|42|2.1").toUtf8(), QCryptographicHash::Sha1).toHex());
    QCOMPARE(digest(ref, QStringLiteral("2.1")), expected);
    QCOMPARE(digest(ref, QStringLiteral("2.1")).size(), 40);
    QCOMPARE(attachmentPath(QStringLiteral("/c/mail_attachments"), ref, QStringLiteral("2.1"), QStringLiteral("a.pdf")),
             QStringLiteral("/c/mail_attachments/") + expected + QStringLiteral("/a.pdf"));
    // The part id is part of the hashed key, so two parts of one message get different folders.
    QVERIFY(digest(ref, QStringLiteral("2")) != digest(ref, QStringLiteral("3")));
}

void TestStorageFiles::atomicWriteReplaces()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("deep/er/file.bin"));
    writeAtomically(path, QByteArray("first version"));
    QCOMPARE(readAll(path), QByteArray("first version"));
    // The second content is shorter; a write in place without truncation would leave the tail of
    // "first version" behind.
    writeAtomically(path, QByteArray("second"));
    QCOMPARE(readAll(path), QByteArray("second"));
    QVERIFY(!QFile::exists(path + QStringLiteral(".part")));
}

void TestStorageFiles::failedWriteLeavesTargetIntact()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f/file.bin"));
    writeAtomically(path, QByteArray("kept"));
    // A folder where the ".part" file would go makes the write fail (also for root).
    QVERIFY(QDir().mkpath(path + QStringLiteral(".part/x")));
    QVERIFY_THROWS_EXCEPTION(StorageWriteError, writeAtomically(path, QByteArray("new bytes")));
    QCOMPARE(readAll(path), QByteArray("kept"));
    // Renaming onto a folder fails too and leaves no ".part" behind.
    const QString folderTarget = dir.filePath(QStringLiteral("g/target"));
    QVERIFY(QDir().mkpath(folderTarget + QStringLiteral("/inside")));
    // The target itself is a folder, so the final rename must fail; the folder stays and no
    // ".part" file is left.
    QVERIFY_THROWS_EXCEPTION(StorageWriteError, writeAtomically(folderTarget, QByteArray("x")));
    QVERIFY(QFileInfo(folderTarget).isDir());
    QVERIFY(!QFile::exists(folderTarget + QStringLiteral(".part")));
}

// touch sets the modification time in milliseconds and returns false for a missing path. listFiles
// descends into subfolders in no fixed order, hence the sort, and gives an empty list for a root
// that does not exist.
void TestStorageFiles::listingAndTouch()
{
    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("root/x/a"));
    const QString b = dir.filePath(QStringLiteral("root/y/z/b"));
    writeAtomically(a, QByteArray(10, 'a'));
    writeAtomically(b, QByteArray(25, 'b'));
    QVERIFY(touch(a, 1'600'000'000'000));
    QVERIFY(!touch(dir.filePath(QStringLiteral("missing")), 1));
    QList<FileEntry> files = listFiles(dir.filePath(QStringLiteral("root")));
    std::sort(files.begin(), files.end(), [](const auto &x, const auto &y) { return x.path < y.path; });
    QCOMPARE(files.size(), 2);
    QCOMPARE(files[0].path, a);
    QCOMPARE(files[0].size, 10);
    QCOMPARE(files[0].modifiedMs, 1'600'000'000'000);
    QCOMPARE(files[1].size, 25);
    QVERIFY(listFiles(dir.filePath(QStringLiteral("none"))).isEmpty());
}

// Columns: the candidates, the byte limit, how many bodies the plan must drop, and which file
// paths, in order.
void TestStorageFiles::trimPlan_data()
{
    QTest::addColumn<QList<TrimCandidate>>("candidates");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<int>("bodies");
    QTest::addColumn<QStringList>("files");

    const qint64 mb = 1'048'576;
    // 120 MB stored in twelve 10 MB pieces with a 100 MB limit: down to at most 94,371,840 bytes,
    // so the three oldest go (90 MB remain).
    QList<TrimCandidate> twelve;
    // Even i gives files f0, f2, …, odd i gives bodies; `used` is 1000 + i, so i = 0, 1, 2 are the
    // oldest: f0, one body and f2.
    for (int i = 0; i < 12; ++i) {
        if (i % 2)
            twelve.append(body("a", i, 10 * mb, 1000 + i));
        else
            twelve.append(file(qPrintable(QStringLiteral("f%1").arg(i)), 10 * mb, 1000 + i));
    }
    QTest::newRow("120 MB over 100") << twelve << 100 * mb << 1
                                     << QStringList{QStringLiteral("f0"), QStringLiteral("f2")};
    // A total of 100 equals the limit and is not over it, so nothing is planned.
    QTest::newRow("within limit") << QList<TrimCandidate>{body("a", 1, 50, 1), file("f", 50, 0)} << qint64(100) << 0
                                  << QStringList{};
    // 101 > 100, so the target is 90. The body, used at 5, goes first and leaves 41; the file
    // stays.
    QTest::newRow("just over") << QList<TrimCandidate>{body("a", 1, 60, 5), file("f", 41, 9)} << qint64(100) << 1
                               << QStringList{};
    // A total of 180 against a target of 90: "old" (used 10) leaves 120 and the body (used 20)
    // leaves 60, so "new" stays.
    QTest::newRow("oldest first across kinds")
        << QList<TrimCandidate>{file("new", 60, 30), body("a", 1, 60, 20), file("old", 60, 10)} << qint64(100) << 1
        << QStringList{QStringLiteral("old")};
    // A kept file counts towards the total but is passed over.
    QTest::newRow("kept file passed over")
        << QList<TrimCandidate>{file("kept", 60, 1, true), body("a", 1, 60, 2), file("f", 30, 3)} << qint64(100) << 1
        << QStringList{};
    // The only candidate is kept, so the plan stays empty even though the total is over the limit.
    QTest::newRow("kept file alone over the limit")
        << QList<TrimCandidate>{file("kept", 150, 1, true)} << qint64(100) << 0 << QStringList{};
}

// Besides the expected counts, checks the plan's rules: no kept file appears in it, and when the
// total is over the limit, what remains is at most 90% of the limit or the kept bytes, whichever
// is larger.
void TestStorageFiles::trimPlan()
{
    QFETCH(QList<TrimCandidate>, candidates);
    QFETCH(qint64, limit);
    QFETCH(int, bodies);
    QFETCH(QStringList, files);
    const TrimPlan plan = planTrim(candidates, limit);
    QCOMPARE(plan.bodies.size(), bodies);
    QCOMPARE(plan.files, files);
    qint64 left = plan.total;
    qint64 kept = 0;
    for (const TrimCandidate &c : candidates) {
        // A candidate leaves the total if its message reference is among the planned bodies, or,
        // for a file, if its path is among the planned files.
        if ((c.body && plan.bodies.contains(*c.body)) || (!c.body && plan.files.contains(c.file)))
            left -= c.bytes;
        QVERIFY(!c.kept || !plan.files.contains(c.file));
        kept += c.kept ? c.bytes : 0;
    }
    // Integer 9/10, e.g. a limit of 100 gives 90. Kept bytes may exceed that, as in the row with a
    // kept 150-byte file: left = 150 and the bound is max(90, 150).
    if (plan.total > limit)
        QVERIFY(left <= qMax(limit * 9 / 10, kept));
}

// Removing a path that never existed must not throw; a nested tree is then removed completely, its
// top folder included.
void TestStorageFiles::removeMissingTree()
{
    QTemporaryDir dir;
    removeTree(dir.filePath(QStringLiteral("never-made")));
    writeAtomically(dir.filePath(QStringLiteral("t/a/b")), "x");
    removeTree(dir.filePath(QStringLiteral("t")));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("t"))));
}

// The predicate is asked about each file and returns true for those to keep. fileKey must give the
// same key for held.pdf however its path is spelt. Folders left empty go (t/b), while t/a stays
// because it still holds the file.
void TestStorageFiles::removeTreeKeepsHeldFiles()
{
    QTemporaryDir dir;
    const QString held = dir.filePath(QStringLiteral("t/a/held.pdf"));
    for (const QString &path :
         {held, dir.filePath(QStringLiteral("t/a/other")), dir.filePath(QStringLiteral("t/b/c/d"))})
        writeAtomically(path, "x");
    // The same file however its path is spelt.
    const QString key = fileKey(dir.filePath(QStringLiteral("t/b/../a/./held.pdf")));
    QCOMPARE(key, fileKey(held));
    removeTree(dir.filePath(QStringLiteral("t")), [&](const QString &path) { return fileKey(path) == key; });
    QVERIFY(QFileInfo::exists(held));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("t/a/other"))));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("t/b"))));
    QCOMPARE(QDir(dir.filePath(QStringLiteral("t"))).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList{QStringLiteral("a")});
}

QTEST_GUILESS_MAIN(TestStorageFiles)
#include "test_storage_files.moc"
