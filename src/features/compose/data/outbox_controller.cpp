/*
 * Implements the delayed-send outbox. `send` adds a scheduled entry and arms a 30 s timer; that
 * timer, `sendNow`, `retry` and the quit handler all end in `_deliver`, which hands the message to
 * MailSender and publishes `sending`, then `sent` or `failed` copies of the entry. Every list
 * change goes through `_setState`, which swaps the list, rewrites the kept file through `_keep`
 * and emits `changed`. A controller built with a kept file first reads it back through
 * `_restoreKept`. Attachment holds in `_files` last from scheduling until acceptance, cancel or
 * dismissal.
 */
#include "features/compose/data/outbox_controller.h"

#include "core/async/async.h"
#include "core/container/service_container.h"
#include "core/errors/velmo_error.h"
#include "core/json/json.h"
#include "core/logging/log.h"
#include "core/platform/app_paths.h"
#include "features/compose/data/mail_sender.h"
#include "quillbase/mime/mime_writer.h"
#include "quillbase/smtp/smtp_client.h"
#include "shared/domain/mail_errors.h"

#include <QDateTime>
#include <QFile>
#include <QPointer>
#include <QSaveFile>

Q_LOGGING_CATEGORY(lcOutbox, "velmo.outbox")

namespace velmo {

OutboxEntry::OutboxEntry(int id, OutgoingMessage message, Status status, qint64 sendAtMs, std::optional<QString> error,
                         Origin origin, bool permanent)
    : _id(id),
      _message(std::move(message)),
      _status(status),
      _sendAt(sendAtMs),
      _error(std::move(error)),
      _origin(origin),
      _permanent(permanent)
{
}

std::shared_ptr<OutboxEntry> OutboxEntry::copyWith(Status status, std::optional<QString> error, bool permanent) const
{
    return std::make_shared<OutboxEntry>(_id, _message, status, _sendAt, std::move(error), _origin, permanent);
}

OutboxController::OutboxController(ServiceContainer &container, Clock &clock, QString keptFile)
    : _container(container), _clock(clock), _keptFile(std::move(keptFile))
{
    if (!_keptFile.isEmpty())
        _restoreKept();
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

int OutboxController::send(OutgoingMessage message, OutboxOrigin origin)
{
    // Ids only grow and are never reused; entries restored at construction take the first ones.
    const int id = _nextId++;
    if (!message.attachments.isEmpty()) {
        QStringList paths;
        for (const OutgoingAttachment &a : message.attachments)
            paths.append(a.path);
        // If `keep` throws, `send` throws before any entry or timer exists, but this id is already
        // used up.
        _files[id] = _container.get<MailStorage>()->keep(paths);
    }
    // The old list is copied rather than changed in place, so `changed` can still hand listeners
    // the list as it was before.
    QList<OutboxEntryPtr> next = _state;
    next.append(std::make_shared<OutboxEntry>(id, std::move(message), OutboxStatus::scheduled,
                                              _clock.nowMs() + kDelayMs, std::nullopt, origin));
    _setState(std::move(next));
    // The timer handle is stored per id; `_dropTimer` erases it again, which is how a cancel, a
    // dismiss or an early send stops it.
    _timers[id] = _clock.singleShot(
        kDelayMs, [this, id] { startDetached(sendNow(id), lcOutbox(), QStringLiteral("отправка по таймеру")); });
    return id;
}

QCoro::Task<> OutboxController::sendNow(int id)
{
    // The timer goes first, so that a button and the timer never both deliver.
    _dropTimer(id);
    OutboxEntryPtr current = entry(id);
    // Only a scheduled entry goes. A second trigger, such as the timer firing after the button,
    // finds `sending` or `sent` and returns.
    if (!current || current->status() != OutboxStatus::scheduled)
        co_return;
    co_await _deliver(std::move(current));
}

std::optional<OutgoingMessage> OutboxController::cancel(int id)
{
    _dropTimer(id);
    OutboxEntryPtr current = entry(id);
    // A sending or sent entry cannot be cancelled, because its message may already be on the
    // server.
    if (!current || (current->status() != OutboxStatus::scheduled && current->status() != OutboxStatus::failed))
        return std::nullopt;
    OutgoingMessage message = current->message();
    // Dismissing also drops the attachment hold, although the returned message still lists those
    // paths.
    dismiss(id);
    return message;
}

QCoro::Task<> OutboxController::retry(int id)
{
    // The timer is not dropped here. If a scheduled entry is retried, the later timer call reaches
    // `sendNow`, finds the entry no longer scheduled and does nothing.
    OutboxEntryPtr current = entry(id);
    if (!current)
        co_return;
    co_await _deliver(std::move(current));
}

void OutboxController::dismiss(int id)
{
    _dropTimer(id);
    // A running `_deliver` keeps its own copy of the hold, so the files stay held while it reads
    // them.
    _files.erase(id);
    QList<OutboxEntryPtr> next;
    next.reserve(_state.size());
    for (const OutboxEntryPtr &e : _state) {
        if (e->id() != id)
            next.append(e);
    }
    // An unknown id changes nothing, so it neither rewrites the file nor emits `changed`.
    if (next.size() != _state.size())
        _setState(std::move(next));
}

QCoro::Task<> OutboxController::sendAllScheduled()
{
    std::vector<QCoro::Task<>> running;
    // The loop walks a copy, so list replacements made by the deliveries it starts cannot disturb
    // it.
    for (const OutboxEntryPtr &e : QList<OutboxEntryPtr>(_state)) {
        if (e->status() == OutboxStatus::scheduled)
            running.push_back(sendNow(e->id()));
    }
    co_await waitAll(std::move(running));
}

QCoro::Task<bool> OutboxController::deliverBeforeQuit(qint64 maxWaitMs)
{
    // Starting the deliveries adds them to the deliveries under way at once. A failed entry gets
    // one more try: the server or the network may be back.
    Completion<> scheduled = share(sendAllScheduled());
    std::vector<Completion<>> waiting{scheduled};
    for (const OutboxEntryPtr &e : QList<OutboxEntryPtr>(_state)) {
        if (e->status() == OutboxStatus::failed)
            waiting.push_back(share(_deliver(e)));
    }
    // This also takes in deliveries started earlier, for example a sent message whose Sent copy is
    // still waiting its 2 s.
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
        // On timeout the `TimeoutError` is caught below and the quit goes on. The deliveries keep
        // running, and the kept file still holds whatever has not gone.
        co_await withTimeout(_clock, maxWaitMs, std::move(waitForAll), noAbort, what);
        co_return true;
    } catch (const TimeoutError &) {
        qCWarning(lcOutbox) << "при выходе не все письма успели уйти";
        co_return false;
    }
}

QCoro::Task<> OutboxController::_deliver(OutboxEntryPtr entry)
{
    // The controller may be destroyed while the send is awaited. After that, nothing on `this` is
    // touched except the local `done`.
    QPointer<OutboxController> self(this);
    // Each delivery gets its own serial, so two deliveries of one entry (a retry while it is still
    // sending) keep separate slots in `_deliveries`.
    const quint64 serial = ++_deliverySerial;
    Completion<> done;
    _deliveries.emplace(serial, done);
    // The files stay held while this delivery reads them, even when the entry is dismissed meanwhile.
    const auto held = _files.find(entry->id());
    const std::shared_ptr<MailStorage::Hold> files = held == _files.end() ? nullptr : held->second;
    // If the entry was dismissed in the meantime, `_publish` ignores this and the send still goes
    // ahead.
    _publish(entry->copyWith(OutboxStatus::sending));

    std::exception_ptr failure;
    // "Sent" the moment the server took it; the Sent copy and the rest follow (the quit still waits
    // for them, through this delivery).
    auto announced = std::make_shared<bool>(false);
    MailSender::Accepted accepted = [self, entry, announced] {
        *announced = true;
        if (!self)
            return;
        // Once the server has accepted the message, its attachments have been read and the hold
        // can go.
        self->_files.erase(entry->id());
        self->_publish(entry->copyWith(OutboxStatus::sent));
    };
    try {
        std::shared_ptr<MailSender> sender = _container.get<MailSender>();
        QCoro::Task<> sending = sender->send(entry->message(), std::move(accepted));
        co_await std::move(sending);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        // A failure after acceptance comes from the bookkeeping. The entry stays `sent` and
        // nothing is published, so the message is not offered for sending again.
        if (failure && !*announced) {
            logFailure(lcOutbox(), QStringLiteral("письмо не отправлено"), failure);
            const EmailAccount &account = entry->message().account;
            _publish(entry->copyWith(OutboxStatus::failed, describeMailError(failure, account.provider, account.auth),
                                     isPermanentFailure(failure)));
        } else if (!*announced) {
            _files.erase(entry->id());
            _publish(entry->copyWith(OutboxStatus::sent));
        }
        _deliveries.erase(serial);
    }
    // `done` is always set and never given an exception, so quit waiters can neither hang nor
    // throw.
    done.setValue();
}

void OutboxController::_publish(OutboxEntryPtr updated)
{
    for (qsizetype i = 0; i < _state.size(); ++i) {
        // The updated entry takes the old one's position, so the list keeps the order in which
        // entries were added.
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
    // The file is brought up to date before listeners see the change.
    _keep();
    Q_EMIT changed(previous, _state);
}

bool OutboxController::isPermanentFailure(const std::exception_ptr &failure)
{
    if (!failure)
        return false;
    try {
        std::rethrow_exception(failure);
    } catch (const RecipientsRefusedError &e) {
        return e.permanent();
    } catch (const ServerResponseError &e) {
        // 5xx: the server will refuse the same message again; 4xx is worth another try.
        return e.protocol() == ServerProtocol::Smtp && e.status().startsWith('5');
    } catch (const MessageTooLargeError &) {
        return true;
    } catch (const SmtpUtf8AddressError &) {
        return true;
    } catch (const InvalidAddressError &) {
        return true;
    } catch (const AttachmentReadError &) {
        return true;
    } catch (...) {
    }
    return false;
}

QString OutboxController::notSentBeforeCloseText()
{
    return QStringLiteral("Velmo закрылся раньше, чем письмо ушло.");
}

QByteArray OutboxController::keptJson(const QList<OutboxEntryPtr> &entries)
{
    Json list = Json::array();
    for (const OutboxEntryPtr &e : entries) {
        // Sent entries are left out. When nothing else remains the result is empty, and `_keep`
        // removes the file.
        if (e->status() == OutboxStatus::sent)
            continue;
        Json j = Json::object();
        j["message"] = e->message().toJson();
        // Only a failure's reason is kept; a message that waited or was on its way is told apart.
        if (e->status() == OutboxStatus::failed && e->error()) {
            j["error"] = json::toStd(*e->error());
            if (e->permanent())
                j["permanent"] = true;
        }
        if (e->byAgent())
            j["agent"] = true;
        list.push_back(std::move(j));
    }
    if (list.empty())
        return {};
    return json::dump(Json{{"version", 1}, {"entries", std::move(list)}}, 1);
}

QList<OutboxController::KeptEntry> OutboxController::readKept(const QByteArray &bytes)
{
    const Json doc = json::parse(bytes);
    // Any shape error throws here; `_restoreKept` catches it and moves the file aside.
    json::requireObject(doc, "outbox");
    QList<KeptEntry> kept;
    for (const Json &e : json::requireArray(doc, "entries")) {
        json::requireObject(e, "entry");
        KeptEntry entry;
        entry.message = OutgoingMessage::fromJson(json::requireObjectField(e, "message"));
        entry.error = json::optionalString(e, "error");
        const Json *agent = json::field(e, "agent");
        // Only a boolean `true` marks an agent. A missing field, or a value of any other type,
        // means the user.
        entry.origin = agent && agent->is_boolean() && agent->get<bool>() ? OutboxOrigin::agent : OutboxOrigin::user;
        const Json *permanent = json::field(e, "permanent");
        entry.permanent = permanent && permanent->is_boolean() && permanent->get<bool>();
        kept.append(std::move(entry));
    }
    return kept;
}

void OutboxController::_restoreKept()
{
    QFile file(_keptFile);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcOutbox) << "неотправленные письма не прочитаны:" << file.errorString();
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    QList<KeptEntry> kept;
    try {
        kept = readKept(bytes);
    } catch (...) {
        // Never overwritten: the text in it is the user's.
        logFailure(lcOutbox(), QStringLiteral("неотправленные письма не прочитаны"), std::current_exception());
        // The timestamp suffix gives each unreadable file its own name. With the file out of the
        // way, later `_keep` calls cannot overwrite it.
        const QString aside =
            _keptFile + QStringLiteral(".broken-") + QString::number(QDateTime::currentMSecsSinceEpoch());
        QFile::rename(_keptFile, aside);
        return;
    }
    // Recording the bytes as read lets `_keep` skip the write if nothing differs.
    _keptBytes = bytes;
    QList<OutboxEntryPtr> entries;
    for (KeptEntry &k : kept) {
        const int id = _nextId++;
        if (!k.message.attachments.isEmpty()) {
            QStringList paths;
            for (const OutgoingAttachment &a : k.message.attachments)
                paths.append(a.path);
            try {
                // If the hold fails, the failure is only logged and the entry is still restored,
                // without a hold.
                _files[id] = _container.get<MailStorage>()->keep(paths);
            } catch (...) {
                logFailure(lcOutbox(), QStringLiteral("вложения неотправленного письма"), std::current_exception());
            }
        }
        // Restored entries come back failed and due now. `permanent` is set only when a stored
        // error exists, because the close text is not a server refusal.
        entries.append(std::make_shared<OutboxEntry>(id, std::move(k.message), OutboxStatus::failed, _clock.nowMs(),
                                                     std::optional<QString>(k.error.value_or(notSentBeforeCloseText())),
                                                     k.origin, k.permanent && k.error.has_value()));
    }
    // The list is set directly, so no `changed` signal fires during construction. `_keep` then
    // rewrites the file because its contents now differ: an entry stored without an error now
    // carries the close text.
    _state = std::move(entries);
    _keep();
}

void OutboxController::_keep()
{
    if (_keptFile.isEmpty())
        return;
    QByteArray bytes;
    try {
        bytes = keptJson(_state);
    } catch (...) {
        logFailure(lcOutbox(), QStringLiteral("неотправленные письма не сохранены"), std::current_exception());
        return;
    }
    // If the contents are unchanged, nothing is written.
    if (bytes == _keptBytes)
        return;
    if (bytes.isEmpty()) {
        // `_keptBytes` is cleared only once the file is really gone. If removal fails, the next
        // change tries again.
        if (QFile::remove(_keptFile) || !QFile::exists(_keptFile))
            _keptBytes.clear();
        return;
    }
    // `QSaveFile` writes to a temporary file and replaces the target only on `commit`, so an
    // interrupted write leaves the previous file intact.
    QSaveFile file(_keptFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        qCWarning(lcOutbox) << "неотправленные письма не сохранены:" << file.errorString();
        return;
    }
    // Owner-only permissions, because the file holds message text.
    QFile::setPermissions(_keptFile, QFile::ReadOwner | QFile::WriteOwner);
    _keptBytes = bytes;
}

void OutboxController::_dropTimer(int id)
{
    _timers.erase(id);
}

void provideOutbox(ServiceContainer &container)
{
    container.provide<OutboxController>([](ServiceContainer &c) {
        // The app's single instance keeps its unsent mail in `outbox.json` in the support
        // directory.
        return std::make_shared<OutboxController>(c, Clock::system(),
                                                  AppPaths::supportDir() + QStringLiteral("/outbox.json"));
    });
}

} // namespace velmo
