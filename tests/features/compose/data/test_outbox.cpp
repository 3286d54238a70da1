// Outbox timing on a fake clock. The sender is a stand-in that the test releases by hand; the real
// sender is proved against the harness SMTP server in test_mail_sender.
#include "core/async/async.h"
#include "core/container/service_container.h"
#include "features/compose/data/mail_sender.h"
#include "features/compose/data/outbox_controller.h"
#include "features/mail/data/mail_storage.h"
#include "quillbase/connection/mail_auth_exception.h"
#include "quillbase/mime/mime_writer.h"
#include "quillbase/smtp/smtp_client.h"

#include <QCoroTask>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace velmo;

namespace {

// Records every send as a Call and completes it only through that call's gate. By default the gate
// is settled before the await, so delivery ends inside send. With holdNext set, the coroutine
// stays suspended until the test settles calls[i]->gate. A failNext exception is set on the gate
// as an error.
class GatedSender : public MailSender {
public:
    using MailSender::MailSender;

    // Held through shared_ptr so that push_back reallocating the vector never moves a gate that a
    // suspended send is still awaiting.
    struct Call {
        OutgoingMessage message;
        Completion<> gate;
    };
    // Kept in the order send was entered. Tests release a particular delivery by its index, or by
    // back() for the newest one.
    std::vector<std::shared_ptr<Call>> calls;
    bool holdNext = false; // deliveries wait until released
    // Used by one send only: std::exchange clears it, so later deliveries follow holdNext again.
    std::exception_ptr failNext;

    QCoro::Task<> send(OutgoingMessage message, Accepted) override
    {
        auto call = std::make_shared<Call>(Call{std::move(message), {}});
        calls.push_back(call);
        // failNext is checked first, so a failing call is settled with its error at once even
        // while holdNext is set.
        if (failNext)
            call->gate.setError(std::exchange(failNext, nullptr));
        else if (!holdNext)
            call->gate.setValue();
        // The delivery's outcome is whatever the gate was settled with, so the outbox learns of
        // success or failure only when this await returns.
        co_await call->gate;
    }
};

// Builds a message with one recipient and the same account every time. Only the subject differs,
// so tests can tell deliveries apart by subject.
OutgoingMessage message(const QString &subject)
{
    OutgoingMessage m;
    m.account.id = QStringLiteral("a1");
    m.account.email = QStringLiteral("alice@velmo.test");
    m.account.provider = MailProvider::yandex;
    m.account.imap = ServerEndpoint{QStringLiteral("imap.yandex.ru"), 993, ConnectionSecurity::tls};
    m.account.smtp = ServerEndpoint{QStringLiteral("smtp.yandex.ru"), 465, ConnectionSecurity::tls};
    m.to = {MailContact(QStringLiteral("bob@example.org"))};
    m.subject = subject;
    m.text = QStringLiteral("текст");
    return m;
}

// Each test builds its own Fixture, so the clock, container, sender and outbox are never shared
// between tests.
struct Fixture {
    FakeClock clock;
    ServiceContainer container;
    std::shared_ptr<GatedSender> sender = std::make_shared<GatedSender>(container, clock);
    std::unique_ptr<OutboxController> outbox;
    // One snapshot of (id, status) pairs per changed signal. Tests count snapshots and read
    // statuses from them.
    QList<QList<std::pair<int, OutboxStatus>>> published;

    Fixture()
    {
        // The override happens before the controller is constructed from the container, so any
        // lookup of MailSender in it finds this sender.
        container.override<MailSender>(sender);
        outbox = std::make_unique<OutboxController>(container, clock);
        // Only the second argument, the current entry list, is recorded; the first is ignored.
        QObject::connect(outbox.get(), &OutboxController::changed, [this](const auto &, const auto &current) {
            QList<std::pair<int, OutboxStatus>> list;
            for (const auto &e : current)
                list.append({e->id(), e->status()});
            published.append(list);
        });
    }
    // Dereferences entry(id) without a check, so call it only for ids still in the outbox.
    // Cancelled or dismissed ids give a null entry, as the tests assert with !entry.
    OutboxStatus status(int id) const { return outbox->entry(id)->status(); }
};

} // namespace

