#pragma once

// The delayed-send outbox: every message waits 30 s before it is handed to MailSender, so that it
// can be cancelled and edited again. The app's pause and quit handlers deliver what is still
// scheduled (the quit also tries failed entries once more). What has not gone yet is also kept in a
// file (`keptFile`, rewritten on each change): an app that closed or crashed before the mail went
// finds it there at its next start and puts it back as failed entries, so no text is ever lost. The attachment files of an entry (a forward's attachments live
// in offline storage) are held against the storage's trim and clear until the entry is sent,
// cancelled or dismissed; a failed entry keeps them for its retry.
//
// Entries are immutable QObjects owned by C++ (shared pointers); every change publishes a new list
// in which the changed entry is a new object with the same id.

#include "core/async/clock.h"
#include "core/async/completion.h"
#include "features/compose/domain/outgoing_message.h"
#include "features/mail/data/mail_storage.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QLoggingCategory>
#include <QObject>

#include <map>
#include <memory>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcOutbox)

namespace velmo {

class ServiceContainer;

class OutboxEntry : public QObject {
    Q_OBJECT
    Q_PROPERTY(int id READ id CONSTANT)
    Q_PROPERTY(Status status READ status CONSTANT)
    Q_PROPERTY(QDateTime sendAt READ sendAtTime CONSTANT)
    Q_PROPERTY(QString error READ errorText CONSTANT)
    Q_PROPERTY(bool byAgent READ byAgent CONSTANT)
public:
    enum class Status { scheduled, sending, sent, failed };
    Q_ENUM(Status)
    // Who handed the message over: the bars tell an agent's message apart.
    enum class Origin { user, agent };
    Q_ENUM(Origin)

    OutboxEntry(int id, OutgoingMessage message, Status status, qint64 sendAtMs, std::optional<QString> error,
                Origin origin = Origin::user, bool permanent = false);

    int id() const { return _id; }
    const OutgoingMessage &message() const { return _message; }
    Status status() const { return _status; }
    // Milliseconds since the epoch at which delivery is due.
    qint64 sendAt() const { return _sendAt; }
    QDateTime sendAtTime() const { return QDateTime::fromMSecsSinceEpoch(_sendAt); }
    const std::optional<QString> &error() const { return _error; }
    QString errorText() const { return _error.value_or(QString()); }
    Origin origin() const { return _origin; }
    bool byAgent() const { return _origin == Origin::agent; }
    // A failure that sending again cannot mend (the server refused the message, an address, its
    // size): the message has to be changed first.
    bool permanent() const { return _permanent; }

    // Same id, message, due time and origin; the error is none unless given, so a new attempt
    // clears it.
    std::shared_ptr<OutboxEntry> copyWith(Status status, std::optional<QString> error = std::nullopt,
                                          bool permanent = false) const;

private:
    const int _id;
    const OutgoingMessage _message;
    const Status _status;
    const qint64 _sendAt;
    const std::optional<QString> _error;
    const Origin _origin;
    const bool _permanent;
};

using OutboxStatus = OutboxEntry::Status;
using OutboxOrigin = OutboxEntry::Origin;
using OutboxEntryPtr = std::shared_ptr<OutboxEntry>;

class OutboxController : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kDelayMs = 30'000;
    // Longest wait for deliveries when the app quits.
    static constexpr qint64 kQuitWaitMs = 15'000;

    // `keptFile` empty: nothing is kept across runs. Otherwise the entries it holds come back as
    // failed ones at once.
    explicit OutboxController(ServiceContainer &container, Clock &clock = Clock::system(), QString keptFile = {});
    ~OutboxController() override; // cancels every pending delivery timer

    // The entries in the order they were added.
    const QList<OutboxEntryPtr> &state() const { return _state; }
    OutboxEntryPtr entry(int id) const;

    // Schedules the message for delivery in 30 s; returns the new entry's id.
    int send(OutgoingMessage message, OutboxOrigin origin = OutboxOrigin::user);
    // Delivers a scheduled entry at once; anything else (sending, sent, failed, gone) is left alone.
    QCoro::Task<> sendNow(int id);
    // Takes a scheduled or failed entry out and returns its message (to edit it again); none when it
    // is sending, sent or gone.
    std::optional<OutgoingMessage> cancel(int id);
    // Delivers the entry again, whatever its status.
    QCoro::Task<> retry(int id);
    void dismiss(int id);
    // Delivers every scheduled entry now (app paused).
    QCoro::Task<> sendAllScheduled();
    // For the app's quit: delivers every scheduled entry, tries every failed one once more, and
    // waits for all deliveries under way, at most `maxWaitMs`. True when everything finished in time
    // (sent or failed: the file keeps what did not go).
    QCoro::Task<bool> deliverBeforeQuit(qint64 maxWaitMs = kQuitWaitMs);
    // Deliveries not finished yet, a sent message's Sent copy included.
    bool delivering() const { return !_deliveries.empty(); }

Q_SIGNALS:
    // The list was replaced; `previous` is the list before.
    void changed(const QList<velmo::OutboxEntryPtr> &previous, const QList<velmo::OutboxEntryPtr> &current);

public:
    // The reason a kept entry shows when it could not go before the app closed.
    static QString notSentBeforeCloseText();
    // Whether sending the same message again cannot succeed (see OutboxEntry::permanent).
    static bool isPermanentFailure(const std::exception_ptr &failure);
    struct KeptEntry {
        OutgoingMessage message;
        std::optional<QString> error;
        OutboxOrigin origin = OutboxOrigin::user;
        bool permanent = false;
    };
    // The file's contents for `entries` (those not sent) and back; the reader throws FormatError.
    static QByteArray keptJson(const QList<OutboxEntryPtr> &entries);
    static QList<KeptEntry> readKept(const QByteArray &bytes);

private:
    QCoro::Task<> _deliver(OutboxEntryPtr entry);
    void _restoreKept();
    void _keep();
    void _publish(OutboxEntryPtr updated);
    void _setState(QList<OutboxEntryPtr> state);
    void _dropTimer(int id);

    ServiceContainer &_container;
    Clock &_clock;
    QList<OutboxEntryPtr> _state;
    int _nextId = 0;
    std::map<int, std::unique_ptr<Timer>> _timers;
    // Per entry: its attachment files, held in offline storage.
    std::map<int, std::shared_ptr<MailStorage::Hold>> _files;
    // Deliveries under way; the quit handler waits for them.
    std::map<quint64, Completion<>> _deliveries;
    quint64 _deliverySerial = 0;
    QString _keptFile;
    QByteArray _keptBytes; // what the file holds now
};

// Registers the app's one OutboxController.
void provideOutbox(ServiceContainer &container);

} // namespace velmo
