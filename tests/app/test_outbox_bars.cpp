// The outbox's snack bars and the window's close, over the real outbox (its 30 s on a fake clock)
// and the harness SMTP server delivering into Dovecot; the snack bars run on the same fake clock.

#include "app/app_root.h"
#include "app/outbox_listener.h"
#include "app_world.h"
#include "await.h"
#include "core/platform/app_paths.h"
#include "features/compose/data/mail_sender.h"
#include "features/compose/data/outbox_controller.h"
#include "features/mail/data/mail_sync.h"
#include "ui/controls/snack_bar_messenger.h"
#include "ui/navigation/app_router.h"
#include "ui/navigation/route_extra.h"

#include <QFile>

#include <QPlatformSurfaceEvent>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

using namespace velmo;
using velmo::test::await;

namespace {

const QString kRejected = QStringLiteral("nobody@velmo.test");

// The bars the messenger showed, in order ("" when the screen went empty).
struct BarLog {
    SnackBarMessenger &messenger;
    QStringList texts;
    explicit BarLog(SnackBarMessenger &m) : messenger(m)
    {
        QObject::connect(&m, &SnackBarMessenger::currentChanged, &m, [this] {
            const QString now = messenger.text();
            if (texts.isEmpty() || texts.last() != now)
                texts << now;
        });
    }
};

// The world, the outbox on its fake clock, and the listener under test.
struct Bars {
    test::AppWorld world;
    std::shared_ptr<OutboxController> outbox;
    std::shared_ptr<SnackBarMessenger> messenger;
    std::unique_ptr<OutboxListener> listener;

    Bars(const test::Dovecot &imap, const test::SmtpServer &smtp) : world(imap, {.smtp = &smtp})
    {
        outbox = std::make_shared<OutboxController>(world.container, world.clock);
        world.container.override<OutboxController>(outbox);
        messenger = world.container.get<SnackBarMessenger>();
        listener = std::make_unique<OutboxListener>(world.container, nullptr);
    }

    OutgoingMessage message(const QString &subject, const QString &to = QStringLiteral("bob@velmo.test")) const
    {
        OutgoingMessage m;
        m.account = world.account;
        m.to = {MailContact(to)};
        m.subject = subject;
        m.text = QStringLiteral("Текст письма");
        return m;
    }
    QString text() const { return messenger->text(); }
    std::optional<OutboxStatus> status(int id) const
    {
        auto e = outbox->entry(id);
        return e ? std::optional(e->status()) : std::nullopt;
    }
};

} // namespace

class TestOutboxBars : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void countdownThenSendingThenSent();
    void cancelReopensCompose();
    void sendNowReplacesTheCountdown();
    void failureOffersRetryUntilUsed();
    void aRefusalLeadsWithChange();
    void undoTakesTheWaitingMessageBack();
    void severalWaitingEachStayCancellable();
    void anEntryLeavingTakesOnlyItsOwnBar();
    void aReplacedFailureComesBack();
    void replacedCountdownsComeBackWithTheirSeconds();
    void aFailedEntryReopensInCompose();
    void sentIsAnnouncedWhenTheServerTookIt();
    void keptEntriesShowAtStart();
    void sentEntryLeavesAfterTheSignal();
    void closeDeliversWaitingMailFirst();
    void closeKeepsWhatCouldNotGo();
    void closeWithNothingWaitingIsAtOnce();
    void aRefusingPageHoldsTheClose();
    void theCloseGoesOnOnceTheAskingPageWent();

private:
    test::Dovecot _imap;
    test::SmtpServer _smtp;
    test::SessionBus _bus;
};

void TestOutboxBars::initTestCase()
{
    QVERIFY2(_bus.start(true, false), qPrintable(_bus.error()));
    QVERIFY2(_imap.start(), qPrintable(_imap.error()));
    QVERIFY2(_smtp.start({.deliverTo = &_imap, .rejectRecipients = {kRejected}}), qPrintable(_smtp.error()));
}

void TestOutboxBars::init()
{
    _smtp.clear();
}

