// A sync that runs out of disk: the mail store on a small file system of its own (a tmpfs, where
// the test may mount one), filled up between two syncs; and SQLite's own SQLITE_FULL, made by a
// page limit on the store's connection. The user reads that the disk is full, nothing stored is
// lost, and the next sync after space came back fetches what was missed.

#include "core/storage/database.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/storage_files.h"
#include "features/mail/data/sync_status.h"
#include "shared/domain/mail_errors.h"
#include "sync_fixture.h"
#include "sync_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace velmo;
using velmo::test::await;
using velmo::test::SyncWorld;

namespace {

const QString kDiskFull = QStringLiteral("На диске закончилось место, почта на этом компьютере не сохраняется. "
                                         "Освободите место на диске — письма на сервере целы.");

QList<qint64> range(qint64 from, qint64 to)
{
    QList<qint64> out;
    for (qint64 u = from; u <= to; ++u)
        out.append(u);
    return out;
}

// Writes a file until the file system holding `folder` takes no more.
bool fillUp(const QString &folder)
{
    QFile file(folder + QStringLiteral("/filler"));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray block(64 * 1024, 'f');
    while (file.write(block) == block.size() && file.flush()) {
    }
    QByteArray small(512, 'f');
    while (file.write(small) == small.size() && file.flush()) {
    }
    return file.error() == QFileDevice::ResourceError;
}

} // namespace

class TestDiskFull : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void syncOntoAFullDisk_data();
    void syncOntoAFullDisk();

private:
    velmo::test::Dovecot _imap;
    QTemporaryDir _mountPoint;
    bool _mounted = false;
    int _users = 0;
};

void TestDiskFull::initTestCase()
{
    QVERIFY2(_imap.start(), qPrintable(_imap.error()));
    QVERIFY(_mountPoint.isValid());
    QProcess mount;
    mount.start(QStringLiteral("mount"),
                {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"), QStringLiteral("size=6m"),
                 QStringLiteral("tmpfs"), _mountPoint.path()});
    _mounted = mount.waitForFinished(10000) && mount.exitStatus() == QProcess::NormalExit && mount.exitCode() == 0;
    if (!_mounted)
        qInfo("no tmpfs could be mounted here; the full file system is not tried");
}

void TestDiskFull::cleanupTestCase()
{
    if (_mounted)
        QProcess::execute(QStringLiteral("umount"), {_mountPoint.path()});
}

void TestDiskFull::syncOntoAFullDisk_data()
{
    QTest::addColumn<bool>("fileSystem"); // a full file system; else SQLite's page limit
    QTest::newRow("full file system") << true;
    QTest::newRow("SQLITE_FULL") << false;
}

void TestDiskFull::syncOntoAFullDisk()
{
    QFETCH(bool, fileSystem);
    if (fileSystem && !_mounted)
        QSKIP("no tmpfs can be mounted here");
    const QByteArray oldTemp = qgetenv("TMPDIR");
    if (fileSystem)
        qputenv("TMPDIR", _mountPoint.path().toLocal8Bit()); // the world's folder goes there
    auto w = std::make_unique<SyncWorld>(_imap, QStringLiteral("full%1@velmo.test").arg(++_users));
    qputenv("TMPDIR", oldTemp);
    QVERIFY2(w->ok(), qPrintable(w->error));
    const QString inbox = QStringLiteral("INBOX");
    w->fill(inbox, 10);
    w->syncNow();
    QVERIFY(!w->status->of(w->account.id).error);
    QCOMPARE(w->cachedUids(inbox), range(1, 10));
    const std::optional<MailboxState> before = w->state(inbox);
    QVERIFY(before && before->uidNext);

    // New mail on the server, then no room for it here.
    w->fill(inbox, 60, 11);
    std::shared_ptr<Database> database = w->container.get<Database>();
    if (fileSystem) {
        QVERIFY(fillUp(_mountPoint.path()));
        // A file the store writes (a body part, an attachment) finds the disk full too.
        const QString file = _mountPoint.path() + QStringLiteral("/a.bin");
        QVERIFY_THROWS_EXCEPTION(DiskFullError, storage_files::writeAtomically(file, QByteArray(256 * 1024, 'a')));
        QVERIFY(!QFile::exists(file + QStringLiteral(".part")));
    } else {
        const SqlResult pages = await(database->query(QStringLiteral("PRAGMA page_count")));
        await(database->query(QStringLiteral("PRAGMA max_page_count = %1").arg(pages.rows.at(0).at(0).toInt())));
    }
    w->syncNow(); // never fails
    const AccountSyncState failed = w->status->of(w->account.id);
    QVERIFY(failed.error);
    QCOMPARE(describeMailError(failed.error), kDiskFull);

    // What was stored stays, and the store did not move past the messages it could not keep.
    QCOMPARE(w->cachedUids(inbox), range(1, 10));
    QCOMPARE(w->state(inbox)->uidNext, before->uidNext);

    // Room again: the next sync fetches every message that was missed.
    if (fileSystem)
        QVERIFY(QFile::remove(_mountPoint.path() + QStringLiteral("/filler")));
    else
        await(database->query(QStringLiteral("PRAGMA max_page_count = 1073741823")));
    w->syncNow();
    QVERIFY(!w->status->of(w->account.id).error);
    QCOMPARE(w->cachedUids(inbox), range(1, 70));
    w.reset();
}

QTEST_GUILESS_MAIN(TestDiskFull)
#include "test_disk_full.moc"
