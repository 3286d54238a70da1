// The message list's rows and model without a server: grouping by thread, day headers, titles and
// labels (the pure row builder); the model's keyed changes under QAbstractItemModelTester for a
// table of before/after steps (never a reset, surviving rows keep their persistent indexes); the
// selection and the reading pane touching only their roles; what is on its way to the server shown
// over the cache's rows; deselecting a conversation; the keys' row arithmetic.

#include "core/container/service_container.h"
#include "features/mail/data/pending_actions.h"
#include "features/mail/presentation/mail_screen_state.h"
#include "features/mail/presentation/message_list_model.h"
#include "features/mail/presentation/message_rows.h"
#include "features/mail/presentation/message_selection.h"
#include "features/mail/presentation/qml_message_item.h"
#include "features/mail/presentation/reader_pane_scope.h"
#include "message_fixtures.h"
#include "shared/domain/relative_date.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

using namespace velmo;
using velmo::test::Msg;

namespace {

// Wednesday 11 March 2026, 12:00 UTC.
constexpr qint64 kNow = 1773230400000;
// Times are in milliseconds, matching the epoch milliseconds of kNow, so kDay is 86 400 000.
constexpr qint64 kHour = 3600 * 1000;
constexpr qint64 kDay = 24 * kHour;

const QTimeZone kUtc = QTimeZone::utc();

// Builds a test message dated agoMs before kNow; a negative agoMs dates it after kNow. An empty
// thread leaves the message in no thread, and threadSize is the thread size the message reports,
// which can exceed how many of its messages the list holds.
Msg at(qint64 uid, const QString &thread, qint64 agoMs, int threadSize = 1)
{
    Msg m;
    m.uid = uid;
    m.thread = thread;
    m.date = kNow - agoMs;
    m.threadSize = threadSize;
    return m;
}

// Converts fixtures to the MessageItem values that buildMessageRows and
// MessageListModel::setMessages take, keeping their order.
QList<MessageItem> items(const QList<Msg> &list)
{
    QList<MessageItem> out;
    for (const Msg &m : list)
        out.append(m.item());
    return out;
}

// "Сегодня | 5,3 | +5": headers by text, conversations by their UIDs, opened threads by "+" and
// the first UID.
QString render(const QList<MessageRow> &rows)
{
    // Example: a day header, a conversation folding uids 5 and 3, then an opened thread under uid
    // 5 renders as "Сегодня | 5,3 | +5", so one string comparison checks both the row order and
    // how messages are grouped.
    QStringList parts;
    for (const MessageRow &r : rows) {
        switch (r.kind) {
        case MessageRow::Kind::day:
            parts << r.dayText;
            break;
        // A conversation lists every message folded into it, newest first as the builder orders
        // them, so a folded message that disappears changes the rendered text.
        case MessageRow::Kind::conversation: {
            QStringList uids;
            for (const MessageItem &m : r.messages)
                uids << QString::number(m.ref.uid);
            parts << uids.join(QLatin1Char(','));
            break;
        }
        // An opened-thread row is shown only by its first message's uid, so the rendering does not
        // show how many messages it holds.
        case MessageRow::Kind::thread:
            parts << QStringLiteral("+") + QString::number(r.first().ref.uid);
            break;
        }
    }
    return parts.join(QStringLiteral(" | "));
}

// What a model emitted while one step ran.
struct Emitted {
    // Counts are per signal, not per row: one rowsInserted covering 25 rows adds only one.
    int inserted = 0;
    int removed = 0;
    int moved = 0;
    int changed = 0;
    // layoutChanged is counted with modelReset, because either one would invalidate the rows a
    // view holds, so the check for no resets rejects both.
    int resets = 0;

    // The lambdas capture this, so counting starts only after construction and only the signals
    // emitted while this object is alive are counted.
    explicit Emitted(MessageListModel &model)
    {
        _c << QObject::connect(&model, &QAbstractItemModel::rowsInserted, [this] { ++inserted; })
           << QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [this] { ++removed; })
           << QObject::connect(&model, &QAbstractItemModel::rowsMoved, [this] { ++moved; })
           << QObject::connect(&model, &QAbstractItemModel::dataChanged, [this] { ++changed; })
           << QObject::connect(&model, &QAbstractItemModel::modelReset, [this] { ++resets; })
           << QObject::connect(&model, &QAbstractItemModel::layoutChanged, [this] { ++resets; });
    }
    // Disconnecting is needed because the lambdas hold a raw this; in the undo step the first
    // Emitted is replaced while the model keeps emitting, and a connection left open would write
    // to freed memory.
    ~Emitted()
    {
        for (const QMetaObject::Connection &c : _c)
            QObject::disconnect(c);
    }
    // Copying is deleted because a copy would own the connections but the lambdas would still
    // count into the original object.
    Emitted(const Emitted &) = delete;
    Emitted &operator=(const Emitted &) = delete;

private:
    // Handles of the six connections made in the constructor, kept so the destructor can
    // disconnect each one.
    QList<QMetaObject::Connection> _c;
};

} // namespace

// Model tests run against a real ServiceContainer that holds a controllable clock, pending actions
// and the mail screen state. The selection checked here lives in MailScreenState, not in the
// model.
class TestMessageListModel : public QObject {
    Q_OBJECT

    ServiceContainer _container;
    // Held by pointer so it can be created in initTestCase, after the overrides and providers are
    // in place, and then lasts as long as the test object.
    std::unique_ptr<ServiceContainer::ScopedInstance> _installed;
    // Starts at kNow; tests move it forward and cleanup sets it back, so every test begins on the
    // same Wednesday noon.
    FakeClock _clock{kNow};

