/*
 * Base accessible description for Qt Quick items. accessibleAttachedOf finds an item's Accessible
 * attachment among its direct children. parent walks up to the nearest ancestor that has one, or
 * to the window. rect maps the item into screen coordinates, and itemState derives disabled,
 * focused, invisible and offscreen from the item and its window.
 */
#include "ui/controls/item_accessible.h"

#include <QQuickItem>
#include <QQuickWindow>

namespace velmo {

QObject *accessibleAttachedOf(const QObject *item)
{
    // Only direct children are searched, matched by class name. The result is null when the item
    // has no attachment.
    const QList<QObject *> children = item->findChildren<QObject *>(Qt::FindDirectChildrenOnly);
    for (QObject *child : children)
        if (child->inherits("QQuickAccessibleAttached"))
            return child;
    return nullptr;
}

ItemAccessible::ItemAccessible(QQuickItem *item) : QAccessibleObject(item)
{
}

QQuickItem *ItemAccessible::item() const
{
    return static_cast<QQuickItem *>(object());
}

void *ItemAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::ActionInterface)
        return static_cast<QAccessibleActionInterface *>(this);
    return QAccessibleObject::interface_cast(type);
}

QWindow *ItemAccessible::window() const
{
    return item()->window();
}

QAccessibleInterface *ItemAccessible::parent() const
{
    // The nearest item a screen reader sees, else the window.
    for (QQuickItem *p = item()->parentItem(); p; p = p->parentItem()) {
        // The walk stops at the window's content item and answers with the window's interface
        // instead, or null when there is no window.
        if (item()->window() && p == item()->window()->contentItem())
            break;
        if (accessibleAttachedOf(p))
            return QAccessible::queryAccessibleInterface(p);
    }
    return window() ? QAccessible::queryAccessibleInterface(window()) : nullptr;
}

QRect ItemAccessible::rect() const
{
    QQuickItem *i = item();
    // Without a window there is no screen position, so the rect is empty.
    if (!i->window())
        return {};
    const QRectF scene = i->mapRectToScene(QRectF(0, 0, i->width(), i->height()));
    const QPoint topLeft = i->window()->mapToGlobal(scene.topLeft().toPoint());
    return QRect(topLeft, scene.size().toSize());
}

QAccessible::State ItemAccessible::itemState() const
{
    QAccessible::State s;
    QQuickItem *i = item();
    s.disabled = !i->isEnabled();
    s.focused = i->hasActiveFocus();
    // An item reads as invisible when its window is missing or hidden, or when the item itself is
    // hidden or fully transparent.
    if (!i->window() || !i->window()->isVisible() || !i->isVisible() || qFuzzyIsNull(i->opacity()))
        s.invisible = true;
    QWindow *w = window();
    const QRect view = w ? QRect(w->mapToGlobal(QPoint(0, 0)), w->size()) : QRect();
    // Offscreen means the item's rect misses the window's area. With no window both rects are
    // empty, so such an item is offscreen too.
    if (!rect().intersects(view))
        s.offscreen = true;
    return s;
}

bool ItemAccessible::focusAction(const QString &name)
{
    // Returns true only when it handled the focus action, so doAction can stop there.
    if (name != setFocusAction())
        return false;
    item()->forceActiveFocus(Qt::OtherFocusReason);
    return true;
}

} // namespace velmo
