// A sync killed at each of its writes: a child process runs a pass and a page of older mail
// against the harness Dovecot over a copy of one profile and dies (SIGKILL) just before its n-th
// commit, for n = 1, 2, … until it gets through. Then the server moves on (flags change on the
// mail the page was about) and the app starts again on what the kill left: after its pass, every
// cached UID and flag is the server's, from each folder's oldest cached UID up, and nothing lies
// outside that window.

#include "child_run.h"
#include "core/storage/database.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/mail_sync.h"
#include "features/mail/data/sync_status.h"
#include "harness.h"
#include "sync_fixture.h"
#include "sync_support.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sqlite3.h>

using namespace velmo;
using velmo::test::await;
using velmo::test::SyncWorld;
using velmo::test::SyncWorldOptions;

namespace {

const QString kChildVariable = QStringLiteral("VELMO_SYNC_KILL_CHILD");
const QString kInbox = QStringLiteral("INBOX");
const QString kJunk = QStringLiteral("Junk");
const QString kCommitsFile = QStringLiteral("commits");

// The child's commits, counted on the database's worker; the one numbered `killAt` never happens.
struct CommitKill {
    int killAt = 0;
    int commits = 0;
};
CommitKill g_kill;

int onCommit(void *)
{
    if (++g_kill.commits == g_kill.killAt)
        ::raise(SIGKILL);
    return 0;
}

// The child: the app over the profile, its pass and a page of older spam, killed at one commit.
int killedChild(const QJsonObject &spec)
{
    velmo::test::Dovecot imap;
    imap.attach(spec.value(QStringLiteral("dovecot")).toObject());
    SyncWorldOptions options;
    options.profileDir = spec.value(QStringLiteral("profile")).toString();
    options.addAccount = false;
    SyncWorld w(imap, spec.value(QStringLiteral("user")).toString(), options);
    if (!w.ok()) {
        qWarning("child: %s", qPrintable(w.error));
        return 2;
    }
    g_kill.killAt = spec.value(QStringLiteral("killAt")).toInt();
    await(w.cache->database()->run<void>(
        [](SqliteConnection &c) { sqlite3_commit_hook(c.handle(), onCommit, nullptr); }));
    w.syncNow();
    await(w.sync->loadOlder(w.account, MailFolder{w.account.id, kJunk, kJunk, MailboxRole::junk, 0}));
    if (const std::exception_ptr error = w.status->of(w.account.id).error) {
        qWarning("child: the pass failed");
        return 3;
    }
    const int commits = await(w.cache->database()->run<int>([](SqliteConnection &) { return g_kill.commits; }));
    QFile file(QDir(options.profileDir).filePath(kCommitsFile));
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::number(commits)) < 0)
        return 4;
    return 0;
}

bool copyFolder(const QString &from, const QString &to)
{
    const QDir source(from);
    for (const QString &name : source.entryList(QDir::Files)) {
        if (!QFile::copy(source.filePath(name), QDir(to).filePath(name)))
            return false;
    }
    for (const QString &name : source.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!QDir(to).mkdir(name) || !copyFolder(source.filePath(name), QDir(to).filePath(name)))
            return false;
    }
    return true;
}

struct Flags {
    bool seen = false, flagged = false, answered = false;
    friend bool operator==(const Flags &, const Flags &) = default;
};

QString describe(const QMap<qint64, Flags> &m)
{
    QStringList parts;
    for (auto it = m.cbegin(); it != m.cend(); ++it)
        parts << QStringLiteral("%1:%2%3%4")
                     .arg(it.key())
                     .arg(it->seen ? "S" : "")
                     .arg(it->flagged ? "F" : "")
                     .arg(it->answered ? "A" : "");
    return parts.join(u' ');
}

// Empty when the cached folder is the server's from its oldest cached UID up; else what differs.
QString differences(SyncWorld &w, const QString &folder)
{
    const QJsonObject answer = w.other({QStringLiteral("messages"), folder});
    if (!answer.value(QStringLiteral("ok")).toBool())
        return QStringLiteral("messages %1: %2").arg(folder, answer.value(QStringLiteral("error")).toString());
    const std::optional<MailboxState> state = w.state(folder);
    if (!state || !state->oldestUid)
        return QStringLiteral("%1 has no oldest UID").arg(folder);
    QMap<qint64, Flags> server;
    for (const QJsonValue &v : answer.value(QStringLiteral("messages")).toArray()) {
        const QJsonObject m = v.toObject();
        const qint64 uid = m.value(QStringLiteral("uid")).toInteger();
        if (uid < *state->oldestUid)
            continue;
        QStringList flags;
        for (const QJsonValue &f : m.value(QStringLiteral("flags")).toArray())
            flags << f.toString();
        server.insert(uid,
                      Flags{flags.contains(QStringLiteral("\\Seen")), flags.contains(QStringLiteral("\\Flagged")),
                            flags.contains(QStringLiteral("\\Answered"))});
    }
    QMap<qint64, Flags> cached;
    for (const MessageItem &item : await(w.cache->folder(w.account.id, folder, 100000)))
        cached.insert(item.ref.uid, Flags{item.summary.seen, item.summary.flagged, item.summary.answered});
    if (cached == server)
        return {};
    return QStringLiteral("%1 from %2:\n  cached %3\n  server %4")
        .arg(folder)
        .arg(*state->oldestUid)
        .arg(describe(cached), describe(server));
}

} // namespace

