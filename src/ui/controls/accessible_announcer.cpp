#include "ui/controls/accessible_announcer.h"

#include <QAccessible>
#include <QQuickWindow>

namespace velmo {

AccessibleAnnouncer::AccessibleAnnouncer(QObject *parent) : QObject(parent)
{
}

void AccessibleAnnouncer::setTarget(QQuickItem *target)
{
    if (_target == target)
        return;
    _target = target;
    Q_EMIT targetChanged();
}

void AccessibleAnnouncer::setText(const QString &text)
{
    if (_text == text)
        return;
    _text = text;
    Q_EMIT textChanged();
    if (!_text.isEmpty())
        announce();
}

bool AccessibleAnnouncer::_showing() const
{
    return _target && _target->isVisible() && _target->window() && _target->window()->isVisible();
}

void AccessibleAnnouncer::announce()
{
    if (_queued)
        return;
    _queued = true;
    _showedAtRequest = _showing();
    // After the turn: a bar's text and content settle in several steps.
    QMetaObject::invokeMethod(this, &AccessibleAnnouncer::_tell, Qt::QueuedConnection);
}

void AccessibleAnnouncer::_tell()
{
    _queued = false;
    if (!_showedAtRequest || !_showing() || _text.isEmpty())
        return;
    ++_told;
    // Orca speaks a notification's name (and its text) on "showing": the same event an appearing
    // item sends.
    QAccessibleEvent event(_target.data(), QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&event);
}

} // namespace velmo
