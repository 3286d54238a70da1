/*
 * Keeps at most one snack bar as _current, with an id from _nextId, a timer from the injected
 * Clock and a connection to its owner's destroyed signal. show() clears the previous state first.
 * Every path that removes a bar goes through clear() and then emits hidden(id) and currentChanged.
 * triggerAction and undo take the callback out, hide the bar, and run the callback only if the
 * owner still exists. bottomInset is the larger of a base value and per-owner clearances, and it
 * signals only when that maximum moves.
 */
#include "ui/controls/snack_bar_messenger.h"

#include "core/async/held_work.h"
#include "core/container/service_container.h"
#include "core/errors/velmo_error.h"
#include "core/logging/log.h"
#include "shared/domain/mail_errors.h"
#include "ui/app_clock.h"

#include <QQmlEngine>

#include <algorithm>

namespace velmo {

SnackBarMessenger::SnackBarMessenger(Clock &clock, QObject *parent) : QObject(parent), _clock(clock)
{
}

SnackBarMessenger::~SnackBarMessenger()
{
    // Drops the watch on the current bar's owner together with the messenger.
    disconnect(_ownerWatch);
}

int SnackBarMessenger::show(Bar bar)
{
    // The id is saved before clear() sets it to 0, so the replaced bar can still be reported
    // hidden.
    const int previous = _currentId;
    clear();
    // An owner that is already destroyed leaves a null QPointer. In that case no bar is shown and
    // 0 is returned instead of an id.
    if (bar.hasOwner && !bar.owner) {
        // The owner is already gone: nothing to show for it.
        if (previous)
            Q_EMIT hidden(previous);
        Q_EMIT currentChanged();
        return 0;
    }
    // Ids start at 1 and only grow, so 0 never names a bar, and a stale id from a timer or owner
    // lambda fails isShown.
    const int id = _nextId++;
    _currentId = id;
    if (bar.durationMs) {
        // A negative duration is clamped to 0, so the bar hides at the next firing.
        _timer = _clock.singleShot(std::max<qint64>(0, *bar.durationMs), [this, id] { hide(id); });
    }
    if (bar.hasOwner) {
        _ownerWatch = connect(bar.owner.data(), &QObject::destroyed, this, [this, id] { hide(id); });
    }
    // The bar is moved in last, because the owner connection above still reads bar.owner.
    _current = std::move(bar);
    // hidden is emitted after the new bar is current, so listeners already see the new currentId.
    if (previous)
        Q_EMIT hidden(previous);
    Q_EMIT currentChanged();
    return id;
}

int SnackBarMessenger::showText(const QString &text, qint64 durationMs)
{
    Bar bar;
    bar.text = text;
    bar.durationMs = durationMs;
    return show(std::move(bar));
}

// Emits nothing itself; each caller decides which signals follow.
void SnackBarMessenger::clear()
{
    _timer.reset();
    disconnect(_ownerWatch);
    _ownerWatch = {};
    _current.reset();
    _currentId = 0;
}

void SnackBarMessenger::hideCurrent()
{
    if (!_currentId)
        return;
    const int id = _currentId;
    clear();
    Q_EMIT hidden(id);
    Q_EMIT currentChanged();
}

void SnackBarMessenger::hide(int id)
{
    if (isShown(id))
        hideCurrent();
}

void SnackBarMessenger::triggerAction()
{
    if (!_current)
        return;
    // The callback and owner are copied out before hideCurrent resets _current. The callback runs
    // after the hide, so it can show a new bar without that bar being cleared.
    auto action = std::move(_current->action);
    const bool owned = _current->hasOwner;
    QPointer<QObject> owner = _current->owner;
    hideCurrent();
    if (action && (!owned || owner))
        action();
}

bool SnackBarMessenger::canUndo() const
{
    // Undo is available with an explicit undo, or with an action whose text is exactly the literal
    // shown here.
    return _current && (_current->undo || (_current->action && _current->actionText == u"Отменить"));
}

void SnackBarMessenger::undo()
{
    if (!canUndo())
        return;
    // An explicit undo takes priority over the action.
    auto undo = _current->undo ? std::move(_current->undo) : std::move(_current->action);
    const bool owned = _current->hasOwner;
    QPointer<QObject> owner = _current->owner;
    hideCurrent();
    if (!owned || owner)
        undo();
}

double SnackBarMessenger::bottomInset() const
{
    // With a base of 56 and clearances of 40 and 72, the inset is 72.
    double inset = _bottomInset;
    for (const double clearance : _clearances)
        inset = std::max(inset, clearance);
    return inset;
}

void SnackBarMessenger::setBottomInset(double inset)
{
    // Adding 1 keeps qFuzzyCompare usable near 0, where comparing directly against 0 would fail.
    if (qFuzzyCompare(inset + 1, _bottomInset + 1))
        return;
    const double before = bottomInset();
    _bottomInset = inset;
    // The signal depends on the effective maximum: raising the base from 10 to 20 while a
    // clearance is 72 leaves 72, so nothing is emitted.
    if (!qFuzzyCompare(before + 1, bottomInset() + 1))
        Q_EMIT bottomInsetChanged();
}

void SnackBarMessenger::keepClear(QObject *owner, double height)
{
    if (!owner)
        return;
    const double before = bottomInset();
    if (height > 0) {
        // The destroyed connection is made once per owner; later calls only update its height.
        if (!_clearances.contains(owner)) {
            connect(owner, &QObject::destroyed, this, [this, owner] {
                const double was = bottomInset();
                _clearances.remove(owner);
                if (!qFuzzyCompare(was + 1, bottomInset() + 1))
                    Q_EMIT bottomInsetChanged();
            });
        }
        _clearances.insert(owner, height);
    } else if (_clearances.remove(owner)) {
        // A height of 0 or less removes the owner and drops all of its destroyed connections to
        // this messenger.
        disconnect(owner, &QObject::destroyed, this, nullptr);
    }
    if (!qFuzzyCompare(before + 1, bottomInset() + 1))
        Q_EMIT bottomInsetChanged();
}

void provideSnackBarMessenger(ServiceContainer &container)
{
    container.provide<SnackBarMessenger>([](ServiceContainer &c) {
        auto messenger = std::make_shared<SnackBarMessenger>(appClock(c));
        // QML reads it through view models; it belongs to the container, never to the JS heap.
        QQmlEngine::setObjectOwnership(messenger.get(), QQmlEngine::CppOwnership);
        return messenger;
    });
}

namespace {
// Awaits the work. Cancellation ends quietly; any other exception is logged, and when a messenger
// exists its text is shown in a bar.
QCoro::Task<> reported(QCoro::Task<> work, std::shared_ptr<SnackBarMessenger> messenger,
                       const QLoggingCategory *category, QString what)
{
    try {
        co_await std::move(work);
    } catch (const CancelledError &) {
        // The screen that asked went away meanwhile: nothing to tell.
        co_return;
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        logFailure(*category, what, failure);
        if (messenger)
            messenger->showText(describeMailError(failure));
    }
}
} // namespace

void startHeldReported(QCoro::Task<> work, const QLoggingCategory &category, QString what)
{
    ServiceContainer &c = ServiceContainer::instance();
    // Looked up once at start; the shared pointer keeps the messenger alive for as long as the
    // wrapped work runs.
    std::shared_ptr<SnackBarMessenger> messenger = c.find<SnackBarMessenger>();
    QCoro::Task<> watched = reported(std::move(work), std::move(messenger), &category, what);
    startHolding(c, nullptr, std::move(watched), category, std::move(what));
}

} // namespace velmo