class TestOutbox : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void deliversAfterThirtySeconds();
    void sendNowAndTimerDeliverOnce();
    void cancelScheduledAndWhileSending();
    void failureThenRetry();
    void whatAFailureAsksFor_data();
    void whatAFailureAsksFor();
    void keptFileKeepsOriginAndKind();
    void dismissedWhileSendingStaysGone();
    void sendAllScheduledDeliversTogether();
    void idsNeverReused();
    void quitDeliversScheduledWithinBound();
    void quitWaitIsBounded();
    void disposedOutboxCancelsTimers();
    void attachmentsHeldUntilSentOrDropped();
};

using MakeFailure = std::function<std::exception_ptr()>;

// Each row carries a factory rather than an exception, so a fresh exception_ptr is made inside
// each run of whatAFailureAsksFor.
void TestOutbox::whatAFailureAsksFor_data()
{
    // Permanent: the same message would be refused again, so it has to be changed first.
    QTest::addColumn<MakeFailure>("failure");
    QTest::addColumn<bool>("permanent");
    // SMTP reply failures: a 5xx code such as 554 is expected to be permanent, a 4xx code such as
    // 451 is not.
    const auto smtp = [](const char *code) -> MakeFailure {
        return [code] {
            return std::make_exception_ptr(ServerResponseError(ServerProtocol::Smtp, code, QStringLiteral("нет")));
        };
    };
    // One refused recipient with its reply code: 550 is expected to be permanent, 450 is not.
    const auto refused = [](int code) -> MakeFailure {
        return [code] {
            return std::make_exception_ptr(
                RecipientsRefusedError({{QStringLiteral("x@y.ru"), code, QStringLiteral("нет")}}));
        };
    };
    QTest::newRow("data refused, 554") << smtp("554") << true;
    QTest::newRow("data refused for now, 451") << smtp("451") << false;
    QTest::newRow("recipient unknown, 550") << refused(550) << true;
    QTest::newRow("recipient greylisted, 450") << refused(450) << false;
    // Too large, bad address and unreadable attachment all need the message itself changed, so
    // they are expected to be permanent.
    QTest::newRow("above SIZE") << MakeFailure([] { return std::make_exception_ptr(MessageTooLargeError(10, 5)); })
                                << true;
    QTest::newRow("bad address") << MakeFailure([] {
        return std::make_exception_ptr(InvalidAddressError(QStringLiteral("@")));
    }) << true;
    QTest::newRow("file gone") << MakeFailure([] {
        return std::make_exception_ptr(AttachmentReadError(QStringLiteral("a.pdf"), QStringLiteral("gone")));
    }) << true;
    // Time-out, lost connection, refused login and an IMAP NO reply are expected not to be
    // permanent, because the same message may still go through later.
    QTest::newRow("time-out") << MakeFailure([] { return std::make_exception_ptr(TimeoutError()); }) << false;
    QTest::newRow("connection lost") << MakeFailure([] {
        return std::make_exception_ptr(ConnectionLostError(QStringLiteral("x")));
    }) << false;
    QTest::newRow("login refused") << MakeFailure([] {
        return std::make_exception_ptr(MailAuthException(QStringLiteral("no")));
    }) << false;
    QTest::newRow("IMAP NO") << MakeFailure([] {
        return std::make_exception_ptr(ServerResponseError(ServerProtocol::Imap, "NO", QStringLiteral("x")));
    }) << false;
}

