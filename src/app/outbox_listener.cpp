/*
 * Shows the outbox's entries on the snack-bar messenger, one bar for each status an entry reaches:
 * a live countdown for a scheduled send, short notes for sending and sent, and a bar with edit or
 * retry for a failure. _barOf maps entry ids to bar ids, and _countdowns and _failures map bar ids
 * to the helper objects the bars' QML content binds to. A scheduled or failed entry whose bar was
 * pushed off screen or dismissed goes to _displaced. It comes back through a queued _showDisplaced
 * once the messenger shows nothing. Sent entries are dismissed from the outbox on a later turn of
 * the event loop.
 */
#include "app/outbox_listener.h"

#include "app/app_root.h"
#include "core/async/async.h"
#include "core/async/held_work.h"
#include "core/container/service_container.h"
#include "core/logging/log.h"
#include "ui/app_clock.h"
#include "ui/controls/snack_bar_messenger.h"
#include "ui/navigation/app_router.h"
#include "ui/navigation/route_extra.h"

#include <QQmlComponent>
#include <QQmlEngine>

#include <algorithm>

namespace velmo {

ScheduledSendCountdown::ScheduledSendCountdown(const OutboxEntry &entry, Clock &clock, std::function<void()> cancel,
                                               std::function<void()> sendNow, std::function<void()> showNext,
                                               QObject *parent)
    : QObject(parent),
      _sendAt(entry.sendAt()),
      _clock(clock),
      _detail(detailFor(entry)),
      _cancel(std::move(cancel)),
      _sendNow(std::move(sendNow)),
      _showNext(std::move(showNext))
{
    // Computed at once so the bar's first text already shows the real remaining seconds.
    _seconds = _compute();
    _timer = _clock.singleShot(1000, [this] { _tick(); });
}

// Takes the first of to, cc and bcc in that order, by name when it has one, else by address. For
// example, to a@x and cc b@x give "Кому: a@x и ещё 1". An agent-written message adds "написал
// агент", alone when there are no recipients.
QString ScheduledSendCountdown::detailFor(const OutboxEntry &entry)
{
    const OutgoingMessage &m = entry.message();
    QList<MailContact> recipients = m.to;
    recipients += m.cc;
    recipients += m.bcc;
    QString out;
    if (!recipients.isEmpty()) {
        const MailContact &first = recipients.first();
        out = QStringLiteral("Кому: ") + (first.name() ? *first.name() : first.email());
        if (recipients.size() > 1)
            out += QStringLiteral(" и ещё ") + QString::number(recipients.size() - 1);
    }
    if (entry.byAgent())
        out += (out.isEmpty() ? QString() : QStringLiteral(" · ")) + QStringLiteral("написал агент");
    return out;
}

void ScheduledSendCountdown::setOthersWaiting(int count)
{
    // The spoken text includes the count, so both signals fire, and only on a real change.
    if (count == _othersWaiting)
        return;
    _othersWaiting = count;
    Q_EMIT othersWaitingChanged();
    Q_EMIT spokenChanged();
}

// For example, 5 s left, a detail and 2 others give "Отправим через 5 с. Кому: a@x. Ещё ждут
// отправки: 2".
QString ScheduledSendCountdown::spoken() const
{
    QString out = text();
    if (!_detail.isEmpty())
        out += QStringLiteral(". ") + _detail;
    if (_othersWaiting > 0)
        out += QStringLiteral(". Ещё ждут отправки: ") + QString::number(_othersWaiting);
    return out;
}

void ScheduledSendCountdown::showNext()
{
    if (_showNext)
        _showNext();
}

int ScheduledSendCountdown::_compute() const
{
    // Integer division truncates: 4 500 ms ahead gives 4. A past send time gives a negative value,
    // which the clamp turns into 0; the upper bound is the listener's countdown length in seconds.
    const qint64 left = (_sendAt - _clock.nowMs()) / 1000;
    return int(std::clamp<qint64>(left, 0, OutboxListener::kCountdownMs / 1000));
}

void ScheduledSendCountdown::_tick()
{
    // Re-armed before anything else, so the ticking goes on each second even when the shown number
    // has not changed.
    _timer = _clock.singleShot(1000, [this] { _tick(); });
    const int now = _compute();
    // Signals fire only when the truncated seconds change.
    if (now == _seconds)
        return;
    _seconds = now;
    Q_EMIT secondsChanged();
    Q_EMIT spokenChanged();
}

QString ScheduledSendCountdown::textFor(int seconds)
{
    return QStringLiteral("Отправим через ") + QString::number(seconds) + QStringLiteral(" с");
}

QString ScheduledSendCountdown::text() const
{
    return textFor(_seconds);
}

void ScheduledSendCountdown::cancel()
{
    // An empty callback makes this a no-op; sendNow and showNext follow the same rule.
    if (_cancel)
        _cancel();
}

void ScheduledSendCountdown::sendNow()
{
    if (_sendNow)
        _sendNow();
}

OutboxListener::OutboxListener(ServiceContainer &container, QQmlEngine *engine, QObject *parent)
    : QObject(parent), _container(container), _engine(engine)
{
    _outbox = _container.get<OutboxController>();
    _messenger = _container.get<SnackBarMessenger>();
    connect(_outbox.get(), &OutboxController::changed, this, &OutboxListener::_changed);
    connect(_messenger.get(), &SnackBarMessenger::hidden, this, &OutboxListener::_barHidden);
    // Kept from an earlier run: on screen from the start, once the window that draws the bars is
    // made (a bar's content made before it would get none of its properties).
    if (!_outbox->state().isEmpty()) {
        // The queued call can run after the listener is gone, so it checks this pointer first.
        const QPointer<OutboxListener> self(this);
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (!self)
                    return;
                for (const OutboxEntryPtr &e : self->_outbox->state()) {
                    // Only scheduled and failed entries can get a bar back; sending and sent ones
                    // are transient.
                    const bool reachable =
                        e->status() == OutboxStatus::failed || e->status() == OutboxStatus::scheduled;
                    // Skips entries that already have a bar or are already queued, so no id is
                    // listed twice.
                    if (reachable && !self->_barOf.contains(e->id()) && !self->_displaced.contains(e->id()))
                        self->_displaced.append(e->id());
                }
                self->_showDisplaced();
            },
            Qt::QueuedConnection);
    }
}

