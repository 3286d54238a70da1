// The synchronisation against a scripted server for what Dovecot never answers: a server whose
// SELECT (and STATUS) tells no UIDNEXT and that offers no CONDSTORE, as older servers do. The
// server plays one small mailbox that the test changes between passes.

#include "core/async/clock.h"
#include "fake_server.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/mail_sync.h"
#include "features/mail/data/sync_status.h"
#include "quillbase/imap/imap_client.h"
#include "sync_fixture.h"
#include "sync_support.h"

#include <QTest>

#include <map>

using namespace velmo;
using velmo::test::await;
using velmo::test::ScriptedServer;
using velmo::test::SyncWorld;

namespace {

// Both ends are included; from > to gives an empty list.
QList<qint64> range(qint64 from, qint64 to)
{
    QList<qint64> out;
    for (qint64 u = from; u <= to; ++u)
        out.append(u);
    return out;
}

// An IMAP literal: "{n}\r\n" followed by the n bytes, e.g. "\r\n" becomes "{2}\r\n\r\n".
QByteArray literal(const QByteArray &bytes)
{
    return '{' + QByteArray::number(bytes.size()) + "}\r\n" + bytes;
}

// One INBOX as the scripted server holds it: UID → flags, in UID order (sequence numbers follow).
struct FakeInbox {
    // The test never changes this value, so the UID validity stays the same across passes.
    qint64 uidValidity = 7;
    // Ordered by UID, so iteration order is sequence order. The value is the flag text placed
    // verbatim inside FLAGS (...).
    std::map<qint64, QByteArray> messages;