void TestOutboxBars::countdownThenSendingThenSent()
{
    Bars b(_imap, _smtp);
    BarLog log(*b.messenger);
    const int id = b.outbox->send(b.message(QStringLiteral("Отчёт")));
    QCOMPARE(b.text(), QStringLiteral("Отправим через 30 с"));
    ScheduledSendCountdown *countdown = b.listener->countdown(id);
    QVERIFY(countdown);
    QStringList seconds;
    for (int s = 0; s < 29; ++s) {
        b.world.clock.advance(1000);
        seconds << countdown->text();
    }
    QCOMPARE(seconds.first(), QStringLiteral("Отправим через 29 с"));
    QCOMPARE(seconds.last(), QStringLiteral("Отправим через 1 с"));
    QCOMPARE(seconds.size(), 29);
    b.world.clock.advance(1000); // 30 s: the outbox hands the message over
    QTRY_COMPARE_WITH_TIMEOUT(b.text(), QStringLiteral("Письмо отправлено"), 20000);
    QVERIFY(_smtp.waitForMessages(1, 10000));
    QTRY_VERIFY(b.outbox->state().isEmpty()); // announced, then dismissed
    QCOMPARE(b.text(), QStringLiteral("Письмо отправлено")); // the bar keeps its 4 s
    b.world.clock.advance(SnackBarMessenger::kDefaultDurationMs);
    QCOMPARE(b.messenger->currentId(), 0);
    QCOMPARE(log.texts, (QStringList{"Отправим через 30 с", "Отправляем…", "Письмо отправлено", ""}));
}

void TestOutboxBars::cancelReopensCompose()
{
    Bars b(_imap, _smtp);
    auto router = b.world.container.get<AppRouter>();
    const OutgoingMessage message = b.message(QStringLiteral("Черновик"));
    const int id = b.outbox->send(message);
    b.world.clock.advance(5000);
    b.listener->countdown(id)->cancel();
    QCOMPARE(b.messenger->currentId(), 0);
    QVERIFY(b.outbox->state().isEmpty());
    QCOMPARE(router->location(), QStringLiteral("/compose"));
    const auto request = router->top()->properties().value("request").value<ComposeRequest>();
    QCOMPARE(request, ComposeRequest::restoring(message));
    b.world.clock.advance(60000);
    QTest::qWait(100);
    QCOMPARE(_smtp.messages().size(), 0);
}

void TestOutboxBars::sendNowReplacesTheCountdown()
{
    Bars b(_imap, _smtp);
    const int id = b.outbox->send(b.message(QStringLiteral("Срочно")));
    b.listener->countdown(id)->sendNow();
    QTRY_COMPARE(b.text(), QStringLiteral("Отправляем…"));
    QTRY_COMPARE_WITH_TIMEOUT(b.text(), QStringLiteral("Письмо отправлено"), 20000);
    QVERIFY(_smtp.waitForMessages(1, 10000));
    // The timer after it sends nothing more.
    b.world.clock.advance(40000);
    QTest::qWait(200);
    QCOMPARE(_smtp.messages().size(), 1);
}

void TestOutboxBars::failureOffersRetryUntilUsed()
{
    // A server that says "later": the bar leads with "Повторить" and stays until it is used.
    test::SmtpServer later;
    QVERIFY2(later.start({.deliverTo = &_imap, .dataReply = QStringLiteral("451 4.7.1 Greylisted, try again later")}),
             qPrintable(later.error()));
    Bars b(_imap, later);
    const int id = b.outbox->send(b.message(QStringLiteral("Позже")));
    QVERIFY(b.outbox->entry(id));
    await(b.outbox->sendNow(id));
    QCOMPARE(b.status(id), OutboxStatus::failed);
    const QString failed = b.text();
    QCOMPARE(failed,
             QStringLiteral("Не отправлено. Сервер отправки ответил ошибкой: 4.7.1 Greylisted, try again later"));
    QCOMPARE(failed, OutboxListener::failedText(*b.outbox->entry(id)));
    QCOMPARE(b.messenger->actionText(), QStringLiteral("Повторить"));
    QVERIFY(!b.listener->failedActions(id)->editFirst());
    b.world.clock.advance(60000); // no time limit: it stays until used or replaced
    QCOMPARE(b.text(), failed);

    b.messenger->triggerAction();
    QTRY_COMPARE(b.status(id), OutboxStatus::sending);
    QCOMPARE(b.text(), QStringLiteral("Отправляем…"));
    QTRY_COMPARE_WITH_TIMEOUT(b.status(id), OutboxStatus::failed, 20000);
    QCOMPARE(b.text(), failed);
}

