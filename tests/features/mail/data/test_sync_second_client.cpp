// The sync while a second client changes the mailbox between the app's own commands: Dovecot with
// QRESYNC reports those changes inside the app's fetches (`* 1 FETCH (UID 1 MODSEQ (33) FLAGS
// (\Flagged))`). No cached row goes blank, nothing is announced twice, and after a quiet pass the
// cache equals the server, every UID and flag.

#include "core/logging/log.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/mail_sync.h"
#include "features/mail/data/sync_status.h"
#include "quillbase/imap/imap_client.h"
#include "sync_fixture.h"
#include "sync_support.h"

#include <QJsonArray>
#include <QSet>
#include <QTest>

using namespace velmo;
using velmo::test::await;
using velmo::test::SyncWorld;

namespace {

const QString kInbox = QStringLiteral("INBOX");

struct ServerMessage {
    FlagState flags;
    QString messageId;
};

QMap<qint64, ServerMessage> serverInbox(SyncWorld &w)
{
    QMap<qint64, ServerMessage> out;
    const QJsonObject r = w.other({"messages", kInbox});
    for (const QJsonValue &v : r.value("messages").toArray()) {
        const QJsonObject m = v.toObject();
        QSet<QString> flags;
        for (const QJsonValue &f : m.value("flags").toArray())
            flags.insert(f.toString());
        out.insert(m.value("uid").toInteger(),
                   {FlagState{flags.contains("\\Seen"), flags.contains("\\Flagged"), flags.contains("\\Answered")},
                    m.value("message_id").toString()});
    }
    return out;
}

} // namespace

class TestSyncSecondClient : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void changesDuringThePass_data();
    void changesDuringThePass();

private:
    QString nextUser() { return QStringLiteral("second%1@velmo.test").arg(++_users); }
    velmo::test::Dovecot _imap;
    int _users = 0;
};

void TestSyncSecondClient::initTestCase()
{
    QVERIFY2(_imap.start(), qPrintable(_imap.error()));
}

void TestSyncSecondClient::changesDuringThePass_data()
{
    // Before which operation of the pass the other client acts, each time it runs.
    QTest::addColumn<QString>("op");
    QTest::newRow("summary fetches") << QStringLiteral("summaries");
    QTest::newRow("new mail listed") << QStringLiteral("uidsSince");
    QTest::newRow("changes asked") << QStringLiteral("changesSince");
}

void TestSyncSecondClient::changesDuringThePass()
{
    QFETCH(QString, op);
    SyncWorld w(_imap, nextUser());
    QVERIFY2(w.ok(), qPrintable(w.error));
    QCOMPARE(w.fill(kInbox, 20).size(), 20);
    w.syncNow();
    QVERIFY(w.announced.isEmpty());

    // 30 new messages: two summary fetches (25 and 5). Each time the operation runs, the other
    // client flags a cached message and one being fetched, takes a flag away, and expunges an old
    // message and a new one.
    QCOMPARE(w.fill(kInbox, 30, 21).size(), 50);
    int round = 0;
    QString failure;
    *w.hook = [&](QString name, ImapClient &) -> QCoro::Task<> {
        if (name != op)
            co_return;
        ++round;
        const QStringList steps[] = {
            {"flags", kInbox, QString::number(2 + round), "--add", "\\Flagged"},
            {"flags", kInbox, QString::number(50 - round), "--add", "\\Seen \\Answered"},
            {"flags", kInbox, QString::number(26 - round), "--add", "\\Flagged"},
            {"flags", kInbox, QString::number(2 + round), "--remove", "\\Flagged"},
            {"flags", kInbox, QString::number(12 + round), "--add", "\\Seen"},
            {"expunge", kInbox, QString::number(8 + round), QString::number(40 + round)},
        };
        for (const QStringList &step : steps) {
            const QJsonObject r = w.other(step);
            if (!r.value("ok").toBool())
                failure += step.join(u' ') + QStringLiteral(": ") + r.value("error").toString() + u'\n';
        }
        co_return;
    };
    w.syncNow();
    *w.hook = nullptr;
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(round > 0);
    QVERIFY2(!w.status->of(w.account.id).error, qPrintable(describeForLog(w.status->of(w.account.id).error)));

    auto checkRows = [&](const char *when) {
        const QList<MessageItem> rows = await(w.cache->folder(w.account.id, kInbox, 1000));
        for (const MessageItem &row : rows) {
            const MailSummary &s = row.summary;
            QVERIFY2(!s.subject.isEmpty() && !s.from.email().isEmpty() && s.messageId && !s.messageId->isEmpty(),
                     qPrintable(QStringLiteral("%1: UID %2 is blank").arg(QLatin1String(when)).arg(s.uid)));
        }
    };
    checkRows("after the busy pass");
    if (QTest::currentTestFailed())
        return;

    // Announced: only new mail, each message once.
    const QList<qint64> announced = w.announcedUids();
    const QSet<qint64> once(announced.cbegin(), announced.cend());
    QCOMPARE(qsizetype(once.size()), announced.size());
    for (qint64 uid : announced)
        QVERIFY2(uid > 20, qPrintable(QStringLiteral("old UID %1 announced as new mail").arg(uid)));
    for (const NewMail &mail : w.announced) {
        for (const NewMailItem &item : mail.items)
            QVERIFY2(!item.summary.subject.isEmpty(), qPrintable(QString::number(item.summary.uid)));
    }

    // A quiet pass takes over what the busy one could not see; nothing more is announced.
    w.syncNow();
    checkRows("after the quiet pass");
    QCOMPARE(w.announcedUids(), announced);
    const QMap<qint64, ServerMessage> server = serverInbox(w);
    QCOMPARE(w.cachedUids(kInbox), server.keys());
    for (auto it = server.cbegin(); it != server.cend(); ++it) {
        const auto row = await(w.cache->message(MessageRef(w.account.id, kInbox, it.key())));
        QVERIFY(row);
        const MailSummary &s = row->summary;
        const FlagState cached{s.seen, s.flagged, s.answered};
        QVERIFY2(cached == it->flags, qPrintable(QStringLiteral("flags of UID %1").arg(it.key())));
        QCOMPARE(s.subject, QStringLiteral("Письмо %1").arg(it.key())); // the filler numbers them by UID
        QCOMPARE(s.messageId.value_or(QString()), it->messageId);
    }
}

QTEST_GUILESS_MAIN(TestSyncSecondClient)
#include "test_sync_second_client.moc"