OutboxListener::~OutboxListener()
{
    // Bars are owned by this listener: they hide with it (see Bar::owner), their countdowns go too.
    disconnect(_messenger.get(), nullptr, this, nullptr);
    // The maps hold guarded pointers; an entry whose object is already gone deletes null, which
    // does nothing.
    for (const auto &countdown : std::as_const(_countdowns))
        delete countdown.data();
    for (const auto &failure : std::as_const(_failures))
        delete failure.data();
    delete _countdownBar;
    delete _failedBar;
}

QString OutboxListener::failedText(const OutboxEntry &entry)
{
    // The trim drops the trailing space when the error text is empty, leaving "Не отправлено.".
    return (QStringLiteral("Не отправлено. ") + entry.errorText()).trimmed();
}

ScheduledSendCountdown *OutboxListener::countdown(int entryId) const
{
    // Goes from entry to bar to helper; null when the entry has no bar or the helper is gone.
    const auto bar = _barOf.constFind(entryId);
    if (bar == _barOf.constEnd())
        return nullptr;
    return _countdowns.value(*bar).data();
}

FailedSendActions *OutboxListener::failedActions(int entryId) const
{
    const auto bar = _barOf.constFind(entryId);
    if (bar == _barOf.constEnd())
        return nullptr;
    return _failures.value(*bar).data();
}

int OutboxListener::_entryOfBar(int barId) const
{
    // A linear scan over the entries; -1 when no entry owns the bar.
    for (auto it = _barOf.cbegin(); it != _barOf.cend(); ++it)
        if (it.value() == barId)
            return it.key();
    return -1;
}

void OutboxListener::_changed(const QList<OutboxEntryPtr> &previous, const QList<OutboxEntryPtr> &current)
{
    QHash<int, OutboxEntryPtr> before;
    for (const OutboxEntryPtr &e : previous)
        before.insert(e->id(), e);
    QSet<int> now;
    for (const OutboxEntryPtr &e : current)
        now.insert(e->id());

    // An entry that left takes its own bar along (a waiting or failed one); the "sent" bar stays its 4 s.
    for (const OutboxEntryPtr &e : previous) {
        if (now.contains(e->id()))
            continue;
        const auto bar = _barOf.constFind(e->id());
        if (bar != _barOf.constEnd()) {
            const int barId = *bar;
            _barOf.remove(e->id());
            if (e->status() == OutboxStatus::scheduled || e->status() == OutboxStatus::failed)
                _messenger->hide(barId);
        }
        // A departed entry can never come back on screen.
        _displaced.removeAll(e->id());
    }

    for (const OutboxEntryPtr &e : current) {
        const OutboxEntryPtr old = before.value(e->id());
        // Only new entries and status changes get a fresh bar; other changes leave the current one
        // alone.
        if (old && old->status() == e->status())
            continue;
        _displaced.removeAll(e->id());
        _show(e);
        if (e->status() == OutboxStatus::sent) {
            // Not from inside the outbox's own signal.
            const int id = e->id();
            const QPointer<OutboxListener> self(this);
            QMetaObject::invokeMethod(
                this,
                [self, id] {
                    // Dismissing removes the entry, which re-enters _changed. By the rule above,
                    // that keeps the sent bar on screen.
                    if (self)
                        self->_outbox->dismiss(id);
                },
                Qt::QueuedConnection);
        }
    }
    // Every live countdown's count of others is refreshed after the list changed.
    _countWaiting();
    // A message taken out (cancelled, reopened) left the screen empty: the next waiting or failed
    // one comes back.
    if (_messenger->currentId() == 0 && !_displaced.isEmpty() && !_reshowQueued) {
        _reshowQueued = true;
        QMetaObject::invokeMethod(this, &OutboxListener::_showDisplaced, Qt::QueuedConnection);
    }
}