class TestSyncKilled : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void killedAtEachWrite_data();
    void killedAtEachWrite();

private:
    velmo::test::Dovecot _imap;
    int _users = 0;
};

void TestSyncKilled::initTestCase()
{
    QVERIFY2(_imap.start(), qPrintable(_imap.error()));
}

void TestSyncKilled::killedAtEachWrite_data()
{
    QTest::addColumn<bool>("synced"); // the profile has synced once before
    QTest::addColumn<int>("fewestWrites");
    // New mail in two chunks, flags and expunges in both folders, then the page.
    QTest::newRow("a pass over changes, then a page") << true << 11;
    QTest::newRow("the first pass, then a page") << false << 6;
}

void TestSyncKilled::killedAtEachWrite()
{
    QFETCH(bool, synced);
    QFETCH(int, fewestWrites);
    const QString user = QStringLiteral("kill%1@velmo.test").arg(++_users);
    QTemporaryDir baseline;
    QVERIFY(baseline.isValid());
    {
        SyncWorldOptions options;
        options.profileDir = baseline.path();
        SyncWorld w(_imap, user, options);
        QVERIFY2(w.ok(), qPrintable(w.error));
        QCOMPARE(w.fill(kInbox, 8).size(), 8);
        QCOMPARE(w.fill(kJunk, 40).size(), 40);
        if (synced) {
            w.syncNow();
            QVERIFY(!w.status->of(w.account.id).error);
            QCOMPARE(w.state(kJunk)->oldestUid, std::optional<qint64>(11));
            QCOMPARE(w.fill(kInbox, 30, 9).size(), 38);
            QVERIFY(w.other({"flags", "INBOX", "2", "--add", "\\Seen"}).value("ok").toBool());
            QVERIFY(w.other({"expunge", "INBOX", "4"}).value("ok").toBool());
            QVERIFY(w.other({"flags", "Junk", "35", "--add", "\\Flagged"}).value("ok").toBool());
            QVERIFY(w.other({"expunge", "Junk", "30"}).value("ok").toBool());
        }
    } // closed: the profile is whole on disk

    int kills = 0;
    for (int killAt = 1;; ++killAt) {
        QVERIFY2(killAt <= 60, "the child never got through");
        QTemporaryDir profile;
        QVERIFY(profile.isValid() && copyFolder(baseline.path(), profile.path()));
        const QJsonObject spec{{QStringLiteral("dovecot"), _imap.handover()},
                               {QStringLiteral("user"), user},
                               {QStringLiteral("profile"), profile.path()},
                               {QStringLiteral("killAt"), killAt}};
        const velmo::test::ChildEnd end =
            velmo::test::runChild(kChildVariable, QString::fromUtf8(QJsonDocument(spec).toJson(QJsonDocument::Compact)),
                                  60000 * VELMO_TIME_FACTOR);
        QVERIFY2(end.finished, qPrintable(end.why));
        QVERIFY2(end.crashed || end.exitCode == 0, qPrintable(QStringLiteral("exit %1").arg(end.exitCode)));
        const bool killed = end.crashed;

        // The server moves on where the page was: flags of spam below the first window change.
        const QStringList change{
            QStringLiteral("--user"),   user,
            QStringLiteral("flags"),    kJunk,
            QStringLiteral("3,6"),      killAt % 2 ? QStringLiteral("--add") : QStringLiteral("--remove"),
            QStringLiteral("\\Flagged")};
        QVERIFY(_imap.client(change).value(QStringLiteral("ok")).toBool());

        SyncWorldOptions options;
        options.profileDir = profile.path();
        options.addAccount = false;
        SyncWorld w(_imap, user, options);
        QVERIFY2(w.ok(), qPrintable(w.error));
        const SqlResult integrity = await(w.cache->database()->query(QStringLiteral("PRAGMA integrity_check")));
        QCOMPARE(integrity.rows.at(0).at(0).toString(), QStringLiteral("ok"));
        w.syncNow();
        QVERIFY(!w.status->of(w.account.id).error);
        for (const QString &folder : {kInbox, kJunk}) {
            const QString diff = differences(w, folder);
            QVERIFY2(diff.isEmpty(), qPrintable(QStringLiteral("killed at write %1: %2").arg(killAt).arg(diff)));
        }
        if (!killed) {
            QFile commits(profile.filePath(kCommitsFile));
            QVERIFY(commits.open(QIODevice::ReadOnly));
            QCOMPARE(commits.readAll().toInt(), killAt - 1);
            break;
        }
        ++kills;
    }
    // Each write had its kill.
    QVERIFY2(kills >= fewestWrites, qPrintable(QString::number(kills)));
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(qPrintable(kChildVariable)))
        return killedChild(QJsonDocument::fromJson(qEnvironmentVariable(qPrintable(kChildVariable)).toUtf8()).object());
    TestSyncKilled test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_sync_killed.moc"