void TestOutboxBars::aRefusalLeadsWithChange()
{
    // The server refused the address: another try cannot help, so "Изменить" leads, and the bar
    // says which address.
    Bars b(_imap, _smtp);
    auto router = b.world.container.get<AppRouter>();
    const OutgoingMessage message = b.message(QStringLiteral("Никому"), kRejected);
    const int id = b.outbox->send(message);
    await(b.outbox->sendNow(id));
    QCOMPARE(b.status(id), OutboxStatus::failed);
    QCOMPARE(b.text(),
             QStringLiteral("Не отправлено. Сервер отправки не принял адрес nobody@velmo.test: 5.1.1 No "
                            "such user here"));
    QCOMPARE(b.messenger->actionText(), QStringLiteral("Изменить"));
    QVERIFY(b.listener->failedActions(id)->editFirst());
    b.messenger->triggerAction();
    QVERIFY(b.outbox->state().isEmpty());
    QCOMPARE(router->location(), QStringLiteral("/compose"));
    QCOMPARE(router->top()->properties().value("request").value<ComposeRequest>(), ComposeRequest::restoring(message));
}

void TestOutboxBars::undoTakesTheWaitingMessageBack()
{
    // Ctrl+Z (the messenger's undo) on the countdown: the message shown, the newest, comes back
    // into compose; the older one keeps waiting and comes back to the bar.
    Bars b(_imap, _smtp);
    auto router = b.world.container.get<AppRouter>();
    const int first = b.outbox->send(b.message(QStringLiteral("Первое")));
    b.world.clock.advance(1000);
    const OutgoingMessage newest = b.message(QStringLiteral("Второе"), QStringLiteral("carol@velmo.test"));
    const int second = b.outbox->send(newest);
    QVERIFY(b.messenger->canUndo());
    b.messenger->undo();
    QVERIFY(!b.outbox->entry(second));
    QCOMPARE(b.status(first), OutboxStatus::scheduled);
    QCOMPARE(router->top()->properties().value("request").value<ComposeRequest>(), ComposeRequest::restoring(newest));
    QTRY_VERIFY(b.listener->countdown(first));
    // Bars that announce nothing to take back have no undo.
    b.messenger->showText(QStringLiteral("Скопировано"));
    QVERIFY(!b.messenger->canUndo());
    b.messenger->undo();
    QCOMPARE(b.status(first), OutboxStatus::scheduled);
    QVERIFY(b.outbox->cancel(first));
}