    // The UID's 1-based position in the map; only called for UIDs the inbox holds.
    qint64 sequenceOf(qint64 uid) const { return qint64(std::distance(messages.begin(), messages.find(uid))) + 1; }
    // "1:5,7,9:*" over the UIDs held; n:* always takes the highest UID, as servers do.
    QList<qint64> uidsIn(const QString &set) const
    {
        QList<qint64> out;
        // On an empty inbox, "*" resolves to 0, so any range with "*" matches nothing.
        const qint64 highest = messages.empty() ? 0 : messages.rbegin()->first;
        for (const QString &part : set.split(u',')) {
            // A single number has no colon, so its first and last ends are the same UID.
            const QStringList ends = part.split(u':');
            const auto bound = [&](const QString &e) { return e == u"*" ? highest : e.toLongLong(); };
            qint64 low = bound(ends.first());
            qint64 high = bound(ends.last());
            // Swapping makes "140:*" with a highest UID of 132 become 132:140, which returns 132.
            if (low > high)
                std::swap(low, high);
            // Only UIDs that are held are returned; gaps such as an expunged UID are skipped.
            for (auto it = messages.lower_bound(low); it != messages.end() && it->first <= high; ++it)
                out.append(it->first);
        }
        return out;
    }
};

// Builds the untagged FETCH answer to one summary fetch. It has the message's flags, a fixed date
// and size, an envelope with subject "Message n", a text/plain structure sized to the text, an
// empty literal for the header fields and the text of part 1. The requested header field list is
// echoed back so the answer names the fields the client asked for.
QByteArray summaryOf(const FakeInbox &inbox, qint64 uid, const QString &headerSection)
{
    const QByteArray n = QByteArray::number(uid);
    const QByteArray text = "Hello number " + n + ".";
    return "* " + QByteArray::number(inbox.sequenceOf(uid)) + " FETCH (UID " + n + " FLAGS (" + inbox.messages.at(uid)
        + ") INTERNALDATE \"01-Apr-2024 08:00:00 +0000\" RFC822.SIZE 400 ENVELOPE (\"Mon, 1 Apr 2024 08:00:00 +0000\" "
          "\"Message "
        + n + "\" ((\"Anna\" NIL \"anna\" \"old.test\")) NIL NIL ((NIL NIL \"me\" \"old.test\")) NIL NIL NIL \"<m" + n
        + "@old.test>\") BODYSTRUCTURE (\"text\" \"plain\" (\"charset\" \"UTF-8\") NIL NIL \"7bit\" "
        + QByteArray::number(text.size()) + " 1 NIL NIL NIL NIL) BODY[HEADER.FIELDS (" + headerSection.toLatin1()
        + ")] " + literal("\r\n") + " BODY[1]<0> " + literal(text) + ")\r\n";
}

// The rules of a server without UIDNEXT and without CONDSTORE, over `inbox`.
void serveOldServer(ScriptedServer &server, const FakeInbox &inbox)
{
    const QByteArray ok = "$TAG OK done\r\n";
    server.send("* OK IMAP4rev1 ready\r\n");
    // The capability list names only IMAP4rev1, so the client sees no CONDSTORE.
    server.answer(QStringLiteral("V\\d+ CAPABILITY"),
                  [ok](const QRegularExpressionMatch &) { return "* CAPABILITY IMAP4rev1\r\n" + ok; });
    server.answer(QStringLiteral("V\\d+ LOGIN .*"), [ok](const QRegularExpressionMatch &) { return ok; });
    server.answer(QStringLiteral("V\\d+ NOOP"), [ok](const QRegularExpressionMatch &) { return ok; });
    server.answer(QStringLiteral("V\\d+ LOGOUT"),
                  [ok](const QRegularExpressionMatch &) { return "* BYE bye\r\n" + ok; });
    server.answer(QStringLiteral("V\\d+ LIST \"\" \"\\*\""),
                  [ok](const QRegularExpressionMatch &) { return "* LIST (\\HasNoChildren) \"/\" INBOX\r\n" + ok; });
    // The SELECT answer carries EXISTS and UIDVALIDITY but no UIDNEXT and no HIGHESTMODSEQ. The
    // inbox is captured by reference, so changes the test makes between passes show up.
    server.answer(QStringLiteral("V\\d+ (SELECT|EXAMINE) \"?INBOX\"?"), [&inbox](const QRegularExpressionMatch &) {
        return "* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n* "
            + QByteArray::number(qint64(inbox.messages.size())) + " EXISTS\r\n* 0 RECENT\r\n* OK [UIDVALIDITY "
            + QByteArray::number(inbox.uidValidity) + "] UIDs valid\r\n$TAG OK [READ-WRITE] SELECT completed\r\n";
    });
    // STATUS answers MESSAGES and UIDVALIDITY whatever items are asked for, so it never gives
    // UIDNEXT either.
    server.answer(QStringLiteral("V\\d+ STATUS \"?INBOX\"? \\(.*\\)"), [&inbox, ok](const QRegularExpressionMatch &) {
        return "* STATUS INBOX (MESSAGES " + QByteArray::number(qint64(inbox.messages.size())) + " UIDVALIDITY "
            + QByteArray::number(inbox.uidValidity) + ")\r\n" + ok;
    });
    // Sequence numbers to UIDs (the newest messages).
    server.answer(
        QStringLiteral("V\\d+ FETCH (\\d+):(\\d+) \\(UID\\)"), [&inbox, ok](const QRegularExpressionMatch &m) {
            QByteArray out;
            // Sequence numbers are counted over the current map, so after an expunge the later
            // messages move down by one.
            qint64 sequence = 0;
            for (const auto &[uid, flags] : inbox.messages) {
                ++sequence;
                if (sequence >= m.captured(1).toLongLong() && sequence <= m.captured(2).toLongLong())
                    out += "* " + QByteArray::number(sequence) + " FETCH (UID " + QByteArray::number(uid) + ")\r\n";
            }
            return out + ok;
        });
    // The UID set may include "*"; FLAGS are added only when the command asked for them.
    server.answer(QStringLiteral("V\\d+ UID FETCH ([0-9:,*]+) \\(UID( FLAGS)?\\)"),
                  [&inbox, ok](const QRegularExpressionMatch &m) {
                      QByteArray out;
                      for (qint64 uid : inbox.uidsIn(m.captured(1))) {
                          out += "* " + QByteArray::number(inbox.sequenceOf(uid)) + " FETCH (UID "
                              + QByteArray::number(uid);
                          if (!m.captured(2).isEmpty())
                              out += " FLAGS (" + inbox.messages.at(uid) + ")";
                          out += ")\r\n";
                      }
                      return out + ok;
                  });
    // Matches only the exact item list of a summary fetch, with a set that has no "*"; the header
    // fields are captured to echo back.
    server.answer(QStringLiteral("V\\d+ UID FETCH ([0-9:,]+) \\(UID FLAGS INTERNALDATE RFC822\\.SIZE ENVELOPE "
                                 "BODYSTRUCTURE BODY\\.PEEK\\[HEADER\\.FIELDS \\(([^)]*)\\)\\] "
                                 "BODY\\.PEEK\\[1\\]<0\\.\\d+>\\)"),
                  [&inbox, ok](const QRegularExpressionMatch &m) {
                      QByteArray out;
                      for (qint64 uid : inbox.uidsIn(m.captured(1)))
                          out += summaryOf(inbox, uid, m.captured(2));
                      return out + ok;
                  });
    // Answers with the held UIDs inside the set, in UID order.
    server.answer(QStringLiteral("V\\d+ UID SEARCH UID ([0-9:,*]+)"), [&inbox, ok](const QRegularExpressionMatch &m) {
        QByteArray out = "* SEARCH";
        for (qint64 uid : inbox.uidsIn(m.captured(1)))
            out += ' ' + QByteArray::number(uid);
        return out + "\r\n" + ok;
    });
}

// How many summary fetches the client sent, and for which UID sets.
QStringList summaryFetches(const ScriptedServer &server)
{
    // Matches just the start of the summary item list, so every summary fetch counts whatever
    // header fields it asked for.
    static const QRegularExpression fetch(QStringLiteral("UID FETCH ([0-9:,]+) \\(UID FLAGS INTERNALDATE"));
    QStringList sets;
    for (const QByteArray &line : server.received()) {
        const QRegularExpressionMatch m = fetch.match(QString::fromLatin1(line));
        if (m.hasMatch())
            sets << m.captured(1);
    }
    return sets;
}

} // namespace