void TestOutbox::whatAFailureAsksFor()
{
    QFETCH(MakeFailure, failure);
    QFETCH(bool, permanent);
    Fixture f;
    // Set before send, so the timed delivery at 30 000 ms is the one that fails.
    f.sender->failNext = failure();
    const int id = f.outbox->send(message(QStringLiteral("x")));
    f.clock.advance(30'000);
    QCOMPARE(f.status(id), OutboxStatus::failed);
    QCOMPARE(f.outbox->entry(id)->permanent(), permanent);
    // A new attempt starts without the old verdict.
    f.sender->holdNext = true;
    auto retried = share(f.outbox->retry(id));
    QCOMPARE(f.status(id), OutboxStatus::sending);
    QVERIFY(!f.outbox->entry(id)->permanent());
    // back() is the call the retry made; settling it is what lets the retry task finish.
    f.sender->calls.back()->gate.setValue();
    QVERIFY(retried.isDone());
}

void TestOutbox::keptFileKeepsOriginAndKind()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("outbox.json"));
    {
        Fixture f;
        // Given a file path, this controller keeps its entries there; a second controller opened
        // on the same path below reads them back.
        OutboxController kept(f.container, f.clock, file);
        f.sender->failNext = std::make_exception_ptr(MessageTooLargeError(10, 5));
        const int agent = kept.send(message(QStringLiteral("от агента")), OutboxOrigin::agent);
        // sendNow delivers without waiting for the clock. The sender is not held, so the task is
        // already done and the agent's entry is failed and permanent.
        auto sent = share(kept.sendNow(agent));
        QVERIFY(sent.isDone());
        // The clock is never advanced, so this entry stays scheduled when the controllers are
        // destroyed at the end of the block.
        kept.send(message(QStringLiteral("от человека")));
        QVERIFY(kept.entry(agent)->permanent());
    }
    Fixture f;
    // A fresh Fixture and clock. The reloaded entries keep their send order, their origin and the
    // permanent flag.
    OutboxController again(f.container, f.clock, file);
    QCOMPARE(again.state().size(), 2);
    QCOMPARE(again.state()[0]->message().subject, QStringLiteral("от агента"));
    QVERIFY(again.state()[0]->byAgent());
    QVERIFY(again.state()[0]->permanent());
    QVERIFY(!again.state()[1]->byAgent());
    // It waited, it did not fail: nothing says that changing it would help.
    QVERIFY(!again.state()[1]->permanent());
}

