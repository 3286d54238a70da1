/*
 * Exercises MailCache over a real SQLite file: a write must land whole or not at all and bump the
 * CacheRevision once per committed batch, and reads (inbox tabs, folders, threads, search, counts,
 * contacts, rules, sender lookups) must agree with direct SQL over the same rows. Before each
 * test, init builds a fresh database in a temporary directory, a FakeClock at kNow, a revision
 * with a signal spy, and a cache whose change callback bumps that revision. fill and fillSearch
 * seed fixture mail, and settle pumps the event loop so the revision's deferred signal arrives
 * before bumps() counts it. scanKeys, verifySearchIndex and verifyCounts check the word index and
 * the running count table against the scan and the rows.
 */
#include "await.h"
#include "core/async/clock.h"
#include "core/container/service_container.h"
#include "core/storage/storage_errors.h"
#include "features/mail/data/cache_revision.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/mail_cache_sql.h"
#include "features/mail/data/mail_database.h"
#include "mail_fixture.h"

#include <sqlite3.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace velmo;
using namespace velmo::test;

namespace {

// Path of the trash folder in the fixture data; fill writes mail there, and several tests leave it
// out of their saved mailbox lists on purpose.
const QString TRASH = QStringLiteral("Trash");

// Projects items to their UIDs in the cache's order, so comparisons check ordering as well as
// membership.
QList<qint64> uidsOf(const QList<MessageItem> &items)
{
    QList<qint64> out;
    for (const auto &i : items)
        out << i.ref.uid;
    return out;
}

// Projects items to MessageRef keys, written account|mailbox|uid as in the expected lists below,
// keeping the cache's order.
QStringList keysOf(const QList<MessageItem> &items)
{
    QStringList out;
    for (const auto &i : items)
        out << i.ref.key();
    return out;
}

// SQLITE_TRACE_STMT callback that counts statements starting with the text DELETE FROM messages
// into the std::atomic<int> passed as context; it returns 0 in every case.
int traceCount(unsigned, void *context, void *statement, void *text)
{
    // A trigger's statements are traced as "-- TRIGGER name" with the outer statement's text.
    if (text && qstrncmp(static_cast<const char *>(text), "--", 2) == 0)
        return 0;
    // sqlite3_sql gives the prepared statement's own SQL text, so a chunked delete counts once
    // however many rows it removes.
    const char *sql = sqlite3_sql(static_cast<sqlite3_stmt *>(statement));
    // 20 is the length of DELETE FROM messages, so this is a prefix test; deletes on other tables,
    // such as bodies, are not counted.
    if (sql && qstrncmp(sql, "DELETE FROM messages", 20) == 0)
        ++*static_cast<std::atomic<int> *>(context);
    return 0;
}

} // namespace

// QtTest fixture: each private slot is one test, run between init and cleanup, and each slot
// ending in _data supplies the rows its namesake reads through QFETCH.
class TestMailCache : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    // writes
    void upsertWritesWholeRowsAndBumpsOnce();
    void upsertOfNothingDoesNotBump();
    void summaryRoundTrip();
    void failingWriteWritesNothingAndDoesNotBump_data();
    void failingWriteWritesNothingAndDoesNotBump();
    void deleteRunsInChunksAndBumpsOnce();
    void deleteFailureKeepsEarlierChunks();
    void updateFlags();
    void saveMailboxesDropsGoneFoldersKeepingTheirMail();
    void saveMailboxesWithEmptyListKeepsMessages();
    void saveMailboxState();
    void setSeenReachesCopiesInTheSameAccountOnly();
    void updateRefusesUnknownColumns();
    void recordSentTo();
    void deleteAccountLeavesSharedTables();
    void bodies();
    void writesAreSeenByLaterReads();
    void revisionCoalescesBumpsOfOneTurn();

    // reads on the two-account fixture
    void inbox_data();
    void inbox();
    void threadSizes();
    void pagesFollowEveryWrite_data();
    void pagesFollowEveryWrite();
    void thread_data();
    void thread();
    void search_data();
    void search();
    void searchIndexMatchesTheScan_data();
    void searchIndexMatchesTheScan();
    void searchIndexFollowsEveryWrite();
    void deferredWordIndexStaysExact();
    void countsFollowEveryWrite();
    void recentCodes();
    void categoryCounts_data();
    void categoryCounts();
    void mailboxesSortedWithUnreadCounts();
    void mailboxStateAndUids();
    void suggestContacts_data();
    void suggestContacts();
    void rulesRoundTrip();
    void fromSenderAndDomain();
    void brokenRowFailsTheQuery();
    void providersWireTheRevision();

private:
    void fill();
    // Number of changed signals the spy has seen since it was last cleared; only meaningful after
    // settle, because the revision emits on a later event-loop turn.
    int bumps() const { return int(_spy->count()); }
    void fillSearch();
    // The keys search returns through the scan alone (as before the word index).
    QStringList scanKeys(const QString &query, int limit);
    // The word index agrees with the rows (FTS5 compares the two) and search with the scan.
    void verifySearchIndex(const QStringList &queries);
    // The running counts equal the counts of the rows, and the cache's counts follow them.
    void verifyCounts();
    // Runs one pass of the event loop, which delivers the revision's coalesced changed signal, as
    // revisionCoalescesBumpsOfOneTurn shows.
    void settle() { QCoreApplication::processEvents(); }
    // Runs raw SQL on the database, bypassing the cache and its change callback, so it causes no
    // bump; tests use it to plant triggers and odd rows.
    void exec(const QString &sql) { test::await(_db->execute(sql)); }

    // A new temporary directory per test holds mail.db; the foreign-connection case in
    // pagesFollowEveryWrite opens the same file path.
    std::unique_ptr<QTemporaryDir> _dir;
    std::shared_ptr<Database> _db;
    std::unique_ptr<FakeClock> _clock;
    std::unique_ptr<CacheRevision> _revision;
    std::unique_ptr<QSignalSpy> _spy;
    // The cache under test shares _db and _clock with the test, so raw queries and clock advances
    // act on what the cache sees.
    std::unique_ptr<MailCache> _cache;
};

// Builds the objects in dependency order: database and clock exist before the cache that holds
// them, and the spy is attached before any write so no bump is missed.
void TestMailCache::init()
{
    _dir = std::make_unique<QTemporaryDir>();
    // Opens mail.db inside the temporary directory through MailDatabase::openWith; await blocks
    // until the Database is returned.
    _db = test::await(MailDatabase::openWith(databaseLocation().first, _dir->filePath(QStringLiteral("mail.db"))));
    _clock = std::make_unique<FakeClock>(kNow);
    _revision = std::make_unique<CacheRevision>();
    _spy = std::make_unique<QSignalSpy>(_revision.get(), &CacheRevision::changed);
    CacheRevision *revision = _revision.get();
    // The change callback captures the revision by raw pointer, so the revision must outlive the
    // cache; cleanup keeps that order.
    _cache = std::make_unique<MailCache>(
        _db, [revision] { revision->bump(); }, *_clock);
}

// Tears down in reverse: the cache first, because its callback points at the revision, then the
// spy before the revision it watches, then the database handle.
void TestMailCache::cleanup()
{
    _cache.reset();
    _spy.reset();
    _revision.reset();
    _db.reset();
}