void OutboxListener::_show(const OutboxEntryPtr &entry)
{
    const int id = entry->id();
    SnackBarMessenger::Bar bar;
    // Marks the bar as this listener's, so it goes when the listener goes.
    bar.owner = this;
    bar.hasOwner = true;
    ScheduledSendCountdown *countdown = nullptr;
    FailedSendActions *failure = nullptr;
    switch (entry->status()) {
    case OutboxStatus::scheduled: {
        const QPointer<OutboxListener> self(this);
        const auto cancel = [self, id] {
            if (self)
                self->_cancel(id);
        };
        countdown = new ScheduledSendCountdown(
            *entry, appClock(_container), cancel,
            [self, id] {
                if (self)
                    startHolding(self->_container, self->_outbox, self->_outbox->sendNow(id), lcOutbox(),
                                 QStringLiteral("отправка сейчас"));
            },
            [self, id] {
                if (self)
                    self->_showNext(id);
            },
            this);
        // The listener, not the QML engine, decides when the helper goes: in _barHidden or the
        // destructor.
        QQmlEngine::setObjectOwnership(countdown, QQmlEngine::CppOwnership);
        // The entry counts itself among the waiting, hence the minus one; three scheduled messages
        // give 2.
        countdown->setOthersWaiting(int(_waiting().size()) - 1);
        bar.text = countdown->text();
        // Ctrl+Z right after sending takes the message back.
        bar.undo = cancel;
        bar.content = _component(_countdownBar, "qrc:/Velmo/app/ScheduledSendBar.qml");
        bar.contentProperties = {{QStringLiteral("countdown"), QVariant::fromValue<QObject *>(countdown)}};
        // A second past the wait (what is left of it, for a bar that comes back): at its end the
        // status change replaces the bar, rather than the bar timing out and the screen going empty
        // for a moment first.
        const qint64 left = std::clamp<qint64>(entry->sendAt() - appClock(_container).nowMs(), 0, kCountdownMs);
        // For example, a send 7 300 ms ahead gives 8 300 ms. A send already due still gets 1 000
        // ms.
        bar.durationMs = left + 1000;
        break;
    }
    case OutboxStatus::sending:
        bar.text = QStringLiteral("Отправляем…");
        break;
    case OutboxStatus::sent:
        bar.text = QStringLiteral("Письмо отправлено");
        break;
    case OutboxStatus::failed: {
        bar.text = failedText(*entry);
        // A permanent failure offers editing, which cancels and reopens the message in compose;
        // any other failure offers a retry.
        const bool editFirst = entry->permanent();
        bar.actionText = editFirst ? QStringLiteral("Изменить") : QStringLiteral("Повторить");
        // The bar may outlive this listener (it hides with it, but its action can be queued).
        const QPointer<OutboxListener> self(this);
        bar.action = [self, id, editFirst] {
            if (!self)
                return;
            if (editFirst)
                self->_cancel(id);
            else
                self->_retry(id);
        };
        failure = new FailedSendActions(
            bar.text, editFirst,
            [self, id] {
                if (self)
                    self->_cancel(id);
            },
            [self, id] {
                if (self)
                    self->_retry(id);
            },
            this);
        QQmlEngine::setObjectOwnership(failure, QQmlEngine::CppOwnership);
        bar.content = _component(_failedBar, "qrc:/Velmo/app/FailedSendBar.qml");
        bar.contentProperties = {{QStringLiteral("failure"), QVariant::fromValue<QObject *>(failure)}};
        // Unlike the countdown bar, it is given no duration.
        bar.durationMs = std::nullopt;
        break;
    }
    }
    const int barId = _messenger->show(std::move(bar));
    // A 0 id means the messenger took no bar, so nothing refers to the helpers and they are
    // deleted here.
    if (barId == 0) {
        delete countdown;
        delete failure;
        return;
    }
    _barOf.insert(id, barId);
    if (countdown)
        _countdowns.insert(barId, countdown);
    if (failure)
        _failures.insert(barId, failure);
}

