/*
 * Turns key presses on the target item into signals that QML handlers answer by setting accepted.
 * setTarget moves the event filter from the old item to the new one. eventFilter maps seven keys
 * to signals, clears accepted, emits synchronously and consumes the event only when a handler set
 * accepted during the emission.
 */
#include "features/compose/presentation/recipient_key_filter.h"

#include <QKeyEvent>

namespace velmo {

void RecipientKeyFilter::setTarget(QQuickItem *target)
{
    if (_target == target)
        return;
    if (_target)
        _target->removeEventFilter(this);
    _target = target;
    if (_target)
        _target->installEventFilter(this);
    Q_EMIT targetChanged();
}

bool RecipientKeyFilter::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != _target || event->type() != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    // Any modifier other than Shift or keypad, such as Ctrl+Up, lets the key through untouched.
    // Shift must pass because Shift+Tab arrives as Backtab with Shift held.
    if (key->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier))
        return false;
    void (RecipientKeyFilter::*signal)() = nullptr;
    switch (key->key()) {
    case Qt::Key_Up:
        signal = &RecipientKeyFilter::upPressed;
        break;
    case Qt::Key_Down:
        signal = &RecipientKeyFilter::downPressed;
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        signal = &RecipientKeyFilter::enterPressed;
        break;
    case Qt::Key_Backspace:
        signal = &RecipientKeyFilter::backspacePressed;
        break;
    case Qt::Key_Escape:
        signal = &RecipientKeyFilter::escapePressed;
        break;
    case Qt::Key_Tab:
        signal = &RecipientKeyFilter::tabPressed;
        break;
    case Qt::Key_Backtab:
        signal = &RecipientKeyFilter::backtabPressed;
        break;
    default:
        return false;
    }
    // accepted is reset before each emission so an earlier key's answer is not reused; with no
    // handler setting it, the key goes on to the editor.
    _accepted = false;
    Q_EMIT(this->*signal)();
    if (_accepted)
        event->accept();
    return _accepted;
}

} // namespace velmo