void TestOutbox::deliversAfterThirtySeconds()
{
    Fixture f;
    const qint64 start = f.clock.nowMs();
    const int id = f.outbox->send(message(QStringLiteral("один")));
    QCOMPARE(f.outbox->state().size(), 1);
    QCOMPARE(f.outbox->entry(id)->sendAt(), start + 30'000);
    QCOMPARE(f.status(id), OutboxStatus::scheduled);
    // Boundary check: nothing at 29 999 ms, and the delivery starts at exactly sendAt, one
    // millisecond later.
    f.clock.advance(29'999);
    QVERIFY(f.sender->calls.empty());
    f.clock.advance(1);
    QCOMPARE(f.sender->calls.size(), size_t(1));
    QCOMPARE(f.sender->calls[0]->message.subject, QStringLiteral("один"));
    QCOMPARE(f.status(id), OutboxStatus::sent);
    // Three snapshots: scheduled from send, then sending, then sent.
    QCOMPARE(f.published.size(), 3);
    QCOMPARE(f.published[1].first().second, OutboxStatus::sending);
    QCOMPARE(f.published[2].first().second, OutboxStatus::sent);
    // Same id, message and due time in every published copy.
    QCOMPARE(f.outbox->entry(id)->sendAt(), start + 30'000);
    QCOMPARE(f.outbox->entry(id)->message().subject, QStringLiteral("один"));
}

void TestOutbox::sendNowAndTimerDeliverOnce()
{
    Fixture f;
    f.sender->holdNext = true;
    const int id = f.outbox->send(message(QStringLiteral("сразу")));
    // The press comes 10 000 ms in, before the 30 000 ms timer would fire.
    f.clock.advance(10'000);
    auto pressed = share(f.outbox->sendNow(id));
    // A second press on an entry that is already sending finishes at once and makes no second
    // call.
    auto again = share(f.outbox->sendNow(id)); // a second press while sending
    QCOMPARE(f.sender->calls.size(), size_t(1));
    QCOMPARE(f.status(id), OutboxStatus::sending);
    QVERIFY(again.isDone());
    // sendNow removed the entry's timer, so the 60 000 ms advance below cannot start a second
    // delivery.
    QCOMPARE(f.clock.pendingTimers(), 0);
    f.clock.advance(60'000);
    f.sender->calls[0]->gate.setValue();
    QVERIFY(pressed.isDone());
    QCOMPARE(f.sender->calls.size(), size_t(1));
    QCOMPARE(f.status(id), OutboxStatus::sent);
    // sendNow on an entry that was already sent does nothing.
    QCoro::waitFor(f.outbox->sendNow(id)); // sent: nothing
    QCOMPARE(f.sender->calls.size(), size_t(1));
}

void TestOutbox::cancelScheduledAndWhileSending()
{
    Fixture f;
    const int first = f.outbox->send(message(QStringLiteral("отменю")));
    // Cancelling a scheduled entry hands back its message and removes the entry, so its timer
    // never fires, even after 31 000 ms.
    const auto cancelled = f.outbox->cancel(first);
    QVERIFY(cancelled);
    QCOMPARE(cancelled->subject, QStringLiteral("отменю"));
    QVERIFY(!f.outbox->entry(first));
    f.clock.advance(31'000);
    QVERIFY(f.sender->calls.empty());
    // A second cancel of the same id finds nothing and returns empty.
    QVERIFY(!f.outbox->cancel(first));

    f.sender->holdNext = true;
    const int second = f.outbox->send(message(QStringLiteral("уже в пути")));
    f.clock.advance(30'000);
    QCOMPARE(f.status(second), OutboxStatus::sending);
    // A cancel is refused while the message is sending and after it has been sent. The sent entry
    // stays in the outbox until it is dismissed.
    QVERIFY(!f.outbox->cancel(second));
    QCOMPARE(f.status(second), OutboxStatus::sending);
    f.sender->calls[0]->gate.setValue();
    QCOMPARE(f.status(second), OutboxStatus::sent);
    QVERIFY(!f.outbox->cancel(second));
    QVERIFY(f.outbox->entry(second));
}

void TestOutbox::failureThenRetry()
{
    Fixture f;
    f.sender->failNext = std::make_exception_ptr(MailAuthException(QStringLiteral("auth failed")));
    const int id = f.outbox->send(message(QStringLiteral("с ошибкой")));
    f.clock.advance(30'000);
    QCOMPARE(f.status(id), OutboxStatus::failed);
    const QString error = f.outbox->entry(id)->errorText();
    QVERIFY2(error.startsWith(QStringLiteral("Яндекс не принял пароль")), qPrintable(error));

    f.sender->holdNext = true;
    auto retried = share(f.outbox->retry(id));
    QCOMPARE(f.status(id), OutboxStatus::sending);
    // A retry clears the old error before the new attempt starts.
    QVERIFY(!f.outbox->entry(id)->error());
    f.sender->calls.back()->gate.setValue();
    QVERIFY(retried.isDone());
    QCOMPARE(f.status(id), OutboxStatus::sent);
    // Two calls: the failed attempt and the retry.
    QCOMPARE(f.sender->calls.size(), size_t(2));
    // An unknown id is ignored without calling the sender.
    QCoro::waitFor(f.outbox->retry(12345)); // unknown id: nothing
    QCOMPARE(f.sender->calls.size(), size_t(2));
}

void TestOutbox::dismissedWhileSendingStaysGone()
{
    Fixture f;
    f.sender->holdNext = true;
    const int id = f.outbox->send(message(QStringLiteral("x")));
    f.clock.advance(30'000);
    // Dismiss removes a sending entry at once. The delivery that finishes later publishes no
    // change and does not bring the entry back.
    f.outbox->dismiss(id);
    QVERIFY(f.outbox->state().isEmpty());
    const int changes = f.published.size();
    f.sender->calls[0]->gate.setValue();
    QVERIFY(f.outbox->state().isEmpty());
    QCOMPARE(f.published.size(), changes);
}

void TestOutbox::sendAllScheduledDeliversTogether()
{
    Fixture f;
    const int done = f.outbox->send(message(QStringLiteral("уже ушло")));
    // Not held, so this entry is already sent before the others are queued.
    QCoro::waitFor(f.outbox->sendNow(done));
    f.sender->holdNext = true;
    const int a = f.outbox->send(message(QStringLiteral("a")));
    f.clock.advance(5'000);
    const int b = f.outbox->send(message(QStringLiteral("b")));
    auto all = share(f.outbox->sendAllScheduled());
    // Both at once, neither waiting for the other.
    QCOMPARE(f.sender->calls.size(), size_t(3));
    QCOMPARE(f.status(a), OutboxStatus::sending);
    QCOMPARE(f.status(b), OutboxStatus::sending);
    QVERIFY(!all.isDone());
    // Releasing b alone is not enough, because the task waits for every delivery it started.
    f.sender->calls[2]->gate.setValue();
    QVERIFY(!all.isDone());
    f.sender->calls[1]->gate.setValue();
    QVERIFY(all.isDone());
    // The timers of a and b were cleared when they were sent early, so no further calls are made.
    f.clock.advance(60'000);
    QCOMPARE(f.sender->calls.size(), size_t(3));
    QCOMPARE(f.status(done), OutboxStatus::sent);
}

void TestOutbox::idsNeverReused()
{
    Fixture f;
    QList<int> ids;
    ids.append(f.outbox->send(message(QStringLiteral("1"))));
    f.outbox->cancel(ids.last());
    ids.append(f.outbox->send(message(QStringLiteral("2"))));
    QCoro::waitFor(f.outbox->sendNow(ids.last()));
    f.outbox->dismiss(ids.last());
    ids.append(f.outbox->send(message(QStringLiteral("3"))));
    // Ids start at 0 and go up by one, even after a cancel and a dismiss freed earlier ids.
    QCOMPARE(ids, (QList<int>{0, 1, 2}));
}

void TestOutbox::quitDeliversScheduledWithinBound()
{
    Fixture f;
    f.sender->holdNext = true;
    const int early = f.outbox->send(message(QStringLiteral("в пути")));
    // The first entry is now sending and held; a and b are still scheduled.
    f.clock.advance(30'000); // sending, held
    const int a = f.outbox->send(message(QStringLiteral("a")));
    const int b = f.outbox->send(message(QStringLiteral("b")));
    // 15 000 ms is the longest this waits. Scheduled entries are started at once, which is why
    // there are three calls.
    auto quit = share(f.outbox->deliverBeforeQuit(15'000));
    QCOMPARE(f.sender->calls.size(), size_t(3));
    QCOMPARE(f.status(a), OutboxStatus::sending);
    QCOMPARE(f.status(b), OutboxStatus::sending);
    f.sender->calls[1]->gate.setValue();
    f.sender->calls[2]->gate.setValue();
    QVERIFY(!quit.isDone()); // still waits for the delivery that was already under way
    // One second is well within the 15 000 ms bound.
    f.clock.advance(1'000);
    f.sender->calls[0]->gate.setValue();
    QVERIFY(quit.isDone());
    // The result is true because every delivery ended within the bound.
    QVERIFY(QCoro::waitFor(quit));
    QCOMPARE(f.status(early), OutboxStatus::sent);
}

void TestOutbox::quitWaitIsBounded()
{
    Fixture f;
    f.sender->holdNext = true;
    f.outbox->send(message(QStringLiteral("медленный сервер")));
    auto quit = share(f.outbox->deliverBeforeQuit(15'000));
    QCOMPARE(f.sender->calls.size(), size_t(1));
    // At 14 999 ms it is still waiting; at 15 000 ms it gives up and returns false, although the
    // delivery is still held.
    f.clock.advance(14'999);
    QVERIFY(!quit.isDone());
    f.clock.advance(1);
    QVERIFY(quit.isDone());
    QVERIFY(!QCoro::waitFor(quit));
    // Releases the held delivery so its coroutine finishes before the fixture is destroyed.
    f.sender->calls[0]->gate.setValue();
}

void TestOutbox::disposedOutboxCancelsTimers()
{
    Fixture f;
    f.outbox->send(message(QStringLiteral("1")));
    f.outbox->send(message(QStringLiteral("2")));
    // One pending clock timer per scheduled entry.
    QCOMPARE(f.clock.pendingTimers(), 2);
    // Destroying the controller drops both timers, so advancing the clock afterwards sends
    // nothing.
    f.outbox.reset();
    QCOMPARE(f.clock.pendingTimers(), 0);
    f.clock.advance(60'000);
    QVERIFY(f.sender->calls.empty());
}

void TestOutbox::attachmentsHeldUntilSentOrDropped()
{
    Fixture f;
    // Registered in the container so the outbox holds each attachment path in this storage; isKept
    // reports whether a path is still held.
    auto storage = std::make_shared<MailStorage>(f.container, MailStorage::Folder{}, MailStorage::Folder{}, f.clock);
    f.container.override<MailStorage>(storage);
    QTemporaryDir dir;
    const auto withFile = [&](const QString &name) {
        const QString path = dir.filePath(name);
        QFile file(path);
        // Five bytes, matching the size 5 given in the OutgoingAttachment below.
        if (!file.open(QIODevice::WriteOnly) || file.write("bytes") != 5)
            qFatal("cannot write %s", qPrintable(path));
        OutgoingMessage m = message(name);
        m.attachments = {OutgoingAttachment{path, name, QStringLiteral("application/octet-stream"), 5}};
        return m;
    };
    const auto kept = [&](const QString &name) { return storage->isKept(dir.filePath(name)); };

    // Failed: kept for the retry; sent: let go.
    f.sender->failNext = std::make_exception_ptr(MailAuthException(QStringLiteral("auth failed")));
    const int retried = f.outbox->send(withFile(QStringLiteral("a.pdf")));
    // Held from the moment of send, not from the start of delivery.
    QVERIFY(kept(QStringLiteral("a.pdf")));
    f.clock.advance(30'000);
    QCOMPARE(f.status(retried), OutboxStatus::failed);
    QVERIFY(kept(QStringLiteral("a.pdf")));
    // The sender is not held, so the retry completes here and the file is let go.
    QCoro::waitFor(f.outbox->retry(retried));
    QCOMPARE(f.status(retried), OutboxStatus::sent);
    QVERIFY(!kept(QStringLiteral("a.pdf")));

    // Cancelled or dismissed while scheduled: let go at once.
    const int cancelled = f.outbox->send(withFile(QStringLiteral("b.pdf")));
    const int dismissed = f.outbox->send(withFile(QStringLiteral("c.pdf")));
    QVERIFY(kept(QStringLiteral("b.pdf")) && kept(QStringLiteral("c.pdf")));
    QVERIFY(f.outbox->cancel(cancelled));
    f.outbox->dismiss(dismissed);
    QVERIFY(!kept(QStringLiteral("b.pdf")) && !kept(QStringLiteral("c.pdf")));

    // Dismissed while sending: kept until the delivery that reads it is over. A file of two
    // entries is kept until both are done.
    f.sender->holdNext = true;
    const int away = f.outbox->send(withFile(QStringLiteral("d.pdf")));
    // Same path as away: one file held on behalf of two entries.
    const int twin = f.outbox->send(withFile(QStringLiteral("d.pdf")));
    f.clock.advance(30'000);
    QCOMPARE(f.status(away), OutboxStatus::sending);
    f.outbox->dismiss(away);
    QVERIFY(kept(QStringLiteral("d.pdf")));
    // The second-to-last call is away's delivery and the last is twin's. The file stays held after
    // away is done, until twin's delivery is also done.
    f.sender->calls[f.sender->calls.size() - 2]->gate.setValue();
    QVERIFY(kept(QStringLiteral("d.pdf")));
    f.sender->calls.back()->gate.setValue();
    QCOMPARE(f.status(twin), OutboxStatus::sent);
    QVERIFY(!kept(QStringLiteral("d.pdf")));
}

QTEST_GUILESS_MAIN(TestOutbox)
#include "test_outbox.moc"