void OutboxListener::_barHidden(int barId)
{
    // deleteLater, since the bar's QML content may still refer to the helper while the hide signal
    // is delivered.
    if (auto countdown = _countdowns.take(barId))
        countdown->deleteLater();
    if (auto failure = _failures.take(barId))
        failure->deleteLater();
    bool dismissed = false;
    const int entryId = _entryOfBar(barId);
    if (entryId >= 0) {
        _barOf.remove(entryId);
        const OutboxEntryPtr entry = _outbox->entry(entryId);
        // Its bar went while the message still waits or failed: replaced by another bar (then it
        // comes back when the screen is free), or dismissed by the user (then after the next bar;
        // the action's own change of status takes it off the list again).
        if (entry && (entry->status() == OutboxStatus::failed || entry->status() == OutboxStatus::scheduled)) {
            dismissed = _messenger->currentId() == 0;
            _displaced.removeAll(entryId);
            // Moved to the end, because _showDisplaced takes from the end: the most recently
            // hidden bar returns first.
            _displaced.append(entryId);
        }
    }
    // A dismissed bar is not brought back at once; it waits for the next bar to end.
    if (!dismissed && _messenger->currentId() == 0 && !_displaced.isEmpty() && !_reshowQueued) {
        _reshowQueued = true;
        QMetaObject::invokeMethod(this, &OutboxListener::_showDisplaced, Qt::QueuedConnection);
    }
}

void OutboxListener::_showDisplaced()
{
    _reshowQueued = false;
    if (_messenger->currentId() != 0)
        return; // something else took the screen meanwhile; its end brings the bar back
    // Entries that left, or are no longer scheduled or failed, are dropped on the way. At most one
    // bar is shown per call.
    while (!_displaced.isEmpty()) {
        const int id = _displaced.takeLast();
        const OutboxEntryPtr entry = _outbox->entry(id);
        if (entry && (entry->status() == OutboxStatus::failed || entry->status() == OutboxStatus::scheduled)) {
            _show(entry);
            return;
        }
    }
}

QList<int> OutboxListener::_waiting() const
{
    QList<int> ids;
    const QList<OutboxEntryPtr> &state = _outbox->state();
    // Walks the outbox's list backwards, so the ids come in reverse of its own order.
    for (auto it = state.crbegin(); it != state.crend(); ++it) {
        if ((*it)->status() == OutboxStatus::scheduled)
            ids << (*it)->id();
    }
    return ids;
}

void OutboxListener::_countWaiting()
{
    const qsizetype waiting = _waiting().size();
    for (auto it = _countdowns.cbegin(); it != _countdowns.cend(); ++it) {
        if (it.value())
            it.value()->setOthersWaiting(int(std::max<qsizetype>(0, waiting - 1)));
    }
}

void OutboxListener::_showNext(int entryId)
{
    const QList<int> waiting = _waiting();
    if (waiting.size() < 2)
        return;
    // Newest to oldest, then round again.
    const qsizetype at = waiting.indexOf(entryId);
    // With waiting [7, 5, 3], entry 3 sits at index 2 and (2 + 1) % 3 gives 7. An id not in the
    // list has index -1, so the first one is shown.
    const OutboxEntryPtr next = _outbox->entry(waiting.at((at + 1) % waiting.size()));
    if (!next)
        return;
    _displaced.removeAll(next->id());
    _show(next);
}

void OutboxListener::_retry(int entryId)
{
    startHolding(_container, _outbox, _outbox->retry(entryId), lcOutbox(), QStringLiteral("повторная отправка"));
}

void OutboxListener::_cancel(int entryId)
{
    // The bar is hidden before cancelling, so the countdown stops even when the cancel finds
    // nothing left to take back.
    if (const auto bar = _barOf.constFind(entryId); bar != _barOf.constEnd())
        _messenger->hide(*bar);
    const std::optional<OutgoingMessage> message = _outbox->cancel(entryId);
    if (!message)
        return; // it had already left the waiting state
    // Called from bar actions, so a router failure is logged rather than thrown.
    try {
        _container.get<AppRouter>()->push(QStringLiteral("/compose"),
                                          QVariant::fromValue(ComposeRequest::restoring(*message)));
    } catch (...) {
        logFailure(lcOutbox(), QStringLiteral("compose for a cancelled message"), std::current_exception());
    }
}

QQmlComponent *OutboxListener::_component(QQmlComponent *&slot, const char *url)
{
    // Made once per slot and kept; without an engine the slot stays null and the bar gets no
    // content.
    if (!slot && _engine)
        slot = new QQmlComponent(_engine.data(), QUrl(QString::fromLatin1(url)), QQmlComponent::PreferSynchronous);
    // A broken component stays in its slot, so its errors are logged on every call and the bar
    // gets no content.
    if (slot && slot->isError()) {
        for (const auto &e : slot->errors())
            qCCritical(lcOutbox).noquote() << e.toString();
        return nullptr;
    }
    return slot;
}

} // namespace velmo