class TestSyncScripted : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void serverWithoutUidNextKeepsTheFolder();
};

void TestSyncScripted::serverWithoutUidNextKeepsTheFolder()
{
    // 130 messages, every third one seen.
    FakeInbox inbox;
    for (qint64 uid = 1; uid <= 130; ++uid)
        inbox.messages[uid] = uid % 3 == 0 ? "\\Seen" : "";
    ScriptedServer server;
    serveOldServer(server, inbox);
    ImapPool::Connect connect = [port = server.port()](EmailAccount a) -> QCoro::Task<std::unique_ptr<ImapClient>> {
        auto client = std::make_unique<ImapClient>();
        co_await client->connectToServer(QStringLiteral("localhost"), port, false);
        co_await client->login(a.username, QStringLiteral("secret"));
        co_return client;
    };
    SyncWorld w(QStringLiteral("old@old.test"),
                ServerEndpoint{QStringLiteral("localhost"), server.port(), ConnectionSecurity::tls}, connect);
    QVERIFY2(w.ok(), qPrintable(w.error));
    const QString path = QStringLiteral("INBOX");
    // A pass counts as failed if the sync status has an error or the scripted server recorded a
    // failure.
    const auto failed = [&] { return w.status->of(w.account.id).error != nullptr || !server.failure().isEmpty(); };

    // The first pass takes the newest 100; the next UID is one above the highest of them.
    w.syncNow();
    QVERIFY2(!failed(), qPrintable(server.failure()));
    // The newest 100 of 130 are UIDs 31 to 130. With no UIDNEXT from the server, the stored next
    // UID is the highest cached one plus 1: 131.
    QCOMPARE(w.cachedUids(path), range(31, 130));
    QCOMPARE(w.state(path)->uidNext, std::optional<qint64>(131));
    // Older mail paged in, a body saved for offline reading.
    QVERIFY(!await(w.sync->loadOlder(w.account, MailFolder{w.account.id, path, path, MailboxRole::inbox, 0})));
    QCOMPARE(w.cachedUids(path), range(1, 130));
    const MessageRef kept(w.account.id, path, 5);
    // A body saved for UID 5 lets later passes check that unchanged cached messages keep their
    // bodies.
    await(w.cache->saveBody(kept, MessageBody{std::nullopt, QStringLiteral("сохранено"), {}}));
    // The count of summary fetches so far, used as the baseline for the passes that follow.
    const qsizetype fetchesBefore = summaryFetches(server).size();

    // Nothing changed: no summary is fetched again, nothing cached goes.
    w.syncNow();
    QVERIFY2(!failed(), qPrintable(server.failure()));
    QCOMPARE(summaryFetches(server).size(), fetchesBefore);
    QCOMPARE(w.cachedUids(path), range(1, 130));
    QVERIFY(await(w.cache->body(kept)));
    QCOMPARE(w.state(path)->oldestUid, std::optional<qint64>(1));
    QVERIFY(w.announced.isEmpty());

    // New mail, a flag set and a message expunged elsewhere: the new mail alone is fetched and
    // announced, the rest compared.
    inbox.messages[131] = "";
    inbox.messages[132] = "\\Flagged";
    inbox.messages[10] = "\\Seen";
    inbox.messages.erase(20);
    w.syncNow();
    QVERIFY2(!failed(), qPrintable(server.failure()));
    // Exactly one new summary fetch, for the two new UIDs only.
    QCOMPARE(summaryFetches(server).mid(fetchesBefore), QStringList{QStringLiteral("131:132")});
    // The new messages are announced newest first.
    QCOMPARE(w.announcedUids(), (QList<qint64>{132, 131}));
    QList<qint64> expected = range(1, 132);
    expected.removeOne(20);
    QCOMPARE(w.cachedUids(path), expected);
    QVERIFY(await(w.cache->message(MessageRef(w.account.id, path, 10)))->summary.seen);
    QVERIFY(await(w.cache->message(MessageRef(w.account.id, path, 132)))->summary.flagged);
    // The highest UID is now 132, so the next UID becomes 133.
    QCOMPARE(w.state(path)->uidNext, std::optional<qint64>(133));
    QVERIFY(await(w.cache->body(kept)));

    // Once more unchanged: nothing announced twice, nothing fetched.
    w.syncNow();
    QVERIFY2(!failed(), qPrintable(server.failure()));
    // Only the one summary fetch from the previous pass is added to the baseline.
    QCOMPARE(summaryFetches(server).size(), fetchesBefore + 1);
    // The messages already announced are not announced again.
    QCOMPARE(w.announcedUids(), (QList<qint64>{132, 131}));
    QCOMPARE(w.cachedUids(path), expected);
}

QTEST_GUILESS_MAIN(TestSyncScripted)
#include "test_sync_scripted.moc"
