#pragma once

// The outbox's snack bars, above every page: each change of an entry's status shows its bar in the
// app's messenger, in place of the bar on screen.
//
//   scheduled  the countdown "Отправим через N с" with the recipient, whether the agent wrote it and
//              how many more wait ("Ещё N" shows the next), "Отменить" and "Отправить" (30 s);
//              Ctrl+Z cancels it
//   sending    "Отправляем…" (4 s)
//   sent       "Письмо отправлено" (4 s); the entry then leaves the outbox, a turn later (the
//              outbox's signal must not be re-entered)
//   failed     "Не отправлено. <reason>" with "Изменить" (back into compose, out of the outbox) and
//              "Повторить", led by the one that can help (a refusal needs a change, a lost
//              connection another try), until used, dismissed or replaced
//
// An entry that leaves the outbox takes only its own bar with it. A waiting or failed entry whose bar
// another one replaced comes back once the screen is free again (a countdown with the seconds it has
// left), for as long as the entry stays waiting or failed, so the message never drops out of reach;
// one the user dismissed comes back after the next bar. Entries the outbox already holds when the
// listener starts (kept from an earlier run) show at once.

#include "core/async/clock.h"
#include "features/compose/data/outbox_controller.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

class QQmlComponent;
class QQmlEngine;

namespace velmo {

class ServiceContainer;
class SnackBarMessenger;

// What the countdown bar shows and does; its seconds follow the clock once a second.
class ScheduledSendCountdown : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the outbox's snack bars")
    Q_PROPERTY(int seconds READ seconds NOTIFY secondsChanged)
    Q_PROPERTY(QString text READ text NOTIFY secondsChanged)
    // "Кому: Борис Иванов", "… · написал агент".
    Q_PROPERTY(QString detail READ detail CONSTANT)
    // Other messages waiting beside this one.
    Q_PROPERTY(int othersWaiting READ othersWaiting NOTIFY othersWaitingChanged)
    // Everything the bar says, for a screen reader.
    Q_PROPERTY(QString spoken READ spoken NOTIFY spokenChanged)

public:
    ScheduledSendCountdown(const OutboxEntry &entry, Clock &clock, std::function<void()> cancel,
                           std::function<void()> sendNow, std::function<void()> showNext, QObject *parent = nullptr);

    // Whole seconds until the due time, 0 to 30.
    int seconds() const { return _seconds; }
    // "Отправим через N с".
    QString text() const;
    static QString textFor(int seconds);
    const QString &detail() const { return _detail; }
    // "Кому: " and the first recipient's name (else address), " и ещё N" for the others; the
    // agent's messages say so.
    static QString detailFor(const OutboxEntry &entry);
    int othersWaiting() const { return _othersWaiting; }
    void setOthersWaiting(int count);
    QString spoken() const;

    Q_INVOKABLE void cancel();
    Q_INVOKABLE void sendNow();
    // The next waiting message in this bar.
    Q_INVOKABLE void showNext();

Q_SIGNALS:
    void secondsChanged();
    void othersWaitingChanged();
    void spokenChanged();

private:
    void _tick();
    int _compute() const;

    qint64 _sendAt;
    Clock &_clock;
    QString _detail;
    std::function<void()> _cancel;
    std::function<void()> _sendNow;
    std::function<void()> _showNext;
    std::unique_ptr<Timer> _timer;
    int _seconds = 0;
    int _othersWaiting = 0;
};

// What the failed bar shows and does.
class FailedSendActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the outbox's snack bars")
    Q_PROPERTY(QString text READ text CONSTANT)
    // The server refused the message itself: "Изменить" leads, a retry would be refused again.
    Q_PROPERTY(bool editFirst READ editFirst CONSTANT)

public:
    FailedSendActions(QString text, bool editFirst, std::function<void()> edit, std::function<void()> retry,
                      QObject *parent = nullptr)
        : QObject(parent),
          _text(std::move(text)),
          _editFirst(editFirst),
          _edit(std::move(edit)),
          _retry(std::move(retry))
    {
    }
    QString text() const { return _text; }
    bool editFirst() const { return _editFirst; }
    // Takes the message out of the outbox and opens it in compose.
    Q_INVOKABLE void edit()
    {
        if (_edit)
            _edit();
    }
    Q_INVOKABLE void retry()
    {
        if (_retry)
            _retry();
    }

private:
    QString _text;
    bool _editFirst = false;
    std::function<void()> _edit;
    std::function<void()> _retry;
};

class OutboxListener : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kCountdownMs = 30'000;

    // Follows the container's outbox; shows its bars through the container's messenger and opens
    // compose through its router. `engine` draws the countdown bar (none: text only).
    OutboxListener(ServiceContainer &container, QQmlEngine *engine, QObject *parent = nullptr);
    ~OutboxListener() override;

    static QString failedText(const OutboxEntry &entry);

    // The countdown on screen for an entry; null when its bar is not shown.
    ScheduledSendCountdown *countdown(int entryId) const;
    // The failed bar's actions on screen for an entry; null when its bar is not shown.
    FailedSendActions *failedActions(int entryId) const;

private:
    void _changed(const QList<OutboxEntryPtr> &previous, const QList<OutboxEntryPtr> &current);
    void _show(const OutboxEntryPtr &entry);
    void _barHidden(int barId);
    void _showDisplaced();
    void _cancel(int entryId);
    void _retry(int entryId);
    void _showNext(int entryId);
    QList<int> _waiting() const; // scheduled entries, newest first
    void _countWaiting();
    int _entryOfBar(int barId) const;
    QQmlComponent *_component(QQmlComponent *&slot, const char *url);

    ServiceContainer &_container;
    QPointer<QQmlEngine> _engine;
    std::shared_ptr<OutboxController> _outbox;
    std::shared_ptr<SnackBarMessenger> _messenger;
    QQmlComponent *_countdownBar = nullptr;
    QQmlComponent *_failedBar = nullptr;
    QHash<int, int> _barOf; // entry id -> its bar on screen
    QHash<int, QPointer<ScheduledSendCountdown>> _countdowns; // bar id -> countdown
    QHash<int, QPointer<FailedSendActions>> _failures; // bar id -> failed bar's actions
    QList<int> _displaced; // waiting or failed entries whose bar went, oldest first
    bool _reshowQueued = false;
};

} // namespace velmo
