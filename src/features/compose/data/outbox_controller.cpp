#include "features/compose/data/outbox_controller.h"

#include "core/async/async.h"
#include "core/container/service_container.h"
#include "core/logging/log.h"
#include "features/compose/data/mail_sender.h"
#include "shared/domain/mail_errors.h"

#include <QPointer>

Q_LOGGING_CATEGORY(lcOutbox, "velmo.outbox")

namespace velmo {

OutboxEntry::OutboxEntry(int id, OutgoingMessage message, Status status, qint64 sendAtMs,
                         std::optional<QString> error)
    : _id(id), _message(std::move(message)), _status(status), _sendAt(sendAtMs), _error(std::move(error))
{
}

std::shared_ptr<OutboxEntry> OutboxEntry::copyWith(Status status, std::optional<QString> error) const
{
    return std::make_shared<OutboxEntry>(_id, _message, status, _sendAt, std::move(error));
}

OutboxController::OutboxController(ServiceContainer &container, Clock &clock) : _container(container), _clock(clock)
{
}

OutboxController::~OutboxController() = default;

OutboxEntryPtr OutboxController::entry(int id) const
{
    for (const OutboxEntryPtr &e : _state) {
        if (e->id() == id)
            return e;
    }
    return nullptr;
}

int OutboxController::send(OutgoingMessage message)
{
    const int id = _nextId++;
    if (!message.attachments.isEmpty()) {
        QStringList paths;
        for (const OutgoingAttachment &a : message.attachments)
            paths.append(a.path);
        _files[id] = _container.get<MailStorage>()->keep(paths);
    }
    QList<OutboxEntryPtr> next = _state;
    next.append(std::make_shared<OutboxEntry>(id, std::move(message), OutboxStatus::scheduled,
                                              _clock.nowMs() + kDelayMs, std::nullopt));
    _setState(std::move(next));
    _timers[id] = _clock.singleShot(kDelayMs, [this, id] {
        startDetached(sendNow(id), lcOutbox(), QStringLiteral("отправка по таймеру"));
    });
    return id;
}

QCoro::Task<> OutboxController::sendNow(int id)
{
    // The timer goes first, so that a button and the timer never both deliver.
    _dropTimer(id);
    OutboxEntryPtr current = entry(id);
    if (!current || current->status() != OutboxStatus::scheduled)
        co_return;
    co_await _deliver(std::move(current));
}

std::optional<OutgoingMessage> OutboxController::cancel(int id)
{
    _dropTimer(id);
    OutboxEntryPtr current = entry(id);
    if (!current || current->status() != OutboxStatus::scheduled)
        return std::nullopt;
    OutgoingMessage message = current->message();
    dismiss(id);
    return message;
}

QCoro::Task<> OutboxController::retry(int id)
{
    OutboxEntryPtr current = entry(id);
    if (!current)
        co_return;
    co_await _deliver(std::move(current));
}

void OutboxController::dismiss(int id)
{
    _dropTimer(id);
    _files.erase(id);
    QList<OutboxEntryPtr> next;
    next.reserve(_state.size());
    for (const OutboxEntryPtr &e : _state) {
        if (e->id() != id)
            next.append(e);
    }
    if (next.size() != _state.size())
        _setState(std::move(next));
}

QCoro::Task<> OutboxController::sendAllScheduled()
{
    std::vector<QCoro::Task<>> running;
    for (const OutboxEntryPtr &e : QList<OutboxEntryPtr>(_state)) {
        if (e->status() == OutboxStatus::scheduled)
            running.push_back(sendNow(e->id()));
    }
    co_await waitAll(std::move(running));
}

QCoro::Task<bool> OutboxController::deliverBeforeQuit(qint64 maxWaitMs)
{
    // Starting the scheduled deliveries adds them to the deliveries under way at once.
    Completion<> scheduled = share(sendAllScheduled());
    std::vector<Completion<>> waiting{scheduled};
    for (const auto &[serial, delivery] : _deliveries)
        waiting.push_back(delivery);
    auto all = [](std::vector<Completion<>> list) -> QCoro::Task<> {
        for (auto &c : list)
            co_await c; // deliveries never fail: their failures become the entry's status
    };
    const QString what = QStringLiteral("outbox deliveries at quit");
    const std::function<void()> noAbort; // the deliveries go on; only the wait ends
    QCoro::Task<> waitForAll = all(std::move(waiting));
    try {
        co_await withTimeout(_clock, maxWaitMs, std::move(waitForAll), noAbort, what);
        co_return true;
    } catch (const TimeoutError &) {
        qCWarning(lcOutbox) << "при выходе не все письма успели уйти";
        co_return false;
    }
}

QCoro::Task<> OutboxController::_deliver(OutboxEntryPtr entry)
{
    QPointer<OutboxController> self(this);
    const quint64 serial = ++_deliverySerial;
    Completion<> done;
    _deliveries.emplace(serial, done);
    // The files stay held while this delivery reads them, even when the entry is dismissed meanwhile.
    const auto held = _files.find(entry->id());
    const std::shared_ptr<MailStorage::Hold> files = held == _files.end() ? nullptr : held->second;
    _publish(entry->copyWith(OutboxStatus::sending));

    std::exception_ptr failure;
    try {
        std::shared_ptr<MailSender> sender = _container.get<MailSender>();
        co_await sender->send(entry->message());
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        if (failure) {
            logFailure(lcOutbox(), QStringLiteral("письмо не отправлено"), failure);
            const EmailAccount &account = entry->message().account;
            _publish(entry->copyWith(OutboxStatus::failed, describeMailError(failure, account.provider, account.auth)));
        } else {
            _files.erase(entry->id());
            _publish(entry->copyWith(OutboxStatus::sent));
        }
        _deliveries.erase(serial);
    }
    done.setValue();
}

void OutboxController::_publish(OutboxEntryPtr updated)
{
    for (qsizetype i = 0; i < _state.size(); ++i) {
        if (_state[i]->id() == updated->id()) {
            QList<OutboxEntryPtr> next = _state;
            next[i] = std::move(updated);
            _setState(std::move(next));
            return;
        }
    }
    // Dismissed meanwhile: the entry does not come back.
}

void OutboxController::_setState(QList<OutboxEntryPtr> state)
{
    QList<OutboxEntryPtr> previous = std::exchange(_state, std::move(state));
    Q_EMIT changed(previous, _state);
}

void OutboxController::_dropTimer(int id)
{
    _timers.erase(id);
}

void provideOutbox(ServiceContainer &container)
{
    container.provide<OutboxController>([](ServiceContainer &c) { return std::make_shared<OutboxController>(c); });
}

} // namespace velmo