    // Gives the MailScreenState selection the model writes to, so a test can read which message
    // keys are selected after calls on the model.
    MessageSelection &selection() { return *_container.get<MailScreenState>()->selection(); }

private Q_SLOTS:
    void initTestCase()
    {
        // Sets the process time zone to UTC so that anything depending on the local zone agrees
        // with kUtc and with the midnight the tests expect.
        qputenv("TZ", "UTC");
        // The no-op deleter is needed because _clock is a member, not a heap object; a default
        // deleter would free memory the test object owns.
        _container.override<Clock>(std::shared_ptr<Clock>(&_clock, [](Clock *) {}));
        providePendingActions(_container);
        provideMailScreenState(_container);
        // Installed last, after the clock override and both providers are registered, so the
        // installed container already holds them.
        _installed = std::make_unique<ServiceContainer::ScopedInstance>(_container);
    }

    // Runs after each test function: selecting tests leave keys in the shared selection, and
    // new-day tests leave the clock a day or half a day ahead.
    void cleanup()
    {
        selection().clear();
        _clock.setNow(kNow);
    }

    // Each row pairs a scenario number, read by the switch in rows(), with the rendering expected
    // from buildMessageRows alone, without the model.
    void rows_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("expected");
        // Uids 5, 3 and 2 share thread "t" and fold into one tile placed where uid 5, the newest,
        // stands; uid 4 is newer than uid 3 but is shown after the whole thread.
        QTest::newRow("one thread gathered where its newest stands") << 0 << "Сегодня | 5,3,2 | 4";
        QTest::newRow("a header per day, shared within it") << 1 << "Сегодня | 5 | 4 | Вчера | 3";
        QTest::newRow("an opened thread of three under its tile") << 2 << "Сегодня | 5 | +5 | 4";
        QTest::newRow("a thread of one does not open") << 3 << "Сегодня | 5 | 4";
        // Hiding uid 4, which was the second newest of thread "t", leaves "5,2" together; uid 3 is
        // in another thread and stays on its own.
        QTest::newRow("swiped away messages leave their conversation") << 4 << "Сегодня | 5,2 | 3";
        QTest::newRow("a conversation swiped away altogether") << 5 << "Сегодня | 4";
        QTest::newRow("nothing") << 6 << "";
    }

    void rows()
    {
        QFETCH(int, which);
        QFETCH(QString, expected);
        MessageRowsInput input;
        // Each scenario is built against kNow in UTC, so messages 1 to 4 hours old fall under
        // "Сегодня" and one a full day old falls under "Вчера".
        input.nowMs = kNow;
        input.zone = kUtc;
        QList<Msg> list;
        switch (which) {
        case 0:
            list = {at(5, "t", 1 * kHour, 3), at(4, "u", 2 * kHour), at(3, "t", 3 * kHour, 3),
                    at(2, "t", 4 * kHour, 3)};
            break;
        case 1:
            list = {at(5, "", 1 * kHour), at(4, "", 2 * kHour), at(3, "", kDay)};
            break;
        case 2:
            list = {at(5, "t", 1 * kHour, 3), at(4, "u", 2 * kHour)};
            // Expanded thread keys read account and thread id, here account "a" and thread "t";
            // opening "t" adds a "+5" row after its tile.
            input.expanded = {QStringLiteral("a|t")};
            break;
        case 3:
            list = {at(5, "t", 1 * kHour, 1), at(4, "u", 2 * kHour)};
            input.expanded = {QStringLiteral("a|t")};
            break;
        case 4:
            list = {at(5, "t", 1 * kHour, 3), at(4, "t", 2 * kHour, 3), at(3, "u", 3 * kHour),
                    at(2, "t", 4 * kHour, 3)};
            // Hidden keys read account, folder and uid, the same form as MessageRef::key.
            input.hidden = {QStringLiteral("a|INBOX|4")};
            break;
        case 5:
            list = {at(5, "t", 1 * kHour, 2), at(4, "u", 2 * kHour), at(3, "t", 3 * kHour, 2)};
            input.hidden = {QStringLiteral("a|INBOX|5"), QStringLiteral("a|INBOX|3")};
            break;
        default:
            break;
        }
        // With no case the list stays empty, so the build gives no rows and no header, which
        // renders as an empty string.
        QCOMPARE(render(buildMessageRows(items(list), input)), expected);
    }

    // Each row gives the tile's expected title, its avatar address and whether it counts as
    // outgoing; the title may hold Unicode direction controls, which are checked exactly.
    void tiles_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("avatar");
        QTest::addColumn<bool>("outgoing");
        QTest::newRow("incoming: the sender") << 0 << "Анна"
                                              << "anna@example.org" << false;
        QTest::newRow("sent to two: both names") << 1 << "Кому: Борис, vera"
                                                 << "boris@example.org" << true;
        QTest::newRow("a draft without recipients") << 2 << "Без получателя"
                                                    << "me@velmo.test" << true;
        QTest::newRow("from one of the user's addresses, in the inbox") << 3 << "Кому: Борис"
                                                                        << "boris@example.org" << true;
        QTest::newRow("a sender without a name") << 4 << "ivan.petrov"
                                                 << "ivan.petrov@example.org" << false;
        QTest::newRow("sent to a Cc only: its name") << 5 << "Кому: Глеб"
                                                     << "gleb@example.org" << true;
        // An override in a name is closed and held in an isolate, so it cannot turn the names after it.
        QTest::newRow("a sender's name with an override")
            << 6 << QStringLiteral("\u2068Анна\u202E\u202C\u2069") << "anna@example.org" << false;
        QTest::newRow("sent to a name with an override")
            << 7 << QStringLiteral("Кому: \u2068Бо\u202Eрис\u202C\u2069, vera") << "boris@example.org" << true;
    }

    void tiles()
    {
        QFETCH(int, which);
        QFETCH(QString, title);
        QFETCH(QString, avatar);
        QFETCH(bool, outgoing);
        Msg m = at(1, "", kHour);
        switch (which) {
        case 1:
            m.folder = QStringLiteral("Sent");
            m.role = MailboxRole::sent;
            m.from = QStringLiteral("me@velmo.test");
            m.to = {QStringLiteral("boris@example.org Борис"), QStringLiteral("vera@example.org")};
            break;
        case 2:
            m.folder = QStringLiteral("Drafts");
            m.role = MailboxRole::drafts;
            m.from = QStringLiteral("me@velmo.test");
            break;
        case 3:
            // Differs from the own address only in letter case, yet the expected tile is outgoing,
            // so the own-address match ignores case.
            m.from = QStringLiteral("Me@Velmo.Test");
            m.to = {QStringLiteral("boris@example.org Борис")};
            break;
        case 4:
            m.from = QStringLiteral("ivan.petrov@example.org");
            // With no display name, the expected title is the local part of the address,
            // "ivan.petrov".
            m.fromName.clear();
            break;
        case 6:
            m.fromName = QStringLiteral("Анна\u202E");
            break;
        case 7:
            m.folder = QStringLiteral("Sent");
            m.role = MailboxRole::sent;
            m.from = QStringLiteral("me@velmo.test");
            m.to = {QStringLiteral("boris@example.org Бо\u202Eрис"), QStringLiteral("vera@example.org")};
            break;
        default:
            break;
        }
        MessageItem item = m.item();
        // Scenario 5 moves the item into "Sent" and gives it only a Cc contact, so the title has
        // to fall back to Cc when To is empty.
        if (which == 5) {
            item.ref = MessageRef(QStringLiteral("a"), QStringLiteral("Sent"), 1);
            item.role = MailboxRole::sent;
            item.summary.cc = {MailContact(QStringLiteral("gleb@example.org"), QStringLiteral("Глеб"))};
        }
        MessageRowsInput input;
        input.nowMs = kNow;
        input.zone = kUtc;
        input.ownAddresses = {QStringLiteral("me@velmo.test")};
        const QList<MessageRow> rows = buildMessageRows({item}, input);
        // One message gives exactly a day header at index 0 and its tile at index 1.
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[1].title, title);
        QCOMPARE(rows[1].avatarAddress, avatar);
        QCOMPARE(rows[1].outgoing, outgoing);
    }

    // What the list and the page read of a message: the subject and the sender's name held in an
    // isolate, a sender's domain that mixes scripts in its ACE form.
    void shownTexts()
    {
        // The subject and name end in a right-to-left override (U+202E); the expected shown values
        // close it with U+202C and wrap the text in an isolate from U+2068 to U+2069.
        Msg m = at(1, "", kHour);
        m.subject = QStringLiteral("Счёт\u202Efdp.exe");
        m.fromName = QStringLiteral("Банк\u202E");
        // The domain contains a Cyrillic letter among Latin ones, so the expected sender address
        // is its punycode form with the "xn--" prefix.
        m.from = QStringLiteral("support@p\u0430ypal.com");
        const MessageItem item = m.item();
        const QmlMessageItem shown(item);
        QCOMPARE(shown.subject(), QStringLiteral("\u2068Счёт\u202Efdp.exe\u202C\u2069"));
        QCOMPARE(shown.senderName(), QStringLiteral("\u2068Банк\u202E\u202C\u2069"));
        QCOMPARE(shown.senderEmail(), QStringLiteral("support@xn--pypal-4ve.com"));
        MessageListModel model;
        model.setMessages({item});
        // Row 0 is the day header, so the message's row has to be after it.
        const int row = model.rowOfKey(item.ref.key());
        QVERIFY(row > 0);
        QCOMPARE(model.data(model.index(row), MessageListModel::SubjectRole).toString(), shown.subject());
        QCOMPARE(model.data(model.index(row), MessageListModel::TitleRole).toString(), shown.senderName());
        // The message itself is as it came: replies and rules see the real values.
        QCOMPARE(qvariant_cast<QmlMessageItem>(model.data(model.index(row), MessageListModel::MessageRole))
                     .item()
                     .summary.subject,
                 m.subject);
    }

    // The classifier's categories are for what arrives: the user's own sent mail and drafts show
    // none, even where tiles show categories (the all tab, search); the inbox keeps them, also for
    // mail from one of the user's own addresses.
    void sentAndDraftsShowNoCategory()
    {
        // Categories are enabled for the whole model, so SentOrDraftRole is what tells a tile to
        // leave its category out.
        MessageListModel model;
        model.setShowCategory(true);
        Msg inbox = at(1, "", kHour);
        Msg fromSelf = at(2, "", kHour);
        fromSelf.from = QStringLiteral("me@velmo.test");
        Msg sent = at(3, "", kHour);
        sent.folder = QStringLiteral("Sent");
        sent.role = MailboxRole::sent;
        sent.category = MailCategory::codes;
        Msg draft = at(4, "", kHour);
        draft.folder = QStringLiteral("Drafts");
        draft.role = MailboxRole::drafts;
        draft.category = MailCategory::codes;
        model.setMessages(items({inbox, fromSelf, sent, draft}));
        // Looks up a row by message key, in the account|folder|uid form, and reads SentOrDraftRole
        // there.
        const auto sentOrDraft = [&](const QString &key) {
            return model.data(model.index(model.rowOfKey(key)), MessageListModel::SentOrDraftRole).toBool();
        };
        QCOMPARE(sentOrDraft(QStringLiteral("a|INBOX|1")), false);
        // Mail in the inbox from the user's own address is not treated as sent, because the role
        // follows the mailbox, not the sender.
        QCOMPARE(sentOrDraft(QStringLiteral("a|INBOX|2")), false);
        QCOMPARE(sentOrDraft(QStringLiteral("a|Sent|3")), true);
        QCOMPARE(sentOrDraft(QStringLiteral("a|Drafts|4")), true);
        // QML reads the role under this name, so renaming it in roleNames would break delegates
        // without a compile error.
        QVERIFY(model.roleNames().value(MessageListModel::SentOrDraftRole) == "sentOrDraft");
    }

    // Checks the row builder against shortMailDate and dayHeader in a zone with daylight saving,
    // message by message.
    void datesAndHeadersFollowTheLocalDay()
    {
        // Messages every 5 h 7 min from two days ahead to a year and a half back, through the
        // zone's clock changes: each tile's date and each header read as the date functions give
        // them for that message alone.
        const QTimeZone berlin("Europe/Berlin");
        QVERIFY(berlin.isValid());
        QList<MessageItem> list;
        qint64 uid = 1'000'000;
        // Starting from two days ahead and going back 560 days at 307 minutes a step gives 2637
        // messages, each with its own uid counting down from one million; 307 minutes does not
        // divide a day, so the times of day drift through every hour.
        for (qint64 ago = -2 * kDay; ago < 560 * kDay; ago += 5 * kHour + 7 * 60 * 1000)
            list.append(at(uid--, "", ago).item());
        MessageRowsInput input;
        input.nowMs = kNow;
        input.zone = berlin;
        // The times are in the future for the first two days' worth of steps; the check below
        // needs only that the builder agrees with the date functions, not a particular text.
        const QList<MessageRow> rows = buildMessageRows(list, input);
        QString header;
        int conversations = 0;
        QSet<QString> headers;
        for (const MessageRow &r : rows) {
            if (r.kind == MessageRow::Kind::day) {
                header = r.dayText;
                headers.insert(header);
                continue;
            }
            const qint64 date = r.first().summary.date;
            // The header in force is the last one seen, so each tile has to sit under the header
            // its own date gives.
            QCOMPARE(r.date, shortMailDate(date, kNow, berlin));
            QCOMPARE(header, dayHeader(date, kNow, berlin));
            ++conversations;
        }
        // None of the messages has a thread, so each must get its own conversation row.
        QCOMPARE(conversations, list.size());
        QVERIFY(headers.contains(QStringLiteral("Сегодня")) && headers.contains(QStringLiteral("Вчера")));
    }

    // Account labels come only from the input's map: an unmapped account gets an empty label, and
    // each mapped account gets the text given for it.
    void accountLabels()
    {
        Msg a = at(2, "", kHour);
        Msg b = at(1, "", 2 * kHour);
        b.account = QStringLiteral("b");
        MessageRowsInput input;
        input.nowMs = kNow;
        input.zone = kUtc;
        QList<MessageRow> rows = buildMessageRows(items({a, b}), input);
        QCOMPARE(rows[1].accountLabel, QString());
        QCOMPARE(rows[2].accountLabel, QString());
        input.accountLabels = {{QStringLiteral("a"), QStringLiteral("alice@velmo.test")},
                               {QStringLiteral("b"), QStringLiteral("bob@velmo.test")}};
        rows = buildMessageRows(items({a, b}), input);
        QCOMPARE(rows[1].accountLabel, QStringLiteral("alice@velmo.test"));
        QCOMPARE(rows[2].accountLabel, QStringLiteral("bob@velmo.test"));
    }

    // Each row names a change and the kinds of signal it may emit; any kind left out must not be
    // emitted at all.
    void appliesKeyedChanges_data()
    {
        QTest::addColumn<int>("which");
        // Which kinds of change the step may emit: inserted, removed, moved, changed.
        QTest::addColumn<QString>("allowed");
        QTest::newRow("25 new messages above") << 0 << "inserted";
        QTest::newRow("a message read elsewhere") << 1 << "changed";
        QTest::newRow("a message removed") << 2 << "removed";
        QTest::newRow("the removal undone") << 3 << "inserted";
        QTest::newRow("a thread opened") << 4 << "inserted changed";
        QTest::newRow("a new day begins") << 5 << "inserted removed moved changed";
        QTest::newRow("a reply to an older thread moves it up") << 6 << "inserted removed";
        QTest::newRow("the mailbox filter shows other mail") << 7 << "inserted removed";
    }

    // Applies each step to a 60-message model under a fatal QAbstractItemModelTester, then
    // compares the model with a build from scratch and checks that a persistent index still points
    // at the same message.
    void appliesKeyedChanges()
    {
        QFETCH(int, which);
        QFETCH(QString, allowed);

        QList<Msg> before;
        // Uids run from 200 down to 141, one every 20 minutes starting 20 minutes ago. Every
        // seventh message gets its own thread "t<i>" of reported size 2, with only one of its
        // messages present.
        for (int i = 0; i < 60; ++i)
            before.append(at(200 - i, i % 7 == 0 ? QStringLiteral("t%1").arg(i) : QString(), (i + 1) * 20 * 60 * 1000,
                             i % 7 == 0 ? 2 : 1));
        MessageListModel model;
        // Fatal mode stops the test at the first change the model announces that does not match
        // its rows, for example a row count that disagrees with the inserted signals.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.setMessages(items(before));
        // 60 messages spanning 20 hours before noon need two day headers, so there must be more
        // than 60 rows.
        QVERIFY(model.rowCount() > 60);

        // A row in the middle stands for "the first visible row".
        const int middle = model.rowOfKey(QStringLiteral("a|INBOX|170"));
        QVERIFY(middle > 0);
        // A persistent index follows its row through inserts, removes and moves, but only if the
        // model announces changes by key instead of resetting.
        const QPersistentModelIndex kept(model.index(middle));

        QList<Msg> after = before;
        // Created after the first setMessages, so the initial fill does not count.
        auto emitted = std::make_unique<Emitted>(model);
        switch (which) {
        case 0:
            // The prepended messages are 26 down to 2 seconds old; each prepend puts the next one
            // first, so uid 324 ends up at the top as the newest.
            for (int i = 0; i < 25; ++i)
                after.prepend(at(300 + i, "", 1000 + (25 - i) * 1000));
            model.setMessages(items(after));
            break;
        case 1:
            // Index 30 is uid 170, the row behind the persistent index, so the step changes the
            // very row whose identity is checked.
            after[30].seen = true;
            model.setMessages(items(after));
            break;
        case 2:
            // Index 10 is uid 190.
            after.removeAt(10);
            model.setMessages(items(after));
            break;
        case 3: {
            // The removal is applied outside the count; replacing emitted destroys the first
            // counter, which disconnects it.
            QList<Msg> without = before;
            without.removeAt(10);
            model.setMessages(items(without));
            // Only what the undo emits counts.
            emitted = std::make_unique<Emitted>(model);
            model.setMessages(items(before));
            break;
        }
        case 4:
            // Uid 200 is thread "t0" with reported size 2, so it can be opened, and an
            // opened-thread row keyed "thread:a|t0" appears.
            model.toggleThread(model.rowOfKey(QStringLiteral("a|INBOX|200")));
            QVERIFY(model.rowOfKey(QStringLiteral("thread:a|t0")) > 0);
            break;
        case 5:
            // Only the injected clock moves; no setMessages call follows, so any signals come from
            // the model following the clock itself.
            _clock.advance(kDay);
            break;
        case 6: {
            // The reply is half a second old in thread "t35", which holds uid 165, so that
            // conversation has to jump to the top; it is allowed only as an insert plus a remove,
            // never a move.
            Msg reply = at(400, QStringLiteral("t35"), 500, 3);
            after.prepend(reply);
            model.setMessages(items(after));
            break;
        }
        case 7: {
            after.clear();
            // Keeps every other message, 30 of the 60, as a filter switching to other mail would.
            for (int i = 0; i < before.size(); i += 2)
                after.append(before.at(i));
            model.setMessages(items(after));
            break;
        }
        default:
            break;
        }

        // No step may reset the model or change its layout, since either would invalidate
        // persistent indexes and make a view lose its place.
        QCOMPARE(emitted->resets, 0);
        const QStringList kinds = allowed.split(QLatin1Char(' '));
        if (!kinds.contains(QStringLiteral("inserted")))
            QCOMPARE(emitted->inserted, 0);
        if (!kinds.contains(QStringLiteral("removed")))
            QCOMPARE(emitted->removed, 0);
        if (!kinds.contains(QStringLiteral("moved")))
            QCOMPARE(emitted->moved, 0);
        if (!kinds.contains(QStringLiteral("changed")))
            QCOMPARE(emitted->changed, 0);
        // Each step must announce something; a step that emitted nothing would pass every check
        // above without testing anything.
        QVERIFY(emitted->inserted + emitted->removed + emitted->moved + emitted->changed > 0);

        // The model holds exactly what a fresh build gives, row by row.
        MessageRowsInput input;
        input.nowMs = _clock.nowMs();
        // Passing the model's hidden keys lets the fresh build show the same messages as the
        // model.
        input.hidden = model.hiddenKeys();
        if (which == 4)
            input.expanded = {QStringLiteral("a|t0")};
        // Uses the clock as it is now, so in the new-day step the fresh build has the moved day
        // headers as well.
        const QList<MessageRow> fresh = buildMessageRows(model.messages(), input);
        QCOMPARE(model.rows().size(), fresh.size());
        for (int i = 0; i < fresh.size(); ++i)
            QVERIFY2(model.rows().at(i) == fresh.at(i),
                     qPrintable(QStringLiteral("row %1 (%2)").arg(i).arg(fresh.at(i).key)));

        // A row that is still there is still the same row.
        if (which != 7) {
            // Skipped only for the filter step; in every other step uid 170 stays in the list and
            // its index must still point at it.
            QVERIFY(kept.isValid());
            QCOMPARE(kept.data(MessageListModel::KeyRole).toString(), QStringLiteral("a|INBOX|170"));
        }
    }

    // A sync tells a row only the roles whose data changed, and nothing at all when only what the
    // row does not show changed (a folded message of its conversation, or nothing).
    void syncTellsOnlyTheChangedRoles_data()
    {
        using R = MessageListModel::Role;
        QTest::addColumn<int>("which");
        QTest::addColumn<QList<int>>("roles");
        QTest::newRow("nothing changed") << 0 << QList<int>{};
        QTest::newRow("a folded message read") << 1 << QList<int>{};
        QTest::newRow("the first message read") << 2 << QList<int>{R::MessageRole, R::UnreadRole};
        QTest::newRow("flagged") << 3 << QList<int>{R::MessageRole, R::FlaggedRole};
        QTest::newRow("a new subject") << 4 << QList<int>{R::MessageRole, R::SubjectRole};
        QTest::newRow("the sender renamed") << 5 << QList<int>{R::TitleRole, R::AvatarNameRole, R::MessageRole};
        QTest::newRow("the thread grew on the server") << 6 << QList<int>{R::MessageRole, R::ThreadSizeRole};
        QTest::newRow("a folded message gone") << 7 << QList<int>{R::MessageCountRole};
    }

    // Changes one message between two syncs and records which roles each dataChanged names and
    // which rows it covers.
    void syncTellsOnlyTheChangedRoles()
    {
        QFETCH(int, which);
        QFETCH(QList<int>, roles);

        // Uids 5, 3 and 2 form one conversation in thread "t" and uid 4 stands alone, so every
        // message except 4 is inside the first tile.
        QList<Msg> before{at(5, "t", kHour, 3), at(4, "", 2 * kHour), at(3, "t", 3 * kHour, 3),
                          at(2, "t", 4 * kHour, 3)};
        MessageListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.setMessages(items(before));
        QCOMPARE(render(model.rows()), QStringLiteral("Сегодня | 5,3,2 | 4"));
        QList<int> told;
        QList<int> rowsTold;
        // An empty role list in dataChanged would mean every role, so it is rejected here.
        connect(&model, &QAbstractItemModel::dataChanged, this,
                [&](const QModelIndex &from, const QModelIndex &to, const QList<int> &r) {
                    QVERIFY(!r.isEmpty());
                    told << r;
                    for (int i = from.row(); i <= to.row(); ++i)
                        rowsTold << i;
                });
        // Declared after the role listener; both count the same signals, and Emitted checks that
        // rows are neither inserted, removed nor moved.
        Emitted emitted(model);

        QList<Msg> after = before;
        switch (which) {
        case 1:
            // Index 2 is uid 3, folded behind uid 5, so marking it read changes nothing the tile
            // shows and no signal is expected.
            after[2].seen = true;
            break;
        case 2:
            after[0].seen = true;
            break;
        case 3:
            after[0].flagged = true;
            break;
        case 4:
            after[0].subject = QStringLiteral("Другая тема");
            break;
        case 5:
            after[0].fromName = QStringLiteral("Анна Петрова");
            break;
        case 6:
            after[0].threadSize = 4;
            break;
        case 7:
            // Removing uid 2, a folded message, leaves the tile's first message as it was, so only
            // the message count is announced.
            after.removeAt(3);
            break;
        default:
            break;
        }
        model.setMessages(items(after));

        // A change inside a row must come as dataChanged alone, never as a remove and insert of
        // the same row.
        QCOMPARE(emitted.inserted + emitted.removed + emitted.moved + emitted.resets, 0);
        std::sort(told.begin(), told.end());
        std::sort(roles.begin(), roles.end());
        QCOMPARE(told, roles);
        // When roles were announced, they came in one signal for the conversation row of uid 5 and
        // no other row.
        if (!roles.isEmpty())
            QCOMPARE(rowsTold, QList<int>{model.rowOfKey(QStringLiteral("a|INBOX|5"))});
        // What the row holds is the new state all the same (the swipe acts on it).
        MessageRowsInput input;
        input.nowMs = _clock.nowMs();
        QCOMPARE(model.rows(), buildMessageRows(model.messages(), input));
    }

    // A build given the last build's rows takes over a conversation's row only while all its
    // messages are equal: whatever changed shows as a build from nothing shows it.
    void rowsTakenOverFollowEveryChange_data()
    {
        QTest::addColumn<int>("which");
        QTest::newRow("nothing changed") << 0;
        QTest::newRow("flagged on the server") << 1;
        QTest::newRow("read") << 2;
        QTest::newRow("the sender renamed") << 3;
        QTest::newRow("a folded message read") << 4;
        QTest::newRow("the thread grew") << 5;
        QTest::newRow("a new message in the thread") << 6;
        QTest::newRow("the first message gone") << 7;
    }

    // Builds rows for the "before" list, then builds the "after" list twice: once from nothing and
    // once handed the earlier rows. Both results must be equal, so a reused row can never hide a
    // change.
    void rowsTakenOverFollowEveryChange()
    {
        QFETCH(int, which);
        // Uids 5 and 3 share thread "t", uid 4 is alone today, and uid 2 is a day and an hour old,
        // so it falls under another day.
        const QList<Msg> before{at(5, "t", kHour, 3), at(4, "", 2 * kHour), at(3, "t", 3 * kHour, 3),
                                at(2, "u", kDay + kHour)};
        QList<Msg> after = before;
        switch (which) {
        case 1:
            after[0].flagged = true;
            break;
        case 2:
            after[1].seen = true;
            break;
        case 3:
            after[1].fromName = QStringLiteral("Анна Петрова");
            break;
        case 4:
            after[2].seen = true;
            break;
        case 5:
            // Index 3 is uid 2, a single message whose reported thread size becomes 2 without any
            // new message arriving.
            after[3].threadSize = 2;
            break;
        case 6:
            // Inserts at index 1 a message in uid 2's thread "u", 90 minutes old, so that
            // conversation moves into today.
            after.insert(1, at(6, "u", 90 * 60'000));
            break;
        case 7:
            after.removeFirst();
            break;
        default:
            break;
        }
        MessageRowsInput input;
        input.nowMs = kNow;
        // These rows are the previous build; their keys mapped to positions in the index below are
        // what the second build can look rows up by.
        const QList<MessageRow> earlier = buildMessageRows(items(before), input);
        // Maps each earlier row's key to its position; its name is just a local variable.
        QHash<QString, int> index;
        for (int i = 0; i < earlier.size(); ++i)
            index.insert(earlier.at(i).key, i);
        MessageRowsInput again = input;
        // The build borrows the list and index through raw pointers, so both must outlive the
        // call, which locals do here.
        again.previous = &earlier;
        again.previousIndex = &index;
        QCOMPARE(buildMessageRows(items(after), again), buildMessageRows(items(after), input));
    }

    // The model takes rows over only within one day: at midnight the dates are made again.
    void newDayRemakesTheDates()
    {
        // Takes rows over only within one day: the same messages set again after midnight must not
        // keep yesterday's dates.
        MessageListModel model;
        const QList<MessageItem> list = items({at(3, "", kHour), at(2, "", kDay + kHour)});
        model.setMessages(list);
        // Row 1 is uid 3, one hour before noon, so in UTC it shows its time of day.
        QCOMPARE(model.rows().at(1).date, QStringLiteral("11:00"));
        // Noon plus 12 hours and 2 seconds is 00:00:02 on Thursday, just past midnight.
        _clock.advance(12 * kHour + 2000);
        model.setMessages(list);
        MessageRowsInput input;
        input.nowMs = _clock.nowMs();
        QCOMPARE(model.rows(), buildMessageRows(list, input));
        // Uid 3 is now from the day before, so its date becomes "вчера" instead of a time.
        QCOMPARE(model.rows().at(1).date, QStringLiteral("вчера"));
    }

    // After the clock passes midnight the headers change with no setMessages call, so the model
    // follows the clock on its own.
    void newDayRenamesTheHeaders()
    {
        MessageListModel model;
        model.setMessages(items({at(3, "", kHour), at(2, "", kDay + kHour)}));
        QCOMPARE(render(model.rows()), QStringLiteral("Сегодня | 3 | Вчера | 2"));
        // At midnight, with no new mail.
        _clock.advance(12 * kHour + 2000);
        // Uid 3 is now from yesterday, and uid 2, from Tuesday 11:00, is two days back, so it is
        // headed by its weekday, "Вторник".
        QCOMPARE(render(model.rows()), QStringLiteral("Вчера | 3 | Вторник | 2"));
    }

    // Selection and the reading pane must announce only their own roles, on the rows they affect,
    // and never insert, remove or reset.
    void selectionAndPaneTouchOnlyTheirRoles()
    {
        MessageListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.setMessages(items({at(5, "", kHour), at(4, "", 2 * kHour), at(3, "", 3 * kHour)}));
        QList<QList<int>> roles;
        QList<int> rowsChanged;
        connect(&model, &QAbstractItemModel::dataChanged, this,
                [&](const QModelIndex &from, const QModelIndex &to, const QList<int> &r) {
                    roles << r;
                    for (int i = from.row(); i <= to.row(); ++i)
                        rowsChanged << i;
                });
        Emitted emitted(model);

        // The first selection turns every tile into a selection mark.
        model.toggleSelection(model.rowOfKey(QStringLiteral("a|INBOX|5")));
        QVERIFY(model.selecting());
        // The first selection switches the whole list into selecting, so the roles SelectingRole
        // and SelectedRole are announced together; the check asks only that this exact list
        // appears among the signals.
        QVERIFY(roles.contains(QList<int>{MessageListModel::SelectingRole, MessageListModel::SelectedRole}));
        roles.clear();
        rowsChanged.clear();

        // A further one tells only its own row.
        model.toggleSelection(model.rowOfKey(QStringLiteral("a|INBOX|3")));
        QCOMPARE(roles, (QList<QList<int>>{{MessageListModel::SelectedRole}}));
        QCOMPARE(rowsChanged, QList<int>{model.rowOfKey(QStringLiteral("a|INBOX|3"))});
        QVERIFY(model.data(model.index(model.rowOfKey(QStringLiteral("a|INBOX|3"))), MessageListModel::SelectedRole)
                    .toBool());
        roles.clear();
        rowsChanged.clear();

        ReaderPaneScope pane;
        model.setReaderPane(&pane);
        pane.open(MessageRef(QStringLiteral("a"), QStringLiteral("INBOX"), 4));
        // Opening a message in the pane announces only ActiveRole, in one signal.
        QCOMPARE(roles, (QList<QList<int>>{{MessageListModel::ActiveRole}}));
        QVERIFY(model.data(model.index(model.rowOfKey(QStringLiteral("a|INBOX|4"))), MessageListModel::ActiveRole)
                    .toBool());
        roles.clear();
        // The same message again changes nothing.
        pane.open(MessageRef(QStringLiteral("a"), QStringLiteral("INBOX"), 4));
        QVERIFY(roles.isEmpty());
        pane.open(MessageRef(QStringLiteral("a"), QStringLiteral("INBOX"), 5));
        // Moving the pane from uid 4 to uid 5 gives two signals: one clears the old row and one
        // marks the new row.
        QCOMPARE(roles.size(), 2);
        for (const QList<int> &r : roles)
            QCOMPARE(r, QList<int>{MessageListModel::ActiveRole});

        QCOMPARE(emitted.inserted + emitted.removed + emitted.moved + emitted.resets, 0);
    }

    // What is on its way to the server shows as the user left it, over the cache's rows, until the
    // intent is released: a removed message away from its conversation, a mark on its row alone.
    void showsWhatIsOnItsWay_data()
    {
        QTest::addColumn<int>("intent"); // PendingActions::Intent
        QTest::addColumn<int>("role"); // the one role told, 0: the message leaves the list
        QTest::addColumn<bool>("shown"); // that role's value while held
        using I = PendingActions::Intent;
        using R = MessageListModel::Role;
        QTest::newRow("read") << int(I::seen) << int(R::UnreadRole) << false;
        QTest::newRow("unread") << int(I::unseen) << int(R::UnreadRole) << true;
        QTest::newRow("flagged") << int(I::flag) << int(R::FlaggedRole) << true;
        QTest::newRow("unflagged") << int(I::unflag) << int(R::FlaggedRole) << false;
        QTest::newRow("removed") << int(I::remove) << 0 << false;
    }

    // Holds one intent on uid 5 through PendingActions, checks the rows while it is held and after
    // a sync that still carries the server's old state, then releases it and expects the cache's
    // rows back.
    void showsWhatIsOnItsWay()
    {
        QFETCH(int, intent);
        QFETCH(int, role);
        QFETCH(bool, shown);
        QList<Msg> list{at(5, "t", kHour, 2), at(4, "", 2 * kHour), at(3, "t", 3 * kHour, 2)};
        // The message acted on is in the state the intent changes.
        list[0].seen = intent == int(PendingActions::Intent::unseen);
        list[0].flagged = intent == int(PendingActions::Intent::unflag);
        MessageListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.setMessages(items(list));
        const QString before = render(model.rows());
        QCOMPARE(before, QStringLiteral("Сегодня | 5,3 | 4"));
        const int row = model.rowOfKey(QStringLiteral("a|INBOX|5"));
        // For a role intent, the value before holding is kept so that after release the row can be
        // checked against it; the remove intent has no role to record.
        const QVariant was = role ? model.data(model.index(row), role) : QVariant();

        // The same PendingActions the container provides to the model, so holding a ticket here is
        // seen by the model without any call on it.
        const std::shared_ptr<PendingActions> pending = _container.get<PendingActions>();
        PendingActions::TicketPtr ticket =
            pending->hold(MessageRef(QStringLiteral("a"), QStringLiteral("INBOX"), 5), PendingActions::Intent(intent));
        if (role) {
            QCOMPARE(render(model.rows()), before);
            QCOMPARE(model.data(model.index(row), role).toBool(), shown);
        } else {
            // While a removal is held, uid 5 leaves its conversation and uid 3 is left as a tile
            // of its own, placed after uid 4 by date.
            QCOMPARE(render(model.rows()), QStringLiteral("Сегодня | 4 | 3"));
        }
        // A sync meanwhile writes the server's old state: the intent still shows.
        model.setMessages(items(list));
        if (role)
            QCOMPARE(model.data(model.index(row), role).toBool(), shown);
        else
            QCOMPARE(render(model.rows()), QStringLiteral("Сегодня | 4 | 3"));
        // What the list hands on (a swipe, the page) is the message as shown.
        if (role) {
            const MessageItem handed =
                qvariant_cast<QmlMessageItem>(model.data(model.index(row), MessageListModel::MessageRole)).item();
            QCOMPARE(handed.summary.seen, !model.data(model.index(row), MessageListModel::UnreadRole).toBool());
            QCOMPARE(handed.summary.flagged, model.data(model.index(row), MessageListModel::FlaggedRole).toBool());
        }

        // Released (taken, refused or undone): the cache's rows again.
        ticket->release();
        // Releasing the ticket restores the exact rendering from before, the conversation
        // included.
        QCOMPARE(render(model.rows()), before);
        if (role)
            QCOMPARE(model.data(model.index(model.rowOfKey(QStringLiteral("a|INBOX|5"))), role), was);
        // Releasing its only ticket must leave PendingActions with nothing held.
        QVERIFY(pending->empty());
    }

    // A message the user removes from the pane gives its place to the conversation after it, the
    // one before it at the end, none when it was alone; a conversation's later message counts as it.
    void removedFromThePaneGivesItsPlace_data()
    {
        QTest::addColumn<int>("open");
        QTest::addColumn<int>("expected");
        QTest::newRow("the one after") << 5 << 4;
        QTest::newRow("over a day header") << 4 << 3;
        QTest::newRow("the last: the one before") << 3 << 4;
        QTest::newRow("a later message of a conversation") << 2 << 3;
    }

    // Opens one message in the pane, asks the pane to replace it as if it were removed, and reads
    // the key the pane opened instead.
    void removedFromThePaneGivesItsPlace()
    {
        QFETCH(int, open);
        QFETCH(int, expected);
        MessageListModel model;
        // Rows are: header, 5, the conversation 4 and 2, header, 3. Opening 3, the last, falls
        // back to the conversation before it, keyed by its first message 4.
        model.setMessages(
            items({at(5, "", kHour), at(4, "t", 2 * kHour, 2), at(3, "", kDay), at(2, "t", kDay + kHour, 2)}));
        QCOMPARE(render(model.rows()), QStringLiteral("Сегодня | 5 | 4,2 | Вчера | 3"));
        ReaderPaneScope pane;
        model.setReaderPane(&pane);
        // Opening uid 2 is opening a later message of the conversation led by 4, so the
        // replacement is what comes after that conversation, uid 3.
        pane.open(MessageRef(QStringLiteral("a"), QStringLiteral("INBOX"), open));
        pane.replaceRemoved();
        QCOMPARE(pane.openKey(), QStringLiteral("a|INBOX|%1").arg(expected));
    }

    // A lone message gives the pane nothing to move to, and a pane whose model has been destroyed
    // must not reach it.
    void aRemovedLoneMessageEmptiesThePane()
    {
        ReaderPaneScope pane;
        {
            MessageListModel model;
            model.setMessages(items({at(5, "", kHour)}));
            model.setReaderPane(&pane);
            pane.open(MessageRef(QStringLiteral("a"), QStringLiteral("INBOX"), 5));
            pane.replaceRemoved();
            QVERIFY(pane.openKey().isEmpty());
        }
        // A list gone answers no more.
        pane.open(MessageRef(QStringLiteral("a"), QStringLiteral("INBOX"), 5));
        pane.replaceRemoved();
        QVERIFY(pane.openKey().isEmpty());
    }

    // In one conversation row, selection covers every message the row folds, not just the first.
    void deselectingAConversationDropsAllOfIt()
    {
        MessageListModel model;
        model.setMessages(
            items({at(5, "t", kHour, 3), at(4, "u", 2 * kHour), at(3, "t", 3 * kHour, 3), at(2, "t", 4 * kHour, 3)}));
        const int thread = model.rowOfKey(QStringLiteral("a|INBOX|5"));

        // "Выбрать все" takes the messages folded into the conversation too.
        model.selectAll();
        // Select all counts messages: the three of thread "t" plus uid 4 make 4, though only two
        // rows are shown.
        QCOMPARE(selection().count(), 4);
        // Deselecting the row leaves none of them selected behind it.
        model.toggleSelection(thread);
        QCOMPARE(selection().keys(), QStringList{QStringLiteral("a|INBOX|4")});
        QVERIFY(!model.data(model.index(thread), MessageListModel::SelectedRole).toBool());

        // Selecting a row takes its first message.
        model.toggleSelection(thread);
        QCOMPARE(selection().keys(), (QStringList{QStringLiteral("a|INBOX|4"), QStringLiteral("a|INBOX|5")}));
        QVERIFY(model.data(model.index(thread), MessageListModel::SelectedRole).toBool());
    }

    // Checks stepping between rows with the keyboard and selecting a range, with a day header and
    // an opened-thread row in the way.
    void keyboardRows()
    {
        MessageListModel model;
        model.setMessages(
            items({at(9, "t", kHour, 2), at(8, "", 2 * kHour), at(7, "", kDay), at(6, "", kDay + kHour)}));
        model.toggleThread(model.rowOfKey(QStringLiteral("a|INBOX|9")));
        // Rows 0 to 6 are: header, 9, the opened thread +9, 8, header, 7, 6. Only rows 1, 3, 5 and
        // 6 are conversations.
        QCOMPARE(render(model.rows()), QStringLiteral("Сегодня | 9 | +9 | 8 | Вчера | 7 | 6"));
        // Headers and opened threads are stepped over; the ends hold.
        QCOMPARE(model.nextConversation(-1, 1), 1);
        QCOMPARE(model.nextConversation(1, 1), 3);
        QCOMPARE(model.nextConversation(3, 1), 5);
        QCOMPARE(model.nextConversation(5, -1), 3);
        QCOMPARE(model.nextConversation(6, 1), -1);
        QCOMPARE(model.nextConversation(1, -1), -1);
        // A step of 2 from row 1 passes two conversations, 3 and then 5, and lands on row 5.
        QCOMPARE(model.nextConversation(1, 2), 5);

        // A range adds the first message of every conversation in it, either way round.
        model.toggleSelection(1);
        // The range runs from row 6 back to row 3 and adds 8, 7 and 6 after 9, which was already
        // selected, so the keys keep the order they were added in.
        model.selectRange(6, 3);
        QCOMPARE(selection().keys(),
                 (QStringList{QStringLiteral("a|INBOX|9"), QStringLiteral("a|INBOX|8"), QStringLiteral("a|INBOX|7"),
                              QStringLiteral("a|INBOX|6")}));
    }
};

// Runs without a GUI application, since the model and the signal checks need only the core event
// loop.
QTEST_GUILESS_MAIN(TestMessageListModel)
#include "test_message_list_model.moc"