void TestOutboxBars::severalWaitingEachStayCancellable()
{
    // Three messages of the agent: the bar says whom each goes to, that the agent wrote it, how many
    // more wait, and reaches every one of them.
    Bars b(_imap, _smtp);
    QList<int> ids;
    for (const char *to : {"anna@velmo.test", "boris@velmo.test", "carol@velmo.test"}) {
        OutgoingMessage m = b.message(QStringLiteral("От агента"), QString::fromLatin1(to));
        if (ids.size() == 1)
            m.to = {MailContact(QStringLiteral("boris@velmo.test"), QStringLiteral("Борис Иванов")),
                    MailContact(QStringLiteral("x@velmo.test"))};
        ids << b.outbox->send(m, OutboxOrigin::agent);
    }
    const int user = b.outbox->send(b.message(QStringLiteral("Своё"), QStringLiteral("dan@velmo.test")));
    ScheduledSendCountdown *shown = b.listener->countdown(user);
    QVERIFY(shown);
    QCOMPARE(shown->detail(), QStringLiteral("Кому: dan@velmo.test"));
    QCOMPARE(shown->othersWaiting(), 3);
    QCOMPARE(shown->spoken(), QStringLiteral("Отправим через 30 с. Кому: dan@velmo.test. Ещё ждут отправки: 3"));

    // "Ещё 3" goes through them, newest first, and round again.
    QStringList details;
    for (int i = 0; i < 4; ++i) {
        const int current = [&] {
            for (int id : ids + QList<int>{user}) {
                if (b.listener->countdown(id))
                    return id;
            }
            return -1;
        }();
        QVERIFY(current >= 0);
        b.listener->countdown(current)->showNext();
        for (int id : ids + QList<int>{user}) {
            if (auto *c = b.listener->countdown(id))
                details << c->detail();
        }
    }
    QCOMPARE(details,
             (QStringList{"Кому: carol@velmo.test · написал агент", "Кому: Борис Иванов и ещё 1 · написал агент",
                          "Кому: anna@velmo.test · написал агент", "Кому: dan@velmo.test"}));

    // Each one cancelled on its own; the count follows.
    QVERIFY(b.listener->countdown(user));
    b.listener->countdown(user)->showNext(); // carol
    b.listener->countdown(ids[2])->cancel();
    QVERIFY(!b.outbox->entry(ids[2]));
    for (int id : {ids[0], ids[1], user}) {
        QTRY_VERIFY(std::any_of(ids.begin(), ids.end(), [&](int i) { return b.listener->countdown(i); })
                    || b.listener->countdown(user));
        QVERIFY(b.outbox->cancel(id));
    }
    QVERIFY(b.outbox->state().isEmpty());
    b.world.clock.advance(60000);
    QTest::qWait(100);
    QCOMPARE(_smtp.messages().size(), 0);
}

void TestOutboxBars::anEntryLeavingTakesOnlyItsOwnBar()
{
    Bars b(_imap, _smtp);
    const int first = b.outbox->send(b.message(QStringLiteral("Первое")));
    b.world.clock.advance(2000);
    const int second = b.outbox->send(b.message(QStringLiteral("Второе")));
    const int secondBar = b.messenger->currentId();
    QCOMPARE(b.text(), QStringLiteral("Отправим через 30 с"));
    // The first one is cancelled elsewhere (an agent, another page): the second's bar stays.
    QVERIFY(b.outbox->cancel(first));
    QCOMPARE(b.messenger->currentId(), secondBar);
    // Both kept their timers; the second one's ends its own bar.
    QVERIFY(b.outbox->entry(second));
    QVERIFY(b.outbox->cancel(second));
    QCOMPARE(b.messenger->currentId(), 0);
}

void TestOutboxBars::aReplacedFailureComesBack()
{
    Bars b(_imap, _smtp);
    const int id = b.outbox->send(b.message(QStringLiteral("Никому"), kRejected));
    await(b.outbox->sendNow(id));
    const QString failed = b.text();
    QVERIFY(failed.startsWith(QStringLiteral("Не отправлено. ")));

    // Another bar takes the screen; when it is gone the failure is back, action and all.
    b.messenger->showText(QStringLiteral("Письмо в архиве"));
    b.world.clock.advance(SnackBarMessenger::kDefaultDurationMs);
    QTRY_COMPARE(b.text(), failed);
    QCOMPARE(b.messenger->actionText(), QStringLiteral("Изменить")); // the address was refused

    // A whole send of another message in between: the failure comes back after its last bar.
    const int other = b.outbox->send(b.message(QStringLiteral("Другое")));
    b.listener->countdown(other)->sendNow();
    QTRY_COMPARE_WITH_TIMEOUT(b.text(), QStringLiteral("Письмо отправлено"), 20000);
    b.world.clock.advance(SnackBarMessenger::kDefaultDurationMs);
    QTRY_COMPARE(b.text(), failed);

    // Dismissed by the user, it goes, and comes back after the next bar: the message stays in reach
    // until it is sent or taken back into compose.
    b.messenger->dismiss();
    QTest::qWait(50);
    QCOMPARE(b.messenger->currentId(), 0);
    b.messenger->showText(QStringLiteral("Письмо в архиве"));
    b.world.clock.advance(SnackBarMessenger::kDefaultDurationMs);
    QTRY_COMPARE(b.text(), failed);
    QCOMPARE(b.status(id), OutboxStatus::failed);
}

