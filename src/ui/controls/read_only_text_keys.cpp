/*
 * Lets a focused read-only text give up the keys it does not use. setTarget moves the event filter
 * from the old item to the new one. eventFilter sees only ShortcutOverride events and, for any key
 * that keeps() rejects, ignores the override so the window's shortcut for that key runs.
 */
#include "ui/controls/read_only_text_keys.h"

#include <QKeyEvent>
#include <QKeySequence>

namespace velmo {

ReadOnlyTextKeys::ReadOnlyTextKeys(QObject *parent) : QObject(parent)
{
}

void ReadOnlyTextKeys::setTarget(QQuickItem *target)
{
    // Setting the same target again changes nothing and emits no signal.
    if (_target == target)
        return;
    if (_target)
        _target->removeEventFilter(this);
    _target = target;
    if (_target)
        _target->installEventFilter(this);
    Q_EMIT targetChanged();
}

bool ReadOnlyTextKeys::keeps(const QKeyEvent &event)
{
    // Copy and select-all are matched by the platform's key sequences, not by fixed keys.
    if (event.matches(QKeySequence::Copy) || event.matches(QKeySequence::SelectAll))
        return true;
    switch (event.key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        return true;
    default:
        return false;
    }
}

bool ReadOnlyTextKeys::eventFilter(QObject *watched, QEvent *event)
{
    // Other events, and events for any object other than the current target, pass through
    // untouched.
    if (watched != _target || event->type() != QEvent::ShortcutOverride)
        return false;
    if (keeps(*static_cast<QKeyEvent *>(event)))
        return false;
    // Not the text's: the shortcut of that key runs.
    event->ignore();
    // The ignored override is consumed here, so the text does not claim the key.
    return true;
}

} // namespace velmo
