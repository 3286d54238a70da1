/*
 * Turns a row's horizontal drag into a rubber-banded content offset, an armed flag and a release
 * decision. QML calls begin(), then move() for each step, then end(). end() either triggers the
 * action on that side at once or, for a collapsing action, parks it in _pending until flush() or
 * reset() runs it. While _fired is set, begin, move and end do nothing, until reset() clears it.
 */
#include "ui/elements/swipe_tracker.h"

#include <cmath>

namespace velmo {

SwipeTracker::SwipeTracker(QObject *parent) : QObject(parent)
{
}

double SwipeTracker::_resist(double raw)
{
    double d = std::abs(raw);
    // Example: raw 150 gives 80 + 70 × 0.35 = 104.5; raw 300 gives 157, which the next line caps
    // at 128.
    if (d > kFollow)
        d = kFollow + (d - kFollow) * kFactor;
    d = std::min(d, kLimit);
    // The sign of raw comes back on the magnitude, and 0 stays 0.
    return raw < 0 ? -d : (raw > 0 ? d : 0.0);
}

double SwipeTracker::_unresist(double shown)
{
    // Clamping first means any shown value past 128 maps to the raw distance of 128, 80 + 48 /
    // 0.35 ≈ 217.1.
    double d = std::min(std::abs(shown), kLimit);
    if (d > kFollow)
        d = kFollow + (d - kFollow) / kFactor;
    return shown < 0 ? -d : (shown > 0 ? d : 0.0);
}

void SwipeTracker::setStartAction(SwipeAction *action)
{
    if (_start == action)
        return;
    _start = action;
    Q_EMIT actionsChanged();
    Q_EMIT currentActionChanged();
}

void SwipeTracker::setEndAction(SwipeAction *action)
{
    if (_end == action)
        return;
    _end = action;
    Q_EMIT actionsChanged();
    Q_EMIT currentActionChanged();
}

SwipeAction *SwipeTracker::currentAction() const
{
    if (_shown > 0)
        return _start;
    if (_shown < 0)
        return _end;
    return nullptr;
}

void SwipeTracker::setShown(double shown)
{
    if (shown == _shown)
        return;
    // Taken before the write so currentActionChanged fires only when the offset crosses to another
    // side or to zero.
    SwipeAction *before = currentAction();
    _shown = shown;
    Q_EMIT shownChanged();
    if (currentAction() != before)
        Q_EMIT currentActionChanged();
}

void SwipeTracker::setRaw(double raw)
{
    if (raw == _raw)
        return;
    _raw = raw;
    Q_EMIT rawChanged();
}

void SwipeTracker::setArmed(bool armed)
{
    if (armed == _armed)
        return;
    _armed = armed;
    Q_EMIT armedChanged();
}

void SwipeTracker::begin()
{
    if (_fired)
        return;
    _dragging = true;
    // Continue from where the content is: past 80 px the shown offset is rubber-banded, so the raw
    // distance that shows it is larger than the offset itself.
    setRaw(_unresist(_shown));
}

void SwipeTracker::move(double dx)
{
    if (_fired || !_dragging)
        return;
    double raw = _raw + dx;
    // Dragging toward a side with no action pins raw at 0, so turning back moves the content at
    // once.
    if ((raw > 0 && !_start) || (raw < 0 && !_end))
        raw = 0;
    setRaw(raw);
    setShown(_resist(raw));
    // kArmAt equals kFollow, so the row arms exactly where the rubber band starts, at raw 80.
    setArmed(std::abs(_shown) >= kArmAt);
}

SwipeTracker::Release SwipeTracker::end()
{
    if (_fired || !_dragging)
        return Rest;
    _dragging = false;
    SwipeAction *action = currentAction();
    // Firing needs both the armed state and an action on the side the content is moved to.
    const bool fire = _armed && action;
    if (fire && action->collapses()) {
        // Armed stays set and the content stays where it is while the row shrinks.
        _pending = action;
        _fired = true;
        Q_EMIT firedChanged();
        return Collapse;
    }
    // Disarmed before the trigger so its handlers already see armed false.
    setArmed(false);
    if (fire)
        Q_EMIT action->trigger();
    // At offset 0 there is nothing to slide back, so only an unfired release at rest returns Rest.
    if (_shown == 0)
        return fire ? FireAndSlideBack : Rest;
    return fire ? FireAndSlideBack : SlideBack;
}

void SwipeTracker::flush()
{
    // A local copy lets _pending be cleared before the trigger, so a handler that calls flush
    // again finds nothing; the QPointer is null if the action was deleted meanwhile.
    QPointer<SwipeAction> action = _pending;
    if (!action)
        return;
    _pending.clear();
    Q_EMIT firedChanged();
    Q_EMIT action->trigger();
}

void SwipeTracker::reset()
{
    // Flushed first so a parked trigger is not lost when the row is reused.
    flush();
    _dragging = false;
    setRaw(0);
    setShown(0);
    setArmed(false);
    if (_fired) {
        _fired = false;
        Q_EMIT firedChanged();
    }
}

} // namespace velmo