void TestOutboxBars::replacedCountdownsComeBackWithTheirSeconds()
{
    Bars b(_imap, _smtp);
    auto router = b.world.container.get<AppRouter>();
    const OutgoingMessage firstMessage = b.message(QStringLiteral("Первое"));
    const int first = b.outbox->send(firstMessage);
    b.world.clock.advance(5000);
    const int second = b.outbox->send(b.message(QStringLiteral("Второе")));
    QVERIFY(!b.listener->countdown(first)); // replaced
    b.world.clock.advance(2000);
    // An undo bar over both.
    b.messenger->showText(QStringLiteral("Письмо удалено"));
    QVERIFY(!b.listener->countdown(second));
    b.world.clock.advance(SnackBarMessenger::kDefaultDurationMs); // t = 11 s
    // The newer one is back first, with what is left of its wait.
    QTRY_VERIFY(b.listener->countdown(second));
    QCOMPARE(b.text(), QStringLiteral("Отправим через 24 с"));
    b.listener->countdown(second)->cancel();
    QCOMPARE(router->location(), QStringLiteral("/compose"));
    // Then the first one: it can still be cancelled, 19 s before it goes.
    QTRY_VERIFY(b.listener->countdown(first));
    QCOMPARE(b.listener->countdown(first)->text(), QStringLiteral("Отправим через 19 с"));
    // Swiped away by the user: it comes back after the next bar, not at once.
    b.messenger->dismiss();
    QTest::qWait(50);
    QCOMPARE(b.messenger->currentId(), 0);
    b.messenger->showText(QStringLiteral("Скопировано"));
    b.world.clock.advance(SnackBarMessenger::kDefaultDurationMs); // t = 15 s
    QTRY_VERIFY(b.listener->countdown(first));
    QCOMPARE(b.text(), QStringLiteral("Отправим через 15 с"));
    b.listener->countdown(first)->cancel();
    QVERIFY(b.outbox->state().isEmpty());
    QCOMPARE(router->top()->properties().value("request").value<ComposeRequest>(),
             ComposeRequest::restoring(firstMessage));
    b.world.clock.advance(60000);
    QTest::qWait(100);
    QCOMPARE(_smtp.messages().size(), 0);
}

void TestOutboxBars::aFailedEntryReopensInCompose()
{
    Bars b(_imap, _smtp);
    auto router = b.world.container.get<AppRouter>();
    const OutgoingMessage message = b.message(QStringLiteral("Никому"), kRejected);
    const int id = b.outbox->send(message);
    await(b.outbox->sendNow(id));
    QCOMPARE(b.status(id), OutboxStatus::failed);
    FailedSendActions *actions = b.listener->failedActions(id);
    QVERIFY(actions);
    QCOMPARE(actions->text(), b.text());
    actions->edit();
    QCOMPARE(b.messenger->currentId(), 0);
    QVERIFY(b.outbox->state().isEmpty());
    QCOMPARE(router->location(), QStringLiteral("/compose"));
    QCOMPARE(router->top()->properties().value("request").value<ComposeRequest>(), ComposeRequest::restoring(message));
}

void TestOutboxBars::sentIsAnnouncedWhenTheServerTookIt()
{
    // The account has a Sent folder, so a copy is filed 2 s (on the fake clock) after delivery: the
    // bar says "sent" before that.
    Bars b(_imap, _smtp);
    b.world.addAccount();
    await(b.world.container.get<MailSync>()->syncAccount(b.world.account), 30000); // the Sent folder known
    OutgoingMessage m = b.message(QStringLiteral("Сразу"));
    const int id = b.outbox->send(m);
    Completion<> delivery = share(b.outbox->sendNow(id));
    QTRY_COMPARE_WITH_TIMEOUT(b.text(), QStringLiteral("Письмо отправлено"), 20000);
    QVERIFY(_smtp.waitForMessages(1, 10000));
    QTRY_VERIFY(b.outbox->state().isEmpty());
    QVERIFY(b.outbox->delivering()); // the Sent copy's wait is still on
    b.world.clock.advance(MailSender::kSentCopyDelayMs); // whichever clock the sender waits on
    QTRY_VERIFY_WITH_TIMEOUT(!b.outbox->delivering(), 20000);
    await(delivery);
}

