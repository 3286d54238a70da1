/*
 * Makes Tab and Shift+Tab in text editors move the focus instead of typing. install walks the item
 * tree under a scope, collects every item named "plainEditor" and installs this object as their
 * event filter. eventFilter then consumes those keys and moves the focus along the focus chain.
 * install sees only the items that exist when it runs, so it must be called after the page is
 * built.
 */
#include "field_tab_keys.h"

#include <QKeyEvent>
#include <QQuickItem>

namespace velmo {

namespace {

void collectEditors(QQuickItem *item, QList<QQuickItem *> &out)
{
    // The match does not stop the walk: the editor's own children are searched too.
    if (item->objectName() == QLatin1String("plainEditor"))
        out << item;
    for (QQuickItem *child : item->childItems())
        collectEditors(child, out);
}

} // namespace

void FieldTabKeys::install(QQuickItem *scope)
{
    if (!scope)
        return;
    QList<QQuickItem *> editors;
    collectEditors(scope, editors);
    for (QQuickItem *editor : editors) {
        // Installing twice would move the focus twice per key.
        editor->removeEventFilter(this);
        editor->installEventFilter(this);
    }
}

bool FieldTabKeys::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    // Plain Tab counts only with no modifier or the keypad one alone, so Ctrl+Tab or Alt+Tab pass
    // through to other handlers.
    const bool tab = key->key() == Qt::Key_Tab && !(key->modifiers() & ~Qt::KeypadModifier);
    // Backtab arrives either as its own key (with any modifiers) or as Tab with exactly Shift
    // held.
    const bool backtab = key->key() == Qt::Key_Backtab
        || (key->key() == Qt::Key_Tab && key->modifiers() == Qt::ShiftModifier);
    if (!tab && !backtab)
        return false;
    auto *editor = qobject_cast<QQuickItem *>(watched);
    QQuickItem *next = editor ? editor->nextItemInFocusChain(tab) : nullptr;
    if (next && next != editor)
        next->forceActiveFocus(tab ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    // The key is consumed even when no other item takes the focus, so the editor never receives a
    // tab character.
    return true;
}

} // namespace velmo