// Two accounts. a1: inbox 1..7, junk 1..3, archive 1, trash 1; a2: inbox 1..2. Threads, copies,
// codes and spam in both folders; dates rise with the UID within a folder.
void TestMailCache::fill()
{
    // One hour in milliseconds; fixture dates are kNow minus whole hours, apart from the code
    // message at ten minutes old.
    const qint64 h = 3'600'000;
    SummaryOptions t1{.messageId = QStringLiteral("<x1@a>"), .threadId = QStringLiteral("T1")};
    SummaryOptions t1b{.messageId = QStringLiteral("<x2@a>"), .threadId = QStringLiteral("T1"), .seen = true};
    SummaryOptions noThread{.messageId = QStringLiteral("<solo@a>")};
    SummaryOptions code{.messageId = QStringLiteral("<c1@a>"),
                        .threadId = QStringLiteral("C1"),
                        .preview = QStringLiteral("Ваш код 482913")};
    // a1's inbox in one batch with UID validity 11. Seen: UIDs 2, 3 and 7. Categories: important
    // 1, 2, 7; newsletters 3; spam 4; codes 5 with a code value; notifications 6. UID 6 has a
    // Message-ID but no thread, UID 7 has neither.
    test::await(_cache->upsertMessages(
        A1, INBOX,
        {{classification(MailCategory::important),
          summary(1, "anna@mail.ru", "Встреча в понедельник", kNow - 50 * h, t1)},
         {classification(MailCategory::important), summary(2, "ivan@mail.ru", "Re: Встреча", kNow - 40 * h, t1b)},
         {classification(MailCategory::newsletters),
          summary(3, "news@shop.example.com", "Скидки 50%_off сегодня", kNow - 30 * h,
                  {.messageId = QStringLiteral("<n1@a>"), .threadId = QStringLiteral("N1"), .seen = true})},
         {classification(MailCategory::spam),
          summary(4, "spam@bad.example", "Выигрыш", kNow - 20 * h,
                  {.messageId = QStringLiteral("<s1@a>"), .threadId = QStringLiteral("S1")})},
         {classification(MailCategory::codes, QStringLiteral("482913")),
          summary(5, "noreply@github.com", "Код для входа", kNow - 10 * 60'000, code)},
         {classification(MailCategory::notifications),
          summary(6, "robot@news.example.com", "Заказ доставлен", kNow - 2 * h, noThread)},
         {classification(MailCategory::important),
          summary(7, "olga@mail.ru", "50 off", kNow - 1 * h,
                  {.preview = QStringLiteral("без Message-ID"), .seen = true})}},
        MailboxRole::inbox, 11));
    // Junk gets UID validity 12; its UID 3 shares thread T1 with the inbox but is spam, and its
    // UID 2 is a newsletter, which the spam tab must not show.
    test::await(_cache->upsertMessages(
        A1, JUNK,
        {{classification(MailCategory::spam, std::nullopt, ClassificationSource::provider),
          summary(1, "spam@bad.example", "Акция", kNow - 35 * h, {.messageId = QStringLiteral("<j1@a>")})},
         {classification(MailCategory::newsletters),
          summary(2, "news@shop.example.com", "Рассылка", kNow - 25 * h, {.messageId = QStringLiteral("<j2@a>")})},
         {classification(MailCategory::spam),
          summary(3, "anna@mail.ru", "Встреча?", kNow - 45 * h,
                  {.messageId = QStringLiteral("<j3@a>"), .threadId = QStringLiteral("T1")})}},
        MailboxRole::junk, 12));
    // The archive holds a copy of <x1@a>; the trash a message of thread T1.
    test::await(_cache->upsertMessages(A1, ARCHIVE,
                                       {{classification(MailCategory::important),
                                         summary(1, "anna@mail.ru", "Встреча в понедельник", kNow - 50 * h, t1)}},
                                       MailboxRole::archive, 13));
    test::await(
        _cache->upsertMessages(A1, TRASH,
                               {{classification(MailCategory::important),
                                 summary(1, "ivan@mail.ru", "Удалённое", kNow - 48 * h,
                                         {.messageId = QStringLiteral("<tr@a>"), .threadId = QStringLiteral("T1")})}},
                               MailboxRole::trash, 14));
    // a2's inbox repeats message <x1@a> with a1's thread id, plus one spam row, so tests can show
    // that copies and threads do not cross accounts.
    test::await(_cache->upsertMessages(
        A2, INBOX,
        {{classification(MailCategory::important),
          summary(1, "anna@mail.ru", "Встреча в понедельник", kNow - 50 * h, t1)},
         {classification(MailCategory::spam),
          summary(2, "spam@bad.example", "Выигрыш", kNow - 5 * h, {.messageId = QStringLiteral("<s9@a>")})}},
        MailboxRole::inbox, 21));
    // Delivers the seeding writes' signal and then clears the spy, so tests that call fill count
    // only their own bumps.
    settle();
    _spy->clear();
}

// ---- writes ----

void TestMailCache::upsertWritesWholeRowsAndBumpsOnce()
{
    // Three rows in one call, two of them for UID 1: the later one must win, and the whole batch
    // must produce a single bump.
    test::await(_cache->upsertMessages(
        A1, INBOX,
        {{classification(MailCategory::important), summary(1, "a@x.ru", "first", kNow)},
         {classification(MailCategory::codes, QStringLiteral("1234")), summary(1, "b@x.ru", "second", kNow + 1)},
         {classification(MailCategory::important), summary(2, "c@x.ru", "other", kNow)}},
        MailboxRole::inbox, 5));
    settle();
    QCOMPARE(bumps(), 1);
    const auto item = test::await(_cache->message(MessageRef(A1, INBOX, 1)));
    QVERIFY(item);
    QCOMPARE(item->summary.subject, QStringLiteral("second"));
    QCOMPARE(item->summary.from.email(), QStringLiteral("b@x.ru"));
    QCOMPARE(wireName(item->category), wireName(MailCategory::codes));
    QCOMPARE(item->code, QStringLiteral("1234"));
    // Rewriting replaces the whole row, classification included.
    test::await(_cache->upsertMessages(
        A1, INBOX, {{classification(MailCategory::spam), summary(1, "d@x.ru", "third", kNow)}}, MailboxRole::inbox, 6));
    const auto again = test::await(_cache->message(MessageRef(A1, INBOX, 1)));
    QCOMPARE(wireName(again->category), wireName(MailCategory::spam));
    QCOMPARE(again->code, std::nullopt);
    // The rewrite also stored its new UID validity 6 on the row.
    const auto validity =
        test::await(_db->query(QStringLiteral("SELECT uid_validity, search_text FROM messages WHERE uid = 1")));
    QCOMPARE(validity.rows[0][0].toInt(), 6);
    // Pins the exact search_text stored for a row with only a subject and an address; the doubled
    // and trailing blanks show that empty fields keep their slots instead of being dropped.
    QCOMPARE(validity.rows[0][1].toString(), QStringLiteral("third  d@x.ru "));
}

void TestMailCache::upsertOfNothingDoesNotBump()
{
    // Empty batches for three different writes: none of them may bump the revision.
    test::await(_cache->upsertMessages(A1, INBOX, {}, MailboxRole::inbox, 1));
    test::await(_cache->updateFlags(A1, INBOX, {}));
    test::await(_cache->deleteMessages(A1, INBOX, {}));
    settle();
    QCOMPARE(bumps(), 0);
}

void TestMailCache::summaryRoundTrip()
{
    // Fills many fields at once: quotes in the subject, a newline in the preview, display names,
    // several recipients, a reply-to, signal headers and labels, so comparing the whole summary
    // catches a column lost in the write or the read.
    MailSummary s = summary(42, "sender@example.com", "Тема «кавычки» \"quotes\"", kNow - 123,
                            {.messageId = QStringLiteral("<id@x>"),
                             .threadId = QStringLiteral("gm:123"),
                             .fromName = QStringLiteral("Отправитель"),
                             .preview = QStringLiteral("Текст\nпревью")});
    s.inReplyTo = QStringLiteral("<parent@x>");
    s.to = {MailContact(QStringLiteral("me@x.ru"), QStringLiteral("Я")), MailContact(QStringLiteral("you@x.ru"))};
    s.cc = {MailContact(QStringLiteral("cc@x.ru"))};
    s.replyTo = MailContact(QStringLiteral("reply@x.ru"), QStringLiteral("Ответ"));
    s.seen = true;
    s.flagged = true;
    s.answered = false;
    s.hasAttachments = true;
    s.size = 98765;
    s.signalHeaders = {{QStringLiteral("list-id"), QStringLiteral("<l.x>")},
                       {QStringLiteral("x-spam"), QStringLiteral("no")}};
    s.labels = {QStringLiteral("\\Important"), QStringLiteral("Работа")};
    // A classification with a code and the user-rule source; no reason is passed here, so the
    // expected reason below is the one the classification helper supplies.
    Classification c = classification(MailCategory::codes, QStringLiteral("0042"), ClassificationSource::userRule);
    test::await(_cache->upsertMessages(A1, ARCHIVE, {{c, s}}, MailboxRole::archive, 77));
    const auto item = test::await(_cache->message(MessageRef(A1, ARCHIVE, 42)));
    QVERIFY(item);
    // MailSummary equality covers every field compared by its operator, so this one check stands
    // for the whole round trip.
    QCOMPARE(item->summary, s);
    QCOMPARE(item->role, MailboxRole::archive);
    QCOMPARE(wireName(item->category), wireName(MailCategory::codes));
    QCOMPARE(wireName(item->categorySource), wireName(ClassificationSource::userRule));
    QCOMPARE(item->categoryReason, QStringLiteral("Причина"));
    QCOMPARE(item->code, QStringLiteral("0042"));
    // The archive row is the only message of thread gm:123, and archive rows count toward thread
    // size, so the size is 1.
    QCOMPARE(item->threadSize, 1);
}

// Each row names one write whose final statement a trigger planted by the test refuses; attempt
// maps the string to the call.
void TestMailCache::failingWriteWritesNothingAndDoesNotBump_data()
{
    QTest::addColumn<QString>("write");
    QTest::newRow("upsertMessages") << "upsert";
    QTest::newRow("updateFlags") << "flags";
    QTest::newRow("saveMailboxes") << "mailboxes";
    QTest::newRow("replaceRules") << "rules";
    QTest::newRow("updateMany") << "many";
    // Rows and the folder's state they lead to; a state and its mod-sequence; a folder's or an
    // account's mail, whose bodies go last.
    QTest::newRow("upsertMessages with the folder's state") << "upsert+state";
    QTest::newRow("saveFolderState") << "state";
    QTest::newRow("clearMailbox") << "clear";
    QTest::newRow("deleteAccount") << "account";
}

// Seeds state and a body, snapshots the tables, plants refusing triggers, runs one write and
// checks that it threw, emitted no bump and left every snapshotted table as it was.
void TestMailCache::failingWriteWritesNothingAndDoesNotBump()
{
    QFETCH(QString, write);
    fill();
    // A saved inbox row with sync state gives the mailbox-state triggers a row to refuse an update
    // on.
    test::await(_cache->saveMailboxes(A1, {MailFolder{A1, INBOX, QStringLiteral("Входящие"), MailboxRole::inbox, 0}}));
    test::await(_cache->saveFolderState(
        A1, INBOX, FolderSyncState{QStringLiteral("Входящие"), MailboxRole::inbox, 1, 7, 8, 11, true, 40}));
    // The saved body matters: refuse_body fires only when a body row is actually deleted, which is
    // what makes clearMailbox and deleteAccount fail.
    test::await(_cache->saveBody(MessageRef(A1, INBOX, 1), MessageBody{std::nullopt, QStringLiteral("текст"), {}}));
    // One row summarising what the writes touch: each message's account, folder, UID, read flag
    // and category; each mailbox's path, name and state with '-' for NULL; and the rule and body
    // counts.
    const QString snapshot = QStringLiteral(
        "SELECT (SELECT group_concat(account_id || mailbox || uid || seen || category, ',') FROM messages), "
        "(SELECT group_concat(path || name || '/' || COALESCE(uid_next, '-') || '/' || COALESCE(oldest_uid, '-') || "
        "'/' || COALESCE(highest_modseq, '-'), ',') FROM mailboxes), (SELECT COUNT(*) FROM sender_rules), "
        "(SELECT COUNT(*) FROM bodies)");
    const auto before = test::await(_db->query(snapshot));
    // The last statement of each batch is refused, so everything before it must roll back.
    exec(QStringLiteral("CREATE TRIGGER refuse_msg BEFORE INSERT ON messages WHEN NEW.uid = 666 "
                        "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    exec(QStringLiteral("CREATE TRIGGER refuse_upd BEFORE UPDATE ON messages WHEN OLD.uid = 7 "
                        "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    exec(QStringLiteral("CREATE TRIGGER refuse_box BEFORE INSERT ON mailboxes WHEN NEW.path = 'Refused' "
                        "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    exec(QStringLiteral("CREATE TRIGGER refuse_rule BEFORE INSERT ON sender_rules WHEN NEW.pattern = 'refused' "
                        "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    exec(QStringLiteral("CREATE TRIGGER refuse_state BEFORE UPDATE ON mailboxes WHEN NEW.oldest_uid = 666 "
                        "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    exec(QStringLiteral("CREATE TRIGGER refuse_modseq BEFORE UPDATE OF highest_modseq ON mailboxes WHEN "
                        "NEW.highest_modseq = 666 BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    exec(QStringLiteral("CREATE TRIGGER refuse_body BEFORE DELETE ON bodies BEGIN SELECT RAISE(ABORT, 'refused'); "
                        "END"));
    // Empties the rule table so that a failed rule replace must leave a count of zero.
    test::await(_cache->replaceRules({}));
    settle();
    // The setup writes above bumped; clearing now leaves only the attempt's bumps to count.
    _spy->clear();
    auto attempt = [&]() -> QCoro::Task<> {
        if (write == QLatin1String("upsert"))
            return _cache->upsertMessages(A1, INBOX,
                                          {{classification(MailCategory::important), summary(100, "n@x", "new", kNow)},
                                           {classification(MailCategory::important), summary(666, "n@x", "bad", kNow)}},
                                          MailboxRole::inbox, 11);
        if (write == QLatin1String("flags"))
            return _cache->updateFlags(A1, INBOX,
                                       {{1, FlagState{true, true, true}}, {7, FlagState{false, false, false}}});
        if (write == QLatin1String("mailboxes"))
            return _cache->saveMailboxes(
                A1,
                {MailFolder{A1, INBOX, QStringLiteral("Входящие"), MailboxRole::inbox, 0},
                 MailFolder{A1, QStringLiteral("Refused"), QStringLiteral("R"), MailboxRole::other, 0}});
        // Rows and the folder's state in one call with WordIndex::later: UID 100 inserts fine,
        // then the state's 666 value meets a refusing trigger, so the new row must roll back with
        // it.
        if (write == QLatin1String("upsert+state"))
            return _cache->upsertMessages(
                A1, INBOX, {{classification(MailCategory::important), summary(100, "n@x", "new", kNow)}},
                MailboxRole::inbox, 11, MailCache::WordIndex::later,
                FolderSyncState{QStringLiteral("Входящие"), MailboxRole::inbox, 666, 8, 101, 11});
        if (write == QLatin1String("state"))
            return _cache->saveFolderState(
                A1, INBOX, FolderSyncState{QStringLiteral("Входящие"), MailboxRole::inbox, 1, 9, 999, 11, true, 666});
        // clearMailbox and deleteAccount both reach the refused body delete, so the message rows
        // they removed before it must come back.
        if (write == QLatin1String("clear"))
            return _cache->clearMailbox(A1, INBOX);
        if (write == QLatin1String("account"))
            return _cache->deleteAccount(A1);
        // The second rule's pattern is the one refuse_rule rejects, so the first rule must not
        // survive either.
        if (write == QLatin1String("rules"))
            return _cache->replaceRules(
                {SenderRule{QStringLiteral("a@x"), SenderRuleKind::address, MailCategory::spam, 1},
                 SenderRule{QStringLiteral("refused"), SenderRuleKind::domain, MailCategory::spam, 2}});
        // updateMany changes UID 1 first, then UID 7, whose update refuse_upd rejects.
        return _cache->updateMany({{MessageRef(A1, INBOX, 1), {{QStringLiteral("category"), SqlValue("codes")}}},
                                   {MessageRef(A1, INBOX, 7), {{QStringLiteral("category"), SqlValue("codes")}}}});
    };
    // The trigger's abort reaches the caller as DatabaseError rather than as a partly applied
    // write.
    QVERIFY_THROWS_EXCEPTION(DatabaseError, test::await(attempt()));
    settle();
    QCOMPARE(bumps(), 0);
    exec(QStringLiteral("DROP TRIGGER refuse_msg"));
    exec(QStringLiteral("DROP TRIGGER refuse_upd"));
    const auto after = test::await(_db->query(snapshot));
    // Messages and mailboxes must match the snapshot exactly; rules are compared with zero because
    // the table was emptied before the attempt.
    QCOMPARE(after.rows[0][0], before.rows[0][0]);
    QCOMPARE(after.rows[0][1], before.rows[0][1]);
    QCOMPARE(after.rows[0][2].toInt(), 0);
    QCOMPARE(after.rows[0][3], before.rows[0][3]);
}

// 1210 rows, of which UIDs 1..1201 are deleted in one call: the cache must split them into several
// statements yet emit one bump.
void TestMailCache::deleteRunsInChunksAndBumpsOnce()
{
    QList<std::pair<Classification, MailSummary>> many;
    QList<qint64> all;
    for (int uid = 1; uid <= 1210; ++uid) {
        many.push_back({classification(MailCategory::important), summary(uid, "a@x.ru", "s", kNow + uid)});
        if (uid <= 1201)
            all << uid;
    }
    test::await(_cache->upsertMessages(A1, INBOX, many, MailboxRole::inbox, 1));
    settle();
    _spy->clear();
    // The counter is atomic because the trace callback writes it from the connection while the
    // test reads it here; the shared_ptr keeps it alive while the trace is installed.
    auto deletes = std::make_shared<std::atomic<int>>(0);
    // Installs the counting trace on the connection the database runs its statements on, through
    // run, so the cache's own deletes are seen.
    test::await(_db->run<void>([deletes](SqliteConnection &c) {
        sqlite3_trace_v2(c.handle(), SQLITE_TRACE_STMT, traceCount, deletes.get());
    }));
    test::await(_cache->deleteMessages(A1, INBOX, all));
    // The trace is removed before the counter is read, so later statements cannot change it and
    // the context pointer is not left registered.
    test::await(_db->run<void>([](SqliteConnection &c) { sqlite3_trace_v2(c.handle(), 0, nullptr, nullptr); }));
    settle();
    // Exactly three shows the cache neither issued one statement for all 1201 UIDs nor one per
    // UID.
    QCOMPARE(deletes->load(), 3); // 500, 500, 201
    QCOMPARE(bumps(), 1);
    QCOMPARE(test::await(_cache->uids(A1, INBOX)),
             (QSet<qint64>{1202, 1203, 1204, 1205, 1206, 1207, 1208, 1209, 1210}));
}

// Chunks commit one by one: a trigger refuses UID 1100, which lies in the third chunk
// (1001..1201), so the first two chunks stay deleted and the third rolls back whole.
void TestMailCache::deleteFailureKeepsEarlierChunks()
{
    QList<std::pair<Classification, MailSummary>> many;
    QList<qint64> all;
    for (int uid = 1; uid <= 1201; ++uid) {
        many.push_back({classification(MailCategory::important), summary(uid, "a@x.ru", "s", kNow + uid)});
        all << uid;
    }
    test::await(_cache->upsertMessages(A1, INBOX, many, MailboxRole::inbox, 1));
    exec(QStringLiteral("CREATE TRIGGER keep_1100 BEFORE DELETE ON messages WHEN OLD.uid = 1100 "
                        "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    settle();
    _spy->clear();
    // The failure reaches the caller, and the assertions below require no bump even though two
    // chunks were removed.
    QVERIFY_THROWS_EXCEPTION(DatabaseError, test::await(_cache->deleteMessages(A1, INBOX, all)));
    settle();
    QCOMPARE(bumps(), 0);
    const auto left = test::await(_cache->uids(A1, INBOX));
    QCOMPARE(left.size(), 201); // the first two chunks are gone, the third stayed whole
    // UID 1000 closes the second chunk and 1001 opens the third, so these checks pin the chunk
    // edge.
    QVERIFY(left.contains(1001) && left.contains(1201) && !left.contains(1000));
}

// updateFlags writes seen, flagged and answered per UID within one account and folder; one call
// bumps once.
void TestMailCache::updateFlags()
{
    fill();
    // FlagState fields are seen, flagged and answered in this order, as the tuple comparisons
    // below show.
    test::await(
        _cache->updateFlags(A1, INBOX, {{1, FlagState{true, false, true}}, {3, FlagState{false, true, false}}}));
    settle();
    QCOMPARE(bumps(), 1);
    const auto one = test::await(_cache->message(MessageRef(A1, INBOX, 1)));
    QCOMPARE((std::tuple{one->summary.seen, one->summary.flagged, one->summary.answered}),
             (std::tuple{true, false, true}));
    const auto three = test::await(_cache->message(MessageRef(A1, INBOX, 3)));
    QCOMPARE((std::tuple{three->summary.seen, three->summary.flagged, three->summary.answered}),
             (std::tuple{false, true, false}));
    // The same UID in another folder and in another account is untouched.
    QCOMPARE(test::await(_cache->message(MessageRef(A2, INBOX, 1)))->summary.seen, false);
    QCOMPARE(test::await(_cache->message(MessageRef(A1, JUNK, 1)))->summary.answered, false);
}

// Saved lists for both accounts, bodies in the archive and the inbox, then a list without the
// archive: the archive's mailbox row goes, but its mail and bodies stay until clearMailbox.
void TestMailCache::saveMailboxesDropsGoneFoldersKeepingTheirMail()
{
    fill();
    auto folder = [](const QString &path, const QString &name, MailboxRole role) {
        return MailFolder{A1, path, name, role, 0};
    };
    test::await(
        _cache->saveMailboxes(A1,
                              {folder(INBOX, "Входящие", MailboxRole::inbox), folder(JUNK, "Спам", MailboxRole::junk),
                               folder(ARCHIVE, "Архив", MailboxRole::archive)}));
    test::await(_cache->saveMailboxes(A2, {MailFolder{A2, INBOX, QStringLiteral("Inbox"), MailboxRole::inbox, 0}}));
    test::await(_cache->saveBody(MessageRef(A1, ARCHIVE, 1), MessageBody{std::nullopt, QStringLiteral("текст"), {}}));
    test::await(_cache->saveBody(MessageRef(A1, INBOX, 1), MessageBody{std::nullopt, QStringLiteral("текст"), {}}));
    // Counts the archive's messages through the folder read, so the later comparison shows nothing
    // was dropped with the mailbox row.
    const int archived = int(test::await(_cache->folder(A1, ARCHIVE, 100)).size());
    QVERIFY(archived > 0);
    // Trash holds mail but was never in a saved list, so it is the one unlisted folder.
    QCOMPARE(test::await(_cache->unlistedFolders(A1)), QStringList{TRASH});
    settle();
    _spy->clear();
    // The archive is left out of the list; the junk folder is renamed.
    test::await(_cache->saveMailboxes(
        A1, {folder(INBOX, "Входящие", MailboxRole::inbox), folder(JUNK, "Нежелательные", MailboxRole::junk)}));
    settle();
    QCOMPARE(bumps(), 1);
    // mailboxes returns folders in role order, inbox before junk, so the renamed junk folder is
    // second.
    const auto boxes = test::await(_cache->mailboxes(A1));
    QCOMPARE(boxes.size(), 2);
    QCOMPARE(boxes[1].name, QStringLiteral("Нежелательные"));
    // Only its row went: its mail and saved bodies stay until the sync knows the folder is gone.
    QCOMPARE(test::await(_cache->folder(A1, ARCHIVE, 100)).size(), archived);
    QVERIFY(test::await(_cache->body(MessageRef(A1, ARCHIVE, 1))));
    QVERIFY(test::await(_cache->body(MessageRef(A1, INBOX, 1))));
    QStringList unlisted = test::await(_cache->unlistedFolders(A1));
    std::sort(unlisted.begin(), unlisted.end());
    // Archive and Trash now both hold mail without a mailbox row; sorting makes the check
    // independent of unlistedFolders' order.
    QCOMPARE(unlisted, (QStringList{ARCHIVE, TRASH}));
    // Folders without a row of their own (never listed) keep their mail; other accounts too.
    QCOMPARE(test::await(_cache->folder(A1, TRASH, 100)).size(), 1);
    QCOMPARE(test::await(_cache->mailboxes(A2)).size(), 1);
    QCOMPARE(test::await(_cache->folder(A2, INBOX, 100)).size(), 2);
    QVERIFY(test::await(_cache->unlistedFolders(A2)).isEmpty());
    // Cleared, the folder goes whole: no ghost rows in search, no body left behind.
    test::await(_cache->clearMailbox(A1, ARCHIVE));
    // clearMailbox removed the archive's rows and its saved body.
    QCOMPARE(test::await(_cache->folder(A1, ARCHIVE, 100)).size(), 0);
    QCOMPARE(test::await(_cache->body(MessageRef(A1, ARCHIVE, 1))), std::nullopt);
    QVERIFY(
        !keysOf(test::await(_cache->search(QStringLiteral("понедельник")))).contains(QStringLiteral("a1|Archive|1")));
    // With its mail gone the archive is no longer unlisted.
    QCOMPARE(test::await(_cache->unlistedFolders(A1)), QStringList{TRASH});
}

// An empty list removes the account's mailbox rows yet none of its seven inbox messages.
void TestMailCache::saveMailboxesWithEmptyListKeepsMessages()
{
    fill();
    test::await(_cache->saveMailboxes(A1, {MailFolder{A1, INBOX, QStringLiteral("Входящие"), MailboxRole::inbox, 0}}));
    test::await(_cache->saveMailboxes(A1, {}));
    QCOMPARE(test::await(_cache->mailboxes(A1)).size(), 0);
    QCOMPARE(test::await(_cache->folder(A1, INBOX, 100)).size(), 7);
}

// Mailbox state writes cause no bump; the row keeps the name and role of its first write while the
// numbers and sync time follow later writes.
void TestMailCache::saveMailboxState()
{
    test::await(_cache->saveMailboxState(A1, INBOX, QStringLiteral("Входящие"), 40, MailboxRole::inbox, 100, 501, 9));
    settle();
    QCOMPARE(bumps(), 0);
    // The call's numbers come back as MailboxState{9, 501, 40, 100}: 9 from the last argument, 501
    // from the one before it, 40 from the oldest UID and 100 from the number after the role.
    QCOMPARE(test::await(_cache->mailboxState(A1, INBOX)), (MailboxState{9, 501, 40, 100}));
    _clock->advance(1000);
    // No oldest UID given: the stored one stays. Name and role stay as first written.
    test::await(_cache->saveMailboxState(A1, INBOX, QStringLiteral("Другое"), std::nullopt, MailboxRole::other, 120,
                                         std::nullopt, 10));
    // Of the two nullopt arguments, the oldest UID keeps the stored 40 while the other clears its
    // field: 501 becomes nullopt.
    QCOMPARE(test::await(_cache->mailboxState(A1, INBOX)), (MailboxState{10, std::nullopt, 40, 120}));
    // A new one replaces it even when larger.
    test::await(_cache->saveMailboxState(A1, INBOX, QStringLiteral("x"), 90, MailboxRole::inbox, 120, 600, 10));
    // A later oldest UID of 90 replaces 40 even though it is larger.
    QCOMPARE(test::await(_cache->mailboxState(A1, INBOX))->oldestUid, 90);
    // Name and role still hold the first write's values, while synced_at follows the clock
    // advanced by 1000 ms.
    const auto row = test::await(_db->query(QStringLiteral("SELECT name, role, synced_at FROM mailboxes")));
    QCOMPARE(row.rows[0][0].toString(), QStringLiteral("Входящие"));
    QCOMPARE(row.rows[0][1].toString(), QStringLiteral("inbox"));
    QCOMPARE(row.rows[0][2].toInt(), kNow + 1000);
    // A path with no mailbox row reads as nullopt, not as a default state.
    QCOMPARE(test::await(_cache->mailboxState(A1, QStringLiteral("Missing"))), std::nullopt);
}

// setSeen with a Message-ID marks the referenced row and the same account's other rows with that
// Message-ID; other accounts and other Message-IDs stay unread.
void TestMailCache::setSeenReachesCopiesInTheSameAccountOnly()
{
    fill();
    // <x1@a> sits on a1's inbox UID 1, a1's archive UID 1 and a2's inbox UID 1.
    test::await(_cache->setSeen(MessageRef(A1, INBOX, 1), true, QStringLiteral("<x1@a>")));
    settle();
    QCOMPARE(bumps(), 1);
    QVERIFY(test::await(_cache->message(MessageRef(A1, INBOX, 1)))->summary.seen);
    QVERIFY(test::await(_cache->message(MessageRef(A1, ARCHIVE, 1)))->summary.seen); // copy in another folder
    QVERIFY(!test::await(_cache->message(MessageRef(A2, INBOX, 1)))->summary.seen); // same id, other account
    QVERIFY(!test::await(_cache->message(MessageRef(A1, INBOX, 4)))->summary.seen);
    // Without a Message-ID only the referenced row changes.
    test::await(_cache->setFlagged(MessageRef(A1, INBOX, 1), true, std::nullopt));
    QVERIFY(test::await(_cache->message(MessageRef(A1, INBOX, 1)))->summary.flagged);
    QVERIFY(!test::await(_cache->message(MessageRef(A1, ARCHIVE, 1)))->summary.flagged);
    // An empty Message-ID is accepted and still flags the referenced row, which has no Message-ID
    // of its own.
    test::await(_cache->setFlagged(MessageRef(A1, INBOX, 7), true, QString()));
    QVERIFY(test::await(_cache->message(MessageRef(A1, INBOX, 7)))->summary.flagged);
}

// updateMany checks column names against the columns it knows before writing; one unknown name
// fails the whole call.
void TestMailCache::updateRefusesUnknownColumns()
{
    fill();
    // The second key is not a column name but carries SQL text; it must be refused rather than
    // placed into the statement.
    ColumnValues values{{QStringLiteral("seen"), SqlValue(true)},
                        {QStringLiteral("seen = 1; DROP TABLE x; --"), SqlValue(1)}};
    // Refused with DatabaseError, the valid seen column of the same call is not written either, as
    // the checks below show.
    QVERIFY_THROWS_EXCEPTION(DatabaseError, test::await(_cache->updateMany({{MessageRef(A1, INBOX, 1), values}})));
    settle();
    QCOMPARE(bumps(), 0);
    QVERIFY(!test::await(_cache->message(MessageRef(A1, INBOX, 1)))->summary.seen);
    // A call with only known columns goes through and bumps once; code is given an empty SqlValue.
    test::await(_cache->updateMany(
        {{MessageRef(A1, INBOX, 1),
          {{QStringLiteral("category"), SqlValue("codes")}, {QStringLiteral("code"), SqlValue()}}}}));
    settle();
    QCOMPARE(bumps(), 1);
    QCOMPARE(wireName(test::await(_cache->message(MessageRef(A1, INBOX, 1)))->category), wireName(MailCategory::codes));
}

// recordSentTo keys contacts by lower-cased address, skips empty addresses, counts sends and
// causes no bump.
void TestMailCache::recordSentTo()
{
    // Three contacts, one with an empty address that must produce no row, hence two rows below.
    test::await(_cache->recordSentTo({MailContact(QStringLiteral("Anna@Mail.RU"), QStringLiteral("Анна")),
                                      MailContact(QString()), MailContact(QStringLiteral("b@x.ru"))},
                                     kNow));
    // The same address in lower case, with no name and an older time: sent_count rises to 2, the
    // first call's name stays, and last_at stays kNow rather than taking kNow - 5000.
    test::await(_cache->recordSentTo({MailContact(QStringLiteral("anna@mail.ru"))}, kNow - 5000));
    test::await(_cache->recordSentTo({}, kNow)); // an empty batch is fine
    settle();
    QCOMPARE(bumps(), 0);
    const auto rows =
        test::await(_db->query(QStringLiteral("SELECT email, name, sent_count, last_at FROM contacts ORDER BY email")));
    QCOMPARE(rows.rows.size(), size_t(2));
    QCOMPARE(rows.rows[0][0].toString(), QStringLiteral("anna@mail.ru"));
    QCOMPARE(rows.rows[0][1].toString(), QStringLiteral("Анна"));
    QCOMPARE(rows.rows[0][2].toInt(), 2);
    QCOMPARE(rows.rows[0][3].toInt(), kNow);
    QCOMPARE(test::await(_cache->knownCorrespondents()),
             (QSet<QString>{QStringLiteral("anna@mail.ru"), QStringLiteral("b@x.ru")}));
}

// Deleting an account removes its messages, mailboxes and bodies, while contacts and sender rules,
// which carry no account, stay.
void TestMailCache::deleteAccountLeavesSharedTables()
{
    fill();
    test::await(_cache->saveMailboxes(A1, {MailFolder{A1, INBOX, QStringLiteral("I"), MailboxRole::inbox, 0}}));
    test::await(_cache->saveBody(MessageRef(A1, INBOX, 1), MessageBody{}));
    test::await(_cache->recordSentTo({MailContact(QStringLiteral("c@x.ru"))}, kNow));
    test::await(
        _cache->replaceRules({SenderRule{QStringLiteral("x.ru"), SenderRuleKind::domain, MailCategory::spam, kNow}}));
    settle();
    _spy->clear();
    test::await(_cache->deleteAccount(A1));
    settle();
    QCOMPARE(bumps(), 1);
    // Expected: a1 messages 0, all messages 2 (a2's inbox), mailboxes 0 (only a1 had one), bodies
    // 0, contacts 1, rules 1.
    const auto counts = test::await(_db->query(QStringLiteral(
        "SELECT (SELECT COUNT(*) FROM messages WHERE account_id = 'a1'), (SELECT COUNT(*) FROM messages), "
        "(SELECT COUNT(*) FROM mailboxes), (SELECT COUNT(*) FROM bodies), (SELECT COUNT(*) FROM contacts), "
        "(SELECT COUNT(*) FROM sender_rules)")));
    QCOMPARE(counts.rows[0][0].toInt(), 0);
    QCOMPARE(counts.rows[0][1].toInt(), 2);
    QCOMPARE(counts.rows[0][2].toInt(), 0);
    QCOMPARE(counts.rows[0][3].toInt(), 0);
    QCOMPARE(counts.rows[0][4].toInt(), 1);
    QCOMPARE(counts.rows[0][5].toInt(), 1);
}

// Bodies live in their own table: saving them causes no bump, and bodySizes reports a byte size
// and last-use time per saved body.
void TestMailCache::bodies()
{
    const MessageRef ref(A1, INBOX, 5);
    MessageBody body{
        QStringLiteral("<p>Привет</p>"),
        QStringLiteral("Привет"),
        {AttachmentInfo{QStringLiteral("2"), QStringLiteral("отчёт.pdf"), QStringLiteral("application/pdf"), 1234},
         AttachmentInfo{QStringLiteral("1.2"), QStringLiteral("a.txt"), QStringLiteral("text/plain"), std::nullopt}}};
    test::await(_cache->saveBody(ref, body));
    test::await(_cache->saveBody(MessageRef(A2, INBOX, 1), MessageBody{std::nullopt, std::nullopt, {}}));
    settle();
    QCOMPARE(bumps(), 0);
    QCOMPARE(test::await(_cache->body(ref)), body);
    // Sorted by key so that a1's body comes first and the indexes below are stable.
    auto sizes = test::await(_cache->bodySizes());
    std::sort(sizes.begin(), sizes.end(),
              [](const BodySize &a, const BodySize &b) { return a.ref.key() < b.ref.key(); });
    QCOMPARE(sizes.size(), 2);
    // The attachment list in the serialised form the size counts: keys in fixed order, and no size
    // key for the attachment whose size is nullopt.
    const QByteArray attachmentsJson =
        R"([{"fetchId":"2","fileName":"отчёт.pdf","mediaType":"application/pdf","size":1234},{"fetchId":"1.2","fileName":"a.txt","mediaType":"text/plain"}])";
    // The size is the UTF-8 byte length of the HTML and the text plus the length of the decoded
    // attachment JSON; Cyrillic letters count two bytes each in the first two terms.
    QCOMPARE(sizes[0].bytes,
             qint64(QByteArray("<p>Привет</p>").size() + QByteArray("Привет").size()
                    + QString::fromUtf8(attachmentsJson).size()));
    QCOMPARE(sizes[0].lastUsedAt, kNow);
    QCOMPARE(sizes[1].bytes, 2); // "[]"
    _clock->advance(60'000);
    // touchBody sets the last-use time to the clock's now, here kNow + 60000.
    test::await(_cache->touchBody(ref));
    sizes = test::await(_cache->bodySizes());
    QVERIFY(std::any_of(sizes.begin(), sizes.end(),
                        [&](const BodySize &s) { return s.ref == ref && s.lastUsedAt == kNow + 60'000; }));
    test::await(_cache->deleteBodies({ref}));
    QCOMPARE(test::await(_cache->body(ref)), std::nullopt);
    // clearBodies removes the remaining a2 body as well.
    test::await(_cache->clearBodies());
    QCOMPARE(test::await(_cache->bodySizes()).size(), 0);
}

void TestMailCache::writesAreSeenByLaterReads()
{
    // Queued one after another without waiting: the read sees the write queued before it.
    auto write = _cache->upsertMessages(
        A1, INBOX, {{classification(MailCategory::important), summary(9, "a@x.ru", "s", kNow)}}, MailboxRole::inbox, 1);
    // The read is created after the write but awaited before it; getting UID 9 shows the write ran
    // first.
    auto read = _cache->inbox(A1, std::nullopt, 10);
    QCOMPARE(uidsOf(test::await(std::move(read))), QList<qint64>{9});
    test::await(std::move(write));
}

// CacheRevision counts every bump at once but emits changed only on a later event-loop turn, once
// for all bumps of that turn, with the count as its argument.
void TestMailCache::revisionCoalescesBumpsOfOneTurn()
{
    CacheRevision revision;
    QSignalSpy spy(&revision, &CacheRevision::changed);
    for (int i = 0; i < 1000; ++i)
        revision.bump();
    QCOMPARE(revision.state(), 1000);
    QCOMPARE(spy.count(), 0); // not inside the turn that bumped
    settle();
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toInt(), 1000);
    revision.bump();
    settle();
    QCOMPARE(spy.count(), 2);
}

// ---- reads ----

void TestMailCache::inbox_data()
{
    // Expected keys are listed newest first; inbox() compares them as a set and by size, so ties
    // may come in either order.
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("category");
    QTest::addColumn<QStringList>("expected");
    // With no account and no category, only inbox rows show, without spam (a1 UID 4, a2 UID 2) and
    // without any other folder.
    QTest::newRow("all accounts, no category")
        << ""
        << "" << QStringList{"a1|INBOX|7", "a1|INBOX|6", "a1|INBOX|5", "a1|INBOX|3",
                             "a1|INBOX|2", "a1|INBOX|1", "a2|INBOX|1"};
    QTest::newRow("one account, no category") << "a2"
                                              << "" << QStringList{"a2|INBOX|1"};
    // The spam tab: inbox spam and the junk folder's spam, never its newsletters.
    QTest::newRow("all accounts, spam") << ""
                                        << "spam" << QStringList{"a2|INBOX|2", "a1|INBOX|4", "a1|Junk|1", "a1|Junk|3"};
    QTest::newRow("one account, spam") << "a1"
                                       << "spam" << QStringList{"a1|INBOX|4", "a1|Junk|1", "a1|Junk|3"};
    // The junk folder's newsletter (Junk UID 2) stays out; only the inbox newsletter shows.
    QTest::newRow("newsletters: inbox only") << ""
                                             << "newsletters" << QStringList{"a1|INBOX|3"};
    QTest::newRow("codes") << "a1"
                           << "codes" << QStringList{"a1|INBOX|5"};
    QTest::newRow("important, other account") << "a2"
                                              << "important" << QStringList{"a2|INBOX|1"};
}

// Checks the list as a set and by size, so neither missing nor duplicated rows pass, then checks
// date order and that a limit keeps the newest rows.
void TestMailCache::inbox()
{
    QFETCH(QString, account);
    QFETCH(QString, category);
    QFETCH(QStringList, expected);
    fill();
    // An empty column means no filter: nullopt for account and category.
    std::optional<QString> acc;
    if (!account.isEmpty())
        acc = account;
    std::optional<MailCategory> cat;
    if (!category.isEmpty())
        cat = tryParseMailCategory(category);
    const auto items = test::await(_cache->inbox(acc, cat, 100));
    // Ties on the date (the same message in two accounts) may come in either order.
    QStringList keys = keysOf(items);
    QCOMPARE(QSet<QString>(keys.begin(), keys.end()), QSet<QString>(expected.begin(), expected.end()));
    QCOMPARE(keys.size(), expected.size());
    // Dates never rise down the list: newest first, equal dates allowed.
    for (int i = 1; i < items.size(); ++i)
        QVERIFY(items[i - 1].summary.date >= items[i].summary.date);
    // The limit applies to the newest.
    if (expected.size() > 2)
        QCOMPARE(keysOf(test::await(_cache->inbox(acc, cat, 2))), keys.mid(0, 2));
}

// threadSize counts a thread's messages within one account by distinct Message-ID, leaving out
// junk and trash rows; in folder listings a row without a thread id reports 0.
void TestMailCache::threadSizes()
{
    fill();
    const auto items = test::await(_cache->folder(A1, INBOX, 100));
    QMap<qint64, int> sizes;
    for (const auto &i : items)
        sizes[i.ref.uid] = i.threadSize;
    // T1: <x1@a> in the inbox and the archive counts once, <x2@a> once; junk and trash do not count.
    QCOMPARE(sizes[1], 2);
    QCOMPARE(sizes[2], 2);
    QCOMPARE(sizes[6], 0); // no thread id
    QCOMPARE(sizes[7], 0);
    // Thread N1 has only UID 3, so its size is 1.
    QCOMPARE(sizes[3], 1);
    // The junk folder's T1 message lists T1's size; a thread only in junk counts 0.
    const auto junk = test::await(_cache->folder(A1, JUNK, 100));
    for (const auto &i : junk)
        if (i.ref.uid == 3)
            QCOMPARE(i.threadSize, 2);
    // Read alone through message, the thread-less UID 6 reports 1, unlike the 0 in the folder
    // listing.
    QCOMPARE(test::await(_cache->message(MessageRef(A1, INBOX, 6)))->threadSize, 1);
    // The other account's copy of <x1@a> is a thread of its own there.
    QCOMPARE(test::await(_cache->folder(A2, INBOX, 100)).last().threadSize, 1);
}

void TestMailCache::pagesFollowEveryWrite_data()
{
    QTest::addColumn<QString>("write");
    QTest::newRow("flags from the server") << "flags";
    QTest::newRow("seen on a copy") << "seen";
    QTest::newRow("row replaced") << "upsert";
    QTest::newRow("re-filed") << "many";
    QTest::newRow("thread grows in another folder") << "thread";
    QTest::newRow("thread's copy deleted") << "delete";
    // Deletes rows, then clears bodies, before the pages are read again.
    QTest::newRow("rows deleted, then VACUUM") << "vacuum";
    QTest::newRow("written by another connection") << "foreign";
}

// The rows a page handed over are kept for the next page: after any write, the next page must be
// what a cache that never listed reads.
void TestMailCache::pagesFollowEveryWrite()
{
    // Reads three pages, writes once, reads them again and compares with a cache that never
    // listed, so a memo kept past a write is caught.
    QFETCH(QString, write);
    fill();
    // The three reads every case compares: the all-account inbox, a1's inbox folder and a1's
    // important tab, each up to 100 rows.
    const auto pages = [](MailCache &cache) {
        return QList<QList<MessageItem>>{test::await(cache.inbox(std::nullopt, std::nullopt, 100)),
                                         test::await(cache.folder(A1, INBOX, 100)),
                                         test::await(cache.inbox(A1, MailCategory::important, 100))};
    };
    const QList<QList<MessageItem>> before = pages(*_cache);
    QCOMPARE(pages(*_cache), before); // through the memo
    const qint64 h = 3'600'000;
    if (write == "flags") {
        test::await(_cache->updateFlags(A1, INBOX, {{2, FlagState{.seen = false, .flagged = true}}}));
    } else if (write == "seen") {
        // Marks the archive copy; the shared Message-ID carries the change to inbox UID 1, which
        // all three pages list.
        test::await(_cache->setSeen(MessageRef(A1, ARCHIVE, 1), true, QStringLiteral("<x1@a>")));
    } else if (write == "upsert") {
        // Replaces UID 2's row wholesale with a new subject and the summary helper's default
        // options.
        test::await(_cache->upsertMessages(
            A1, INBOX,
            {{classification(MailCategory::important), summary(2, "ivan@mail.ru", "Новая тема", kNow - 40 * h)}},
            MailboxRole::inbox, 11));
    } else if (write == "many") {
        // Moves UID 7 from important to codes, so it leaves a1's important tab.
        test::await(
            _cache->updateMany({{MessageRef(A1, INBOX, 7), {{QStringLiteral("category"), SqlValue("codes")}}}}));
    } else if (write == "thread") {
        // A new T1 message in the archive changes T1's size on the inbox rows without touching any
        // inbox row.
        test::await(_cache->upsertMessages(
            A1, ARCHIVE,
            {{classification(MailCategory::important),
              summary(2, "olga@mail.ru", "Re: Встреча", kNow - 30 * h,
                      {.messageId = QStringLiteral("<x3@a>"), .threadId = QStringLiteral("T1")})}},
            MailboxRole::archive, 13));
    } else if (write == "delete") {
        // Deleting UID 2 shrinks T1, so UID 1's size changes along with the list.
        test::await(_cache->deleteMessages(A1, INBOX, {2}));
    } else if (write == "vacuum") {
        test::await(_cache->deleteMessages(A1, INBOX, {1, 3}));
        test::await(_cache->clearBodies());
    } else if (write == "foreign") {
        // A second raw SQLite connection on the same file writes behind the cache; its memo must
        // still notice. busy_timeout lets it wait up to 5000 ms for the lock.
        sqlite3 *other = nullptr;
        QCOMPARE(sqlite3_open(qPrintable(_dir->filePath(QStringLiteral("mail.db"))), &other), SQLITE_OK);
        char *error = nullptr;
        const int rc = sqlite3_exec(other,
                                    "PRAGMA busy_timeout = 5000; UPDATE messages SET subject = 'Снаружи', flagged = 1 "
                                    "WHERE account_id = 'a1' AND mailbox = 'INBOX' AND uid = 2",
                                    nullptr, nullptr, &error);
        sqlite3_free(error);
        sqlite3_close(other);
        QCOMPARE(rc, SQLITE_OK);
    }
    const QList<QList<MessageItem>> after = pages(*_cache);
    // A cache that has never listed anything, with a change callback that does nothing, gives the
    // reference pages.
    MailCache fresh(
        _db, [] {}, *_clock);
    QCOMPARE(after, pages(fresh));
    // Each write must change at least one page, or the comparison above would show nothing.
    QVERIFY(after != before);
    // For these two cases the visible change is the flagged bit of UID 2 in the folder page.
    if (write == "flags" || write == "foreign") {
        const auto it =
            std::find_if(after[1].begin(), after[1].end(), [](const MessageItem &i) { return i.ref.uid == 2; });
        QVERIFY(it != after[1].end());
        QVERIFY(it->summary.flagged);
    }
}

void TestMailCache::thread_data()
{
    QTest::addColumn<QString>("opened");
    QTest::addColumn<QStringList>("expected");
    // Oldest first; one row per message; the opened copy stands in for its other copies.
    QTest::newRow("inbox copy") << "a1|INBOX|1" << QStringList{"a1|INBOX|1", "a1|INBOX|2"};
    QTest::newRow("archive copy replaces the inbox copy")
        << "a1|Archive|1" << QStringList{"a1|Archive|1", "a1|INBOX|2"};
    QTest::newRow("reply") << "a1|INBOX|2" << QStringList{"a1|INBOX|1", "a1|INBOX|2"};
    // Junk UID 3 is in T1; the thread shows T1's inbox messages and not the opened junk row.
    QTest::newRow("from junk: the thread without itself") << "a1|Junk|3" << QStringList{"a1|INBOX|1", "a1|INBOX|2"};
    QTest::newRow("from trash") << "a1|Trash|1" << QStringList{"a1|INBOX|1", "a1|INBOX|2"};
    // Junk UID 1 has a Message-ID but no thread id, so it comes back alone.
    QTest::newRow("junk thread alone: itself") << "a1|Junk|1" << QStringList{"a1|Junk|1"};
    QTest::newRow("no thread id") << "a1|INBOX|6" << QStringList{"a1|INBOX|6"};
    QTest::newRow("other account") << "a2|INBOX|1" << QStringList{"a2|INBOX|1"};
}

void TestMailCache::thread()
{
    QFETCH(QString, opened);
    QFETCH(QStringList, expected);
    fill();
    // Splits a key account|mailbox|uid back into a MessageRef.
    const QStringList parts = opened.split(QLatin1Char('|'));
    auto item = test::await(_cache->message(MessageRef(parts[0], parts[1], parts[2].toLongLong())));
    QVERIFY(item);
    QCOMPARE(keysOf(test::await(_cache->thread(*item))), expected);
}

void TestMailCache::search_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("expected");
    // Read as LIKE wildcards, the query would also match inbox UID 7's subject 50 off; taken
    // literally it matches only UID 3.
    QTest::newRow("percent and underscore are literal") << "50%_off" << QStringList{"a1|INBOX|3"};
    // A substring of UID 3's subject; as a wildcard the underscore would again let UID 7's 50 off
    // match.
    QTest::newRow("underscore does not match any letter") << "50%_of" << QStringList{"a1|INBOX|3"};
    // As a LIKE pattern, % alone would match every row; literally it matches only the row
    // containing a percent sign.
    QTest::newRow("percent alone") << "%" << QStringList{"a1|INBOX|3"};
    // Blanks only: no words, and no results rather than all rows.
    QTest::newRow("blanks only") << "  \t " << QStringList{};
    // Every word must occur: three rows carry both words, while inbox UID 2's subject holds only
    // the first.
    QTest::newRow("two words, all must match")
        << "встреча понедельник" << QStringList{"a1|INBOX|1", "a1|Archive|1", "a2|INBOX|1"};
    // The first word matches several rows but no row holds the second, so the result is empty.
    QTest::newRow("capitals fold, Cyrillic too") << "ВСТРЕЧА  АННА" << QStringList{};
    // The address matches whatever its case, and the word with its question mark occurs only in
    // Junk UID 3's subject; inbox UID 1 has that sender but not that text.
    QTest::newRow("sender address") << "ANNA@MAIL.RU встреча?" << QStringList{"a1|Junk|3"};
    QTest::newRow("trash and junk take part") << "удалённое" << QStringList{"a1|Trash|1"};
    QTest::newRow("preview") << "482913" << QStringList{"a1|INBOX|5"};
    QTest::newRow("nothing") << "несуществующее" << QStringList{};
}

void TestMailCache::search()
{
    QFETCH(QString, query);
    QFETCH(QStringList, expected);
    fill();
    const QStringList keys = keysOf(test::await(_cache->search(query)));
    // Order is not checked here, only the set and the size.
    QCOMPARE(QSet<QString>(keys.begin(), keys.end()), QSet<QString>(expected.begin(), expected.end()));
    QCOMPARE(keys.size(), expected.size());
}

// One folder of varied text: capitals and ё in Cyrillic, addresses, punctuation between words,
// quotes, signs outside the basic plane; dates rise with the UID.
void TestMailCache::fillSearch()
{
    const qint64 h = 3'600'000;
    const QString box = QStringLiteral("Search");
    // Written without WordIndex::later, so the word index is complete when the call returns, which
    // searchIndexMatchesTheScan asserts.
    test::await(_cache->upsertMessages(
        A1, box,
        {{classification(MailCategory::important),
          summary(1, "Anna.Petrova@Mail.RU", "ВСТРЕЧА в Понедельник", kNow - 6 * h,
                  {.fromName = QStringLiteral("Анна Петрова"), .preview = QStringLiteral("Ёлка и ель у входа")})},
         {classification(MailCategory::important),
          summary(2, "ivan@example.com", "Отчёт за 2024.Q3", kNow - 5 * h,
                  {.fromName = QStringLiteral("Иван"), .preview = QStringLiteral("см. \"кавычки\" внутри")})},
         {classification(MailCategory::newsletters),
          summary(3, "news17@shop.example.com", "Скидки 50%_off", kNow - 4 * h,
                  {.preview = QStringLiteral("ёжик в тумане")})},
         {classification(MailCategory::important),
          summary(4, "olga@mail.ru", "елка новогодняя", kNow - 3 * h,
                  {.preview = QString::fromUtf8("\xF0\x9F\x8E\x89\xF0\x9F\x8E\x89\xF0\x9F\x8E\x89 праздник")})},
         {classification(MailCategory::important),
          summary(5, "petya@pochta.rf", "Re: встреча", kNow - 2 * h,
                  {.fromName = QStringLiteral("ПЁТР"), .preview = QStringLiteral("ok")})},
         {classification(MailCategory::important),
          summary(6, "x@y.z", QString::fromUtf8("Straße"), kNow - 1 * h, {.preview = QStringLiteral("ok")})}},
        MailboxRole::other, 1));
}

// Saves built_to, zeroes it, searches, then restores the saved value with a bound argument,
// leaving the index state as it was.
QStringList TestMailCache::scanKeys(const QString &query, int limit)
{
    // With the index marked unfinished the cache takes the scan; no write runs in between.
    const SqlValue builtTo =
        test::await(_db->query(QStringLiteral("SELECT built_to FROM search_index_state"))).rows[0][0];
    // A built_to of 0 is how the test marks the index unfinished.
    test::await(_db->execute(QStringLiteral("UPDATE search_index_state SET built_to = 0")));
    const QStringList keys = keysOf(test::await(_cache->search(query, limit)));
    test::await(_db->execute(QStringLiteral("UPDATE search_index_state SET built_to = ?"), {builtTo}));
    return keys;
}

void TestMailCache::verifySearchIndex(const QStringList &queries)
{
    // The integrity-check insert makes FTS5 fail the statement when the index differs from its
    // content, and the await then throws.
    exec(QStringLiteral("INSERT INTO messages_fts (messages_fts) VALUES ('integrity-check')"));
    // After the check, each query's indexed result must equal the scan's, both at the full page
    // size kSearchLimit.
    QVERIFY(test::await(_cache->searchIndexReady()));
    for (const QString &q : queries)
        QCOMPARE(keysOf(test::await(_cache->search(q))), scanKeys(q, MailCache::kSearchLimit));
}

void TestMailCache::verifyCounts()
{
    // message_counts holds running totals per account, folder, role and category.
    const QString kept = QStringLiteral("SELECT account_id, mailbox, role, category, total, unread FROM message_counts "
                                        "ORDER BY 1, 2, 3, 4");
    // The same grouping computed from messages; SUM(seen = 0) is the unread count.
    const QString counted = QStringLiteral("SELECT account_id, mailbox, role, category, COUNT(*), SUM(seen = 0) FROM "
                                           "messages GROUP BY 1, 2, 3, 4 ORDER BY 1, 2, 3, 4");
    const auto a = test::await(_db->query(kept));
    const auto b = test::await(_db->query(counted));
    // The row lists must match exactly, so a group left behind at zero fails, since the GROUP BY
    // yields no row for it.
    QCOMPARE(a.rows, b.rows);
    // The cache's category counts, against the rows themselves.
    for (const std::optional<QString> &account :
         {std::optional<QString>(), std::optional<QString>(A1), std::optional<QString>(A2)}) {
        // Covers all accounts, a1 and a2, each with and without the unread filter.
        for (bool unread : {false, true}) {
            QString filter = unread ? QStringLiteral(" AND seen = 0") : QString();
            SqlArgs args;
            if (account) {
                filter += QStringLiteral(" AND account_id = ?");
                args = {*account};
            }
            // Category tabs count inbox rows plus junk-role spam; filter appends the unread and
            // account conditions.
            const auto rows = test::await(_db->query(
                QStringLiteral("SELECT category, COUNT(*) FROM messages WHERE (role = 'inbox' OR (role = 'junk' AND "
                               "category = 'spam'))%1 GROUP BY category")
                    .arg(filter),
                args));
            // Categories with no rows are absent from the expected map, so categoryCounts must
            // leave them out too.
            QMap<MailCategory, int> expected;
            for (const auto &r : rows.rows)
                expected[*tryParseMailCategory(r[0].toString())] = int(r[1].toInt());
            QCOMPARE(test::await(_cache->categoryCounts(account, unread)), expected);
        }
    }
    // The folders' unread counts.
    const auto unread = test::await(_db->query(QStringLiteral("SELECT b.path, (SELECT COUNT(*) FROM messages m WHERE "
                                                              "m.account_id = b.account_id AND m.mailbox = b.path AND "
                                                              "m.seen = 0) FROM mailboxes b WHERE b.account_id = ?"),
                                               {A1}));
    // Unread count per saved mailbox row of a1, counted directly from messages.
    QMap<QString, int> expectedUnread;
    for (const auto &r : unread.rows)
        expectedUnread[r[0].toString()] = int(r[1].toInt());
    QMap<QString, int> actualUnread;
    for (const auto &f : test::await(_cache->mailboxes(A1)))
        actualUnread[f.path] = f.unread;
    QCOMPARE(actualUnread, expectedUnread);
}

void TestMailCache::searchIndexMatchesTheScan_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QList<qint64>>("expected"); // UIDs of the folder, newest first
    using L = QList<qint64>;
    // UIDs 5 and 1 hold the word in different cases; newest first.
    QTest::newRow("Cyrillic capitals fold") << "ВСТРЕЧА" << 100 << L{5, 1};
    QTest::newRow("lower case finds capitals") << "понедельник" << 100 << L{1};
    QTest::newRow("ё in the query, capital Ё stored") << "ёлка" << 100 << L{1};
    // UID 1's preview spells the word with Ё, which does not match е, so only UID 4 matches.
    QTest::newRow("е is not ё") << "елка" << 100 << L{4};
    QTest::newRow("ё of a name") << "пётр" << 100 << L{5};
    // Matches inside UID 1's sender name, written with е, but not UID 5's name written with Ё.
    QTest::newRow("е finds its own words only") << "петр" << 100 << L{1};
    QTest::newRow("inside a word") << "недел" << 100 << L{1};
    // The dot is inside the word, not a break between words.
    QTest::newRow("across a dot") << "2024.q3" << 100 << L{2};
    QTest::newRow("across an at sign") << "news17@shop" << 100 << L{3};
    // Both rows from addresses with that ending match, one stored in capitals.
    QTest::newRow("part of a domain, capitals stored") << "@mail.ru" << 100 << L{4, 1};
    QTest::newRow("literal percent and underscore") << "50%_off" << 100 << L{3};
    // The quote in the query is matched as a character of the word.
    QTest::newRow("a quote in the word") << "\"кав" << 100 << L{2};
    // Three signs outside the basic plane are three code points, which the count check below
    // treats as a long word; two are a short one.
    QTest::newRow("three signs outside the basic plane")
        << QString::fromUtf8("\xF0\x9F\x8E\x89\xF0\x9F\x8E\x89\xF0\x9F\x8E\x89") << 100 << L{4};
    QTest::newRow("two signs outside the basic plane")
        << QString::fromUtf8("\xF0\x9F\x8E\x89\xF0\x9F\x8E\x89") << 100 << L{4};
    // One letter matches UID 5's name, UID 3's preview, UID 2's subject and UID 1's preview,
    // newest first; UID 4's words use е.
    QTest::newRow("one letter") << "ё" << 100 << L{5, 3, 2, 1};
    // Matches the two addresses with that ending in either case; UID 5's address has another
    // ending.
    QTest::newRow("two letters") << "ru" << 100 << L{4, 1};
    QTest::newRow("a short and a long word") << "ru встреча" << 100 << L{1};
    QTest::newRow("two long words") << "встреча петрова" << 100 << L{1};
    // ß does not expand to ss, so this query matches nothing.
    QTest::newRow("sharp s is no ss") << "strasse" << 100 << L{};
    // The capitals fold down to the stored word with its ß kept.
    QTest::newRow("sharp s") << QString::fromUtf8("STRAßE") << 100 << L{6};
    QTest::newRow("no match") << "несуществующее" << 100 << L{};
    // With limit 1 only the newer of the two matches, UID 4, comes back.
    QTest::newRow("newest rows fill the page") << "@mail.ru" << 1 << L{4};
    QTest::newRow("newest rows fill the page, a short and a long word") << "ru mail" << 1 << L{4};
}

void TestMailCache::searchIndexMatchesTheScan()
{
    QFETCH(QString, query);
    QFETCH(int, limit);
    QFETCH(QList<qint64>, expected);
    fillSearch();
    QVERIFY(test::await(_cache->searchIndexReady()));
    // Scan first, then the index; at the same limit both must list the same keys in the same
    // order.
    const QStringList scan = scanKeys(query, limit);
    const QStringList indexed = keysOf(test::await(_cache->search(query, limit)));
    QCOMPARE(indexed, scan);
    QStringList keys;
    for (qint64 uid : expected)
        keys << MessageRef(A1, QStringLiteral("Search"), uid).key();
    QCOMPARE(indexed, keys);
    // The index's own count of the matches, up to its bound.
    QStringList longWords;
    // allLong stays true only if every word is at least three code points long.
    bool allLong = true;
    for (const QString &w : query.toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // toUcs4 counts code points, so a sign outside the basic plane counts as one, not as two
        // UTF-16 units.
        if (w.toUcs4().size() >= 3)
            longWords << w;
        else
            allLong = false;
    }
    // Checked only for long words and when the limit did not cut the list: the first row expects
    // min(2, 2) = 2, the second 1, no match 0.
    if (allLong && !longWords.isEmpty() && limit > expected.size()) {
        // searchIndexCount builds a count query over the index bounded at 2; the result must be
        // the true match count capped at 2.
        const auto count = mail_cache_sql::searchIndexCount(longWords, 2);
        QCOMPARE(test::await(_db->query(count.sql, count.args)).rows[0][0].toInt(),
                 std::min<qint64>(2, expected.size()));
    }
}

// fill plus fillSearch, then each kind of write followed by verifySearchIndex, so the index keeps
// up with inserts, rewrites, column updates, deletes, range trims, cleared folders, dropped
// mailbox rows and account removal.
void TestMailCache::searchIndexFollowsEveryWrite()
{
    fill();
    fillSearch();
    const QString box = QStringLiteral("Search");
    // The three invented words exist only on UID 10's successive texts, so each write adds or
    // removes exactly their hits.
    const QStringList queries{QStringLiteral("встреча"), QStringLiteral("первоеслово"), QStringLiteral("второеслово"),
                              QStringLiteral("mail.ru"), QStringLiteral("выигрыш"),     QStringLiteral("третьеслово")};
    verifySearchIndex(queries);
    // Compares keys in order, not as a set.
    const auto only = [&](const QString &query, const QStringList &expected) {
        QCOMPARE(keysOf(test::await(_cache->search(query))), expected);
    };
    // A new message, then the same UID again with another subject (a re-sync replaces the row).
    test::await(_cache->upsertMessages(
        A1, box, {{classification(MailCategory::important), summary(10, "z@z.ru", "Первоеслово", kNow)}},
        MailboxRole::other, 1));
    only(QStringLiteral("первоеслово"), {QStringLiteral("a1|Search|10")});
    test::await(_cache->upsertMessages(
        A1, box, {{classification(MailCategory::important), summary(10, "z@z.ru", "Второеслово", kNow)}},
        MailboxRole::other, 1));
    // The rewrite of UID 10 must drop the old subject's word from the index.
    only(QStringLiteral("первоеслово"), {});
    only(QStringLiteral("второеслово"), {QStringLiteral("a1|Search|10")});
    verifySearchIndex(queries);
    // A column update of the text itself, and one that leaves it alone.
    test::await(_cache->updateMany(
        {{MessageRef(A1, box, 10), {{QStringLiteral("search_text"), SqlValue(QStringLiteral("третьеслово"))}}},
         {MessageRef(A1, box, 1), {{QStringLiteral("seen"), SqlValue(true)}}}}));
    // Writing search_text through updateMany replaces UID 10's indexed text; the seen update on
    // UID 1 must leave its words alone.
    only(QStringLiteral("второеслово"), {});
    only(QStringLiteral("третьеслово"), {QStringLiteral("a1|Search|10")});
    verifySearchIndex(queries);
    // Deletions, a trim of a UID range, a folder gone from the server, an account removed.
    test::await(_cache->deleteMessages(A1, box, {10}));
    only(QStringLiteral("третьеслово"), {});
    // Ranges are inclusive: UIDs 1, 2 and 3 of the Search folder go.
    test::await(_cache->deleteUidRanges(A1, box, {{1, 3}}));
    verifySearchIndex(queries);
    test::await(_cache->clearMailbox(A1, ARCHIVE));
    verifySearchIndex(queries);
    // Dropping mailbox rows keeps the mail, and the index must still match the rows.
    test::await(_cache->saveMailboxes(A1, {MailFolder{A1, INBOX, QStringLiteral("Входящие"), MailboxRole::inbox, 0}}));
    verifySearchIndex(queries);
    test::await(_cache->deleteAccount(A2));
    verifySearchIndex(queries);
    // With a2 gone only a1's row with that subject remains.
    only(QStringLiteral("выигрыш"), {QStringLiteral("a1|INBOX|4")});
}

// Writes with WordIndex::later skip indexing and schedule a fill on the clock; until it runs
// search must stay exact, and afterwards the index and counts must equal the rows.
void TestMailCache::deferredWordIndexStaysExact()
{
    fillSearch();
    const QString box = QStringLiteral("Search");
    const QStringList queries{QStringLiteral("встреча"), QStringLiteral("отложенное"), QStringLiteral("позднее"),
                              QStringLiteral("mail.ru"), QStringLiteral("отчёт")};
    const auto only = [&](const QString &query, const QStringList &expected) {
        QCOMPARE(keysOf(test::await(_cache->search(query))), expected);
    };
    // A page of older mail: two new rows and an indexed row written again with another text.
    test::await(_cache->upsertMessages(
        A1, box,
        {{classification(MailCategory::important), summary(20, "z@z.ru", "Отложенное письмо", kNow - 30 * 3'600'000)},
         {classification(MailCategory::important), summary(21, "y@mail.ru", "Отложенное тоже", kNow - 31 * 3'600'000)},
         {classification(MailCategory::important), summary(2, "ivan@example.com", "Позднее", kNow - 5 * 3'600'000)}},
        MailboxRole::other, 1, MailCache::WordIndex::later));
    // The deferred rows leave the index unready, and the cache has put one timer on the fake
    // clock.
    QVERIFY(!test::await(_cache->searchIndexReady()));
    QCOMPARE(_clock->pendingTimers(), 1);
    only(QStringLiteral("отложенное"), {QStringLiteral("a1|Search|20"), QStringLiteral("a1|Search|21")});
    // UID 2's old subject was replaced by this write, so its old word must not match even though
    // the index held it before.
    only(QStringLiteral("отчёт"), {});
    // The rewritten UID 2 is found by its new text before any fill.
    only(QStringLiteral("позднее"), {QStringLiteral("a1|Search|2")});
    // Before the fill: a deferred row and an indexed one go, another deferred row changes, and
    // ordinary new mail arrives (it waits for the fill as well).
    test::await(_cache->deleteMessages(A1, box, {21, 1}));
    test::await(
        _cache->updateMany({{MessageRef(A1, box, 20),
                             {{QStringLiteral("search_text"), SqlValue(QStringLiteral("позднее отложенное"))}}}}));
    test::await(_cache->upsertMessages(
        A1, box, {{classification(MailCategory::important), summary(30, "x@mail.ru", "Встреча позднее", kNow)}},
        MailboxRole::other, 1));
    // Newest first: UID 30 at kNow, UID 2 at kNow - 5 h, UID 20 at kNow - 30 h; UID 20 matches
    // through its updated search_text.
    only(QStringLiteral("позднее"),
         {QStringLiteral("a1|Search|30"), QStringLiteral("a1|Search|2"), QStringLiteral("a1|Search|20")});
    // The fill starts once the writes pause and leaves the index whole and equal to the scan.
    _clock->advance(MailCache::kSearchIndexDelayMs);
    // QTRY_VERIFY retries while processing events, giving the fill time to finish.
    QTRY_VERIFY(test::await(_cache->searchIndexReady()));
    verifySearchIndex(queries);
    // UID 21 was deleted before the fill, so only UID 20 remains.
    only(QStringLiteral("отложенное"), {QStringLiteral("a1|Search|20")});
    verifyCounts();
}

// Saves all four a1 folders so the unread check covers each, then after every kind of write
// requires message_counts to equal the grouped rows.
void TestMailCache::countsFollowEveryWrite()
{
    fill();
    test::await(_cache->saveMailboxes(A1,
                                      {MailFolder{A1, INBOX, QStringLiteral("Входящие"), MailboxRole::inbox, 0},
                                       MailFolder{A1, JUNK, QStringLiteral("Спам"), MailboxRole::junk, 0},
                                       MailFolder{A1, ARCHIVE, QStringLiteral("Архив"), MailboxRole::archive, 0},
                                       MailFolder{A1, TRASH, QStringLiteral("Корзина"), MailboxRole::trash, 0}}));
    verifyCounts();
    // Inserts, and a re-sync of known UIDs that changes their read state and category.
    test::await(_cache->upsertMessages(
        A1, INBOX,
        {{classification(MailCategory::codes, QStringLiteral("1")), summary(20, "a@b.ru", "Код", kNow)},
         {classification(MailCategory::newsletters),
          summary(1, "anna@mail.ru", "Встреча в понедельник", kNow, {.seen = true})},
         {classification(MailCategory::spam), summary(2, "ivan@mail.ru", "Re: Встреча", kNow)}},
        MailboxRole::inbox, 11));
    // A new UID 20 and re-syncs of UIDs 1 and 2 that change category and read state move counts
    // between groups.
    verifyCounts();
    // Flag changes: the folder's own, a read state that reaches the copies, one that changes nothing.
    test::await(
        _cache->updateFlags(A1, INBOX, {{5, FlagState{true, false, false}}, {6, FlagState{false, true, false}}}));
    verifyCounts();
    // Marking unread with a Message-ID also changes the archive copy's group.
    test::await(_cache->setSeen(MessageRef(A1, INBOX, 1), false, QStringLiteral("<x1@a>")));
    verifyCounts();
    test::await(_cache->setFlagged(MessageRef(A1, INBOX, 7), true, std::nullopt));
    verifyCounts();
    // A re-file (category) and a move (folder and role) of rows in place.
    test::await(_cache->updateMany(
        {{MessageRef(A1, INBOX, 6), {{QStringLiteral("category"), SqlValue(QStringLiteral("spam"))}}},
         {MessageRef(A1, INBOX, 3),
          {{QStringLiteral("mailbox"), SqlValue(JUNK)},
           {QStringLiteral("uid"), SqlValue(qint64(40))},
           {QStringLiteral("role"), SqlValue(QStringLiteral("junk"))}}}}));
    // The move rewrites mailbox, uid and role of inbox UID 3 in place, so its count moves from the
    // inbox group to the junk group.
    verifyCounts();
    // Deletions, a trim, a folder emptied, a folder gone, an account removed.
    test::await(_cache->deleteMessages(A1, INBOX, {1, 20}));
    verifyCounts();
    test::await(_cache->deleteUidRanges(A1, JUNK, {{1, 2}}));
    verifyCounts();
    test::await(_cache->clearMailbox(A1, TRASH));
    verifyCounts();
    test::await(_cache->saveMailboxes(A1, {MailFolder{A1, INBOX, QStringLiteral("Входящие"), MailboxRole::inbox, 0}}));
    verifyCounts();
    test::await(_cache->deleteAccount(A2));
    verifyCounts();
    test::await(_cache->deleteAccount(A1));
    verifyCounts();
    // With both accounts deleted no groups remain, so the table is empty rather than holding
    // groups at zero.
    QCOMPARE(test::await(_db->query(QStringLiteral("SELECT COUNT(*) FROM message_counts"))).rows[0][0].toInt(), 0);
}

// recentCodes lists inbox rows with a code value at most 15 minutes old, newest first, at most
// three.
void TestMailCache::recentCodes()
{
    fill();
    QCOMPARE(keysOf(test::await(_cache->recentCodes())), QStringList{"a1|INBOX|5"}); // 10 minutes old
    // Inclusive bound: at exactly 15 minutes old the code still counts.
    _clock->advance(5 * 60'000); // exactly 15 minutes: still fresh
    QCOMPARE(keysOf(test::await(_cache->recentCodes())), QStringList{"a1|INBOX|5"});
    _clock->advance(1); // 15 minutes and 1 ms
    QCOMPARE(test::await(_cache->recentCodes()).size(), 0);
    // At most the newest three, inbox only.
    QList<std::pair<Classification, MailSummary>> codes;
    // Five a2 inbox codes aged 1 to 5 minutes, UIDs 50..54 with codes 1000..1004; UID 50 is the
    // newest.
    for (int i = 0; i < 5; ++i)
        codes.push_back({classification(MailCategory::codes, QString::number(1000 + i)),
                         summary(50 + i, "noreply@x.ru", "Код", _clock->nowMs() - 60'000 * (i + 1))});
    test::await(_cache->upsertMessages(A2, INBOX, codes, MailboxRole::inbox, 1));
    // The archive's code is the newest of all yet stays out, being outside the inbox.
    test::await(_cache->upsertMessages(A2, ARCHIVE,
                                       {{classification(MailCategory::codes, QStringLiteral("9")),
                                         summary(1, "noreply@x.ru", "Код", _clock->nowMs())}},
                                       MailboxRole::archive, 1));
    // A code-less message that is newer does not take a place.
    test::await(_cache->upsertMessages(
        A2, INBOX, {{classification(MailCategory::codes), summary(70, "x@x.ru", "Код?", _clock->nowMs())}},
        MailboxRole::inbox, 1));
    // The newest three with a code value are 50, 51 and 52; UID 70 is newer but has no code.
    QCOMPARE(keysOf(test::await(_cache->recentCodes())), (QStringList{"a2|INBOX|50", "a2|INBOX|51", "a2|INBOX|52"}));
    // The first entry is UID 50, whose code is 1000.
    QCOMPARE(test::await(_cache->recentCodes()).first().code, QStringLiteral("1000"));
}

void TestMailCache::categoryCounts_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<bool>("unread");
    QTest::addColumn<QString>("expected"); // category=count, index order
    // a1 inbox: important 1,2(read),7(read); newsletters 3(read); spam 4; codes 5; notifications 6.
    // a1 junk: spam 1, 3 (unread), newsletters 2 (never counted). a2 inbox: important 1, spam 2.
    QTest::newRow("all") << "" << false << "important=4 codes=1 notifications=1 newsletters=1 spam=4";
    // Unread: a1's inbox UIDs 2 and 7 are read, so important drops to 2, and newsletters drop out
    // since their only row is read.
    QTest::newRow("all unread") << "" << true << "important=2 codes=1 notifications=1 spam=4";
    // a1 alone: spam is inbox UID 4 plus junk UIDs 1 and 3.
    QTest::newRow("a1") << "a1" << false << "important=3 codes=1 notifications=1 newsletters=1 spam=3";
    QTest::newRow("a1 unread") << "a1" << true << "important=1 codes=1 notifications=1 spam=3";
    // The filters apply to the inbox as well as to the junk folder: a2 has no junk folder.
    QTest::newRow("a2") << "a2" << false << "important=1 spam=1";
    QTest::newRow("a2 unread") << "a2" << true << "important=1 spam=1";
    // An unknown account yields an empty map.
    QTest::newRow("unknown account") << "a9" << false << "";
}

void TestMailCache::categoryCounts()
{
    QFETCH(QString, account);
    QFETCH(bool, unread);
    QFETCH(QString, expected);
    fill();
    // Sets junk UID 1 unread without a Message-ID, so no other row changes.
    test::await(_cache->setSeen(MessageRef(A1, JUNK, 1), false, std::nullopt));
    std::optional<QString> acc;
    if (!account.isEmpty())
        acc = account;
    const auto counts = test::await(_cache->categoryCounts(acc, unread));
    QStringList actual;
    // QMap iterates in key order, which gives the category order of the expected strings.
    for (auto it = counts.begin(); it != counts.end(); ++it)
        actual << wireName(it.key()) + QLatin1Char('=') + QString::number(it.value());
    QCOMPARE(actual.join(QLatin1Char(' ')), expected);
}

// mailboxes puts known roles first (inbox, sent, junk, trash, archive), then the rest by path in
// case-sensitive order, each with its unread count.
void TestMailCache::mailboxesSortedWithUnreadCounts()
{
    fill();
    auto f = [](const QString &path, const QString &name, MailboxRole role) {
        return MailFolder{A1, path, name, role, 0};
    };
    test::await(
        _cache->saveMailboxes(A1,
                              {f("archive", "archive", MailboxRole::other), f(ARCHIVE, "Архив", MailboxRole::archive),
                               f("Work", "Work", MailboxRole::other), f(JUNK, "Спам", MailboxRole::junk),
                               f(TRASH, "Корзина", MailboxRole::trash), f(INBOX, "Входящие", MailboxRole::inbox),
                               f("Sent", "Отправленные", MailboxRole::sent)}));
    // A row with an unknown role written straight to the table; it must read back as other.
    exec(QStringLiteral("INSERT INTO mailboxes (account_id, path, name, role) VALUES ('a1', 'Odd', 'Odd', 'weird')"));
    const auto boxes = test::await(_cache->mailboxes(A1));
    QStringList order;
    for (const auto &b : boxes)
        order << b.path + QLatin1Char(':') + QString::number(b.unread);
    // Unread per folder: inbox UIDs 1, 4, 5 and 6; all three junk rows; one each in trash and
    // archive; folders with no mail show 0.
    QCOMPARE(order,
             (QStringList{"INBOX:4", "Sent:0", "Junk:3", "Trash:1", "Archive:1", "Odd:0", "Work:0", "archive:0"}));
    QCOMPARE(boxes[5].role, MailboxRole::other);
    QCOMPARE(boxes[5].accountId, A1);
    // mailboxByRole finds the junk row; a role with no row gives nullopt.
    QCOMPARE(test::await(_cache->mailboxByRole(A1, MailboxRole::junk))->path, JUNK);
    QCOMPARE(test::await(_cache->mailboxByRole(A1, MailboxRole::drafts)), std::nullopt);
}

void TestMailCache::mailboxStateAndUids()
{
    fill();
    QCOMPARE(test::await(_cache->uids(A1, INBOX)), (QSet<qint64>{1, 2, 3, 4, 5, 6, 7}));
    // The third argument is a lower bound: UIDs 5 and up.
    QCOMPARE(test::await(_cache->uids(A1, INBOX, 5)), (QSet<qint64>{5, 6, 7}));
    QCOMPARE(test::await(_cache->uids(A2, JUNK)), QSet<qint64>());
    // What a pass with reported changes reads and removes, by UID range.
    QCOMPARE(test::await(_cache->countFrom(A1, INBOX, 5)), 3);
    // countFrom counts rows from the given UID up; there are none at 8 or above.
    QCOMPARE(test::await(_cache->countFrom(A1, INBOX, 8)), 0);
    // The UIDs of one UID space, and whether rows of another one are there (0: not known).
    const std::optional<UidRange> span = test::await(_cache->uidRange(A1, INBOX, 11));
    QVERIFY(span);
    // Lowest and highest UID stored under UID validity 11 in a1's inbox.
    QCOMPARE((std::pair{span->lowest, span->highest}), (std::pair<qint64, qint64>{1, 7}));
    QVERIFY(!test::await(_cache->uidRange(A1, INBOX, 12)));
    QVERIFY(!test::await(_cache->uidRange(A1, QStringLiteral("Nowhere"), 11)));
    // Every inbox row has validity 11, so asking with 11 finds no other space, while asking with
    // 12 does.
    QVERIFY(!test::await(_cache->holdsOtherUidSpace(A1, INBOX, 11)));
    QVERIFY(test::await(_cache->holdsOtherUidSpace(A1, INBOX, 12)));
    test::await(_cache->upsertMessages(A1, QStringLiteral("Restored"),
                                       {{classification(MailCategory::important), summary(3, "a@x.ru", "s", kNow)}},
                                       MailboxRole::other, 0));
    // Rows written with validity 0 do not count as another UID space.
    QVERIFY(!test::await(_cache->holdsOtherUidSpace(A1, QStringLiteral("Restored"), 12)));
    const QSet<qint64> otherAccount = test::await(_cache->uids(A2, INBOX));
    // Both ends are inclusive: 2..3 and 6..100 remove UIDs 2, 3, 6 and 7.
    test::await(_cache->deleteUidRanges(A1, INBOX, {{2, 3}, {6, 100}}));
    QCOMPARE(test::await(_cache->uids(A1, INBOX)), (QSet<qint64>{1, 4, 5}));
    QCOMPARE(test::await(_cache->countFrom(A1, INBOX, 1)), 3);
    QCOMPARE(test::await(_cache->uids(A2, INBOX)), otherAccount);
    test::await(_cache->saveMailboxes(A1, {MailFolder{A1, INBOX, QStringLiteral("Входящие"), MailboxRole::inbox, 0}}));
    // The saved list creates an inbox row without sync state, read back as a default MailboxState
    // rather than nullopt.
    QCOMPARE(test::await(_cache->mailboxState(A1, INBOX)), (MailboxState{}));
}

void TestMailCache::suggestContacts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");
    // The typed text matches the contact's Cyrillic display name, case folded.
    QTest::newRow("Cyrillic name, lower case typed") << "анн" << QStringList{"anna@mail.ru"};
    QTest::newRow("Cyrillic name, capitals typed") << "АННА" << QStringList{"anna@mail.ru"};
    // Address parts match in any case; the contact with four sends comes before the one with a
    // single send.
    QTest::newRow("address part") << "MAIL.RU" << QStringList{"bob@mail.ru", "anna@mail.ru"};
    // The underscore is literal, so the look-alike address with three letters is not suggested.
    QTest::newRow("underscore is literal") << "o_o" << QStringList{"o_o@x.ru"};
    // Empty text lists six by send count; the contact sent four times at kNow ranks above the one
    // sent four times at kNow - 10.
    QTest::newRow("empty: the six most written to")
        << "" << QStringList{"c6@x.ru", "c5@x.ru", "c4@x.ru", "bob@mail.ru", "c3@x.ru", "c2@x.ru"};
}

void TestMailCache::suggestContacts()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    // Records the contact the given number of times, each as its own call.
    auto send = [&](const QString &email, std::optional<QString> name, int times, qint64 at) {
        for (int i = 0; i < times; ++i)
            test::await(_cache->recordSentTo({MailContact(email, name)}, at));
    };
    send(QStringLiteral("anna@mail.ru"), QStringLiteral("Анна Петрова"), 1, kNow);
    send(QStringLiteral("bob@mail.ru"), QStringLiteral("Bob"), 4, kNow - 10);
    send(QStringLiteral("o_o@x.ru"), std::nullopt, 1, kNow);
    send(QStringLiteral("ooo@x.ru"), std::nullopt, 1, kNow);
    for (int i = 2; i <= 6; ++i)
        send(QStringLiteral("c%1@x.ru").arg(i), std::nullopt, i, kNow); // c4 ties bob at 4, newer
    QStringList actual;
    for (const auto &c : test::await(_cache->suggestContacts(text)))
        actual << c.email();
    // The order of suggestions is part of the check.
    QCOMPARE(actual, expected);
    if (text == QStringLiteral("анн"))
        QCOMPARE(test::await(_cache->suggestContacts(text)).first().name(), QStringLiteral("Анна Петрова"));
}

// replaceRules swaps the whole rule table and bumps once; rules reads back newest first, mapping
// an unknown kind and category to address and important.
void TestMailCache::rulesRoundTrip()
{
    test::await(_cache->replaceRules(
        {SenderRule{QStringLiteral("a@x.ru"), SenderRuleKind::address, MailCategory::newsletters, kNow - 10},
         SenderRule{QStringLiteral("x.ru"), SenderRuleKind::domain, MailCategory::spam, kNow}}));
    // A raw row with an unknown kind and category, written without a bump; with updated_at 1 it
    // sorts last.
    exec(QStringLiteral("INSERT INTO sender_rules VALUES ('weird', 'w@x.ru', 'nonsense', 1)"));
    settle();
    QCOMPARE(bumps(), 1);
    const auto rules = test::await(_cache->rules());
    QCOMPARE(rules.size(), 3);
    QCOMPARE(rules[0].pattern, QStringLiteral("x.ru"));
    QCOMPARE(wireName(rules[0].kind), wireName(SenderRuleKind::domain));
    QCOMPARE(wireName(rules[0].category), wireName(MailCategory::spam));
    QCOMPARE(rules[0].updatedAt, kNow);
    QCOMPARE(wireName(rules[1].category), wireName(MailCategory::newsletters));
    QCOMPARE(wireName(rules[2].kind), wireName(SenderRuleKind::address));
    QCOMPARE(wireName(rules[2].category), wireName(MailCategory::important));
    test::await(_cache->replaceRules({}));
    QCOMPARE(test::await(_cache->rules()).size(), 0);
}

// fromSender matches an address in any case across folders and accounts; fromDomain matches the
// exact domain by default, subdomains on request, with the underscore taken literally.
void TestMailCache::fromSenderAndDomain()
{
    fill();
    test::await(
        _cache->upsertMessages(A2, INBOX,
                               {{classification(MailCategory::important), summary(10, "x@badexample.com", "s", kNow)},
                                {classification(MailCategory::important), summary(11, "y@a.b.example.com", "s", kNow)},
                                {classification(MailCategory::important), summary(12, "z@example.com", "s", kNow)},
                                {classification(MailCategory::important), summary(13, "w@ex_mple.com", "s", kNow)}},
                               MailboxRole::inbox, 1));
    auto sorted = [](QList<MessageItem> items) {
        QStringList keys = keysOf(items);
        keys.sort();
        return keys;
    };
    QCOMPARE(sorted(test::await(_cache->fromSender(QStringLiteral("ANNA@mail.ru")))),
             (QStringList{"a1|Archive|1", "a1|INBOX|1", "a1|Junk|3", "a2|INBOX|1"}));
    // Only the row whose domain equals the query matches; a domain merely ending in the same
    // letters and deeper subdomains do not.
    QCOMPARE(sorted(test::await(_cache->fromDomain(QStringLiteral("Example.com")))), QStringList{"a2|INBOX|12"});
    // With subdomains, three rows one level down and one two levels down join the bare-domain row;
    // the domain that only begins with the same word stays out.
    QCOMPARE(sorted(test::await(_cache->fromDomain(QStringLiteral("example.com"), true))),
             (QStringList{"a1|INBOX|3", "a1|INBOX|6", "a1|Junk|2", "a2|INBOX|11", "a2|INBOX|12"}));
    // The underscore is literal, so rows whose domain it would match as a wildcard stay out.
    QCOMPARE(sorted(test::await(_cache->fromDomain(QStringLiteral("ex_mple.com")))), QStringList{"a2|INBOX|13"});
    QCOMPARE(test::await(_cache->fromSender(QStringLiteral("anna@mail.ru"))).first().threadSize, 1);
    // Page by page (here two rows a page): the same messages, each once, and an empty page at the end.
    for (bool subdomains : {false, true}) {
        QList<MessageItem> walked;
        int pages = 0;
        // Walks pages of two with a cursor starting at 0; each page's next must move forward, and
        // the walk ends on the first empty page.
        for (qint64 after = 0;;) {
            const MessagePage page =
                test::await(_cache->fromDomainPage(QStringLiteral("example.com"), subdomains, after, 2));
            if (page.items.isEmpty())
                break;
            QVERIFY(page.items.size() <= 2);
            QVERIFY(page.next > after);
            walked << page.items;
            after = page.next;
            ++pages;
        }
        QCOMPARE(sorted(walked), sorted(test::await(_cache->fromDomain(QStringLiteral("example.com"), subdomains))));
        // Without subdomains one row fits one page; with them five rows take pages of 2, 2 and 1.
        QCOMPARE(pages, subdomains ? 3 : 1);
    }
}

// A row whose JSON columns do not parse fails the whole read with FormatError instead of being
// skipped.
void TestMailCache::brokenRowFailsTheQuery()
{
    fill();
    // to_json holds an email that is a number, not a string.
    exec(QStringLiteral("UPDATE messages SET to_json = '[{\"email\": 5}]' WHERE account_id = 'a2' AND uid = 1"));
    QVERIFY_THROWS_EXCEPTION(FormatError, test::await(_cache->inbox(A2, std::nullopt, 100)));
    // to_json is not JSON at all.
    exec(QStringLiteral("UPDATE messages SET to_json = '[', headers_json = '{}' WHERE account_id = 'a2' AND uid = 1"));
    QVERIFY_THROWS_EXCEPTION(FormatError, test::await(_cache->folder(A2, INBOX, 100)));
    // Other rows still read.
    QCOMPARE(test::await(_cache->folder(A1, JUNK, 100)).size(), 3);
}

// Without an override for Database, getting the cache from the container throws
// UnimplementedError; with it, the container's cache bumps the container's CacheRevision.
void TestMailCache::providersWireTheRevision()
{
    ServiceContainer c;
    provideDatabase(c);
    provideMailCache(c);
    QVERIFY_THROWS_EXCEPTION(UnimplementedError, c.get<MailCache>());
    ServiceContainer app;
    provideDatabase(app);
    provideMailCache(app);
    app.override<Database>(_db);
    auto cache = app.get<MailCache>();
    // The spy watches the revision the container hands out, which must be the one its cache bumps.
    QSignalSpy spy(app.get<CacheRevision>().get(), &CacheRevision::changed);
    test::await(cache->upsertMessages(
        A1, INBOX, {{classification(MailCategory::important), summary(1, "a@x", "s", kNow)}}, MailboxRole::inbox, 1));
    settle();
    QCOMPARE(spy.count(), 1);
    // One write, one bump: the state is 1.
    QCOMPARE(app.get<CacheRevision>()->state(), 1);
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, whose event loop settle pumps; the
// moc include compiles the Q_OBJECT class declared in this file.
QTEST_GUILESS_MAIN(TestMailCache)
#include "test_mail_cache.moc"
