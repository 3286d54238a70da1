/*
 * Setters for SwipeAction's QML properties. Each one stores the value and emits its change signal
 * only when the new value differs, so writing an equal value triggers no binding updates.
 */
#include "ui/elements/swipe_action.h"

namespace velmo {

void SwipeAction::setIcon(const QString &icon)
{
    if (icon == _icon)
        return;
    _icon = icon;
    Q_EMIT iconChanged();
}

void SwipeAction::setLabel(const QString &label)
{
    if (label == _label)
        return;
    _label = label;
    Q_EMIT labelChanged();
}

void SwipeAction::setColor(const QColor &color)
{
    if (color == _color)
        return;
    _color = color;
    Q_EMIT colorChanged();
}

void SwipeAction::setTone(const QString &tone)
{
    if (tone == _tone)
        return;
    _tone = tone;
    Q_EMIT toneChanged();
}

void SwipeAction::setCollapses(bool collapses)
{
    if (collapses == _collapses)
        return;
    _collapses = collapses;
    Q_EMIT collapsesChanged();
}

} // namespace velmo