void TestOutboxBars::keptEntriesShowAtStart()
{
    Bars b(_imap, _smtp);
    const QString file = b.world.root() + QStringLiteral("/kept-outbox.json");
    const OutgoingMessage message = b.message(QStringLiteral("Из прошлого раза"), kRejected);
    {
        OutboxController before(b.world.container, b.world.clock, file);
        before.send(message);
        QVERIFY(QFile::exists(file)); // kept while it waits: a crash loses nothing
    }
    // The next start: the message is back as a failed entry, its bar on screen, and it reopens.
    auto outbox = std::make_shared<OutboxController>(b.world.container, b.world.clock, file);
    QCOMPARE(outbox->state().size(), 1);
    const OutboxEntryPtr entry = outbox->state().first();
    QCOMPARE(entry->status(), OutboxStatus::failed);
    QCOMPARE(entry->message(), message);
    QCOMPARE(entry->errorText(), OutboxController::notSentBeforeCloseText());
    b.listener.reset();
    b.world.container.override<OutboxController>(outbox);
    OutboxListener listener(b.world.container, nullptr);
    QTRY_COMPARE(b.text(), QStringLiteral("Не отправлено. ") + OutboxController::notSentBeforeCloseText());
    listener.failedActions(entry->id())->edit();
    QVERIFY(outbox->state().isEmpty());
    QVERIFY(!QFile::exists(file)); // taken back: nothing left to keep
}

void TestOutboxBars::sentEntryLeavesAfterTheSignal()
{
    Bars b(_imap, _smtp);
    QList<QList<OutboxStatus>> seen;
    connect(b.outbox.get(), &OutboxController::changed, this,
            [&](const QList<OutboxEntryPtr> &, const QList<OutboxEntryPtr> &current) {
                QList<OutboxStatus> statuses;
                for (const OutboxEntryPtr &e : current)
                    statuses << e->status();
                seen << statuses;
            });
    const int id = b.outbox->send(b.message(QStringLiteral("Отчёт")));
    await(b.outbox->sendNow(id));
    QTRY_VERIFY(b.outbox->state().isEmpty());
    // Every observer saw "sent" before the entry left: the dismissal did not run inside the signal.
    QCOMPARE(
        seen,
        (QList<QList<OutboxStatus>>{{OutboxStatus::scheduled}, {OutboxStatus::sending}, {OutboxStatus::sent}, {}}));
}

void TestOutboxBars::closeDeliversWaitingMailFirst()
{
    test::AppWorld world(_imap, {.smtp = &_smtp});
    auto outbox = world.container.get<OutboxController>();
    QQuickWindow window;
    window.resize(400, 300);
    AppRoot root(window.contentItem());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    OutgoingMessage m;
    m.account = world.account;
    m.to = {MailContact(QStringLiteral("bob@velmo.test"))};
    m.subject = QStringLiteral("Успеть до выхода");
    outbox->send(m);

    // What the outbox held when the window's surface went.
    QList<OutboxStatus> atDestruction{OutboxStatus::scheduled};
    struct Watch : QObject {
        std::function<void()> onDestroy;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::PlatformSurface
                && static_cast<QPlatformSurfaceEvent *>(e)->surfaceEventType()
                    == QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed)
                onDestroy();
            return false;
        }
    } watch;
    watch.onDestroy = [&] {
        atDestruction.clear();
        for (const OutboxEntryPtr &e : outbox->state())
            atDestruction << e->status();
    };
    window.installEventFilter(&watch);

    QVERIFY(!window.close()); // held
    QVERIFY(root.quitting());
    // The window says why it stays, then goes out of sight while the mail goes.
    auto messenger = world.container.get<SnackBarMessenger>();
    QCOMPARE(messenger->text(), QStringLiteral("Отправляем письмо перед закрытием…"));
    QVERIFY(window.isVisible());
    world.clock.advance(AppRoot::kQuitNoticeMs);
    QTRY_VERIFY(!window.isVisible());
    QVERIFY(window.handle());
    QTRY_VERIFY_WITH_TIMEOUT(!window.handle(), 20000);
    QVERIFY(!atDestruction.contains(OutboxStatus::scheduled));
    QVERIFY(!atDestruction.contains(OutboxStatus::sending));
    QVERIFY(_smtp.waitForMessages(1, 5000));
    QCOMPARE(_smtp.messages().first().rcptTo, QStringList{"bob@velmo.test"});
}

void TestOutboxBars::closeKeepsWhatCouldNotGo()
{
    // A message the server refuses, its bar dismissed: the close tries it once more, and what still
    // did not go is in the outbox's file for the next start.
    test::AppWorld world(_imap, {.smtp = &_smtp});
    auto outbox = world.container.get<OutboxController>();
    OutgoingMessage m;
    m.account = world.account;
    m.to = {MailContact(kRejected)};
    m.subject = QStringLiteral("Не пропадёт");
    m.text = QStringLiteral("Текст, который нельзя терять");
    const int id = outbox->send(m);
    await(outbox->sendNow(id));
    QCOMPARE(outbox->entry(id)->status(), OutboxStatus::failed);
    int attempts = 0;
    const QMetaObject::Connection counting =
        connect(outbox.get(), &OutboxController::changed, this,
                [&](const QList<OutboxEntryPtr> &, const QList<OutboxEntryPtr> &current) {
                    for (const OutboxEntryPtr &e : current)
                        attempts += e->status() == OutboxStatus::sending;
                });

    QQuickWindow window;
    AppRoot root(window.contentItem());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(!window.close());
    world.clock.advance(AppRoot::kQuitNoticeMs);
    QTRY_VERIFY_WITH_TIMEOUT(!window.handle(), 20000);
    disconnect(counting);
    QCOMPARE(attempts, 1); // tried once more
    const QString file = AppPaths::supportDir() + QStringLiteral("/outbox.json");
    QFile kept(file);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    const auto entries = OutboxController::readKept(kept.readAll());
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().message, m);
    QVERIFY(entries.first().error && !entries.first().error->isEmpty()); // the server's reason
}

void TestOutboxBars::closeWithNothingWaitingIsAtOnce()
{
    test::AppWorld world(_imap, {.smtp = &_smtp});
    QQuickWindow window;
    AppRoot root(window.contentItem());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.close());
    QVERIFY(!window.handle());
    QVERIFY(!root.quitting());
}

void TestOutboxBars::aRefusingPageHoldsTheClose()
{
    test::AppWorld world(_imap, {.smtp = &_smtp});
    auto router = world.container.get<AppRouter>();
    router->push(QStringLiteral("/compose"));
    RouteEntry *compose = router->top();
    compose->setCanPop(false);
    compose->setCanQuit(false);
    QSignalSpy refused(compose, &RouteEntry::popRefused);
    QQuickWindow window;
    AppRoot root(window.contentItem());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(!window.close());
    QCOMPARE(refused.count(), 1);
    QVERIFY(window.isVisible());
    QVERIFY(!root.quitting());
    // The page let go (the user discarded the draft): the next close goes through.
    compose->setCanQuit(true);
    QVERIFY(window.close());
}

void TestOutboxBars::theCloseGoesOnOnceTheAskingPageWent()
{
    test::AppWorld world(_imap, {.smtp = &_smtp});
    auto router = world.container.get<AppRouter>();
    QQuickWindow window;
    AppRoot root(window.contentItem());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // A selection refuses the back action only: one close closes.
    router->branchStack(0)->top()->setCanPop(false);
    router->push(QStringLiteral("/compose"));
    router->top()->setCanQuit(false);
    QVERIFY(!window.close());
    // The user stays ("Продолжить"), then sends: the window stays.
    router->cancelQuit();
    router->pop();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QVERIFY(window.handle());

    // The user discards the draft: the page goes, and so does the window, with no second close.
    router->push(QStringLiteral("/compose"));
    router->top()->setCanQuit(false);
    QVERIFY(!window.close());
    QVERIFY(window.handle());
    router->pop();
    QTRY_VERIFY(!window.handle());
}

QTEST_MAIN(TestOutboxBars)
#include "test_outbox_bars.moc"
