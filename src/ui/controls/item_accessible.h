#pragma once

// The shared part of our own accessible descriptions of QML items (switches, text buttons, the
// password editor): Qt Quick 6.4 reports every item enabled and reads a password field's text, so
// those controls describe themselves. An item is a leaf under the nearest item a screen reader
// sees (else the window), placed where it shows, and takes the focus when asked.

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleObject>

class QQuickItem;

namespace velmo {

// The item's attached `Accessible` object (made by the QML that set its name or role), or null.
QObject *accessibleAttachedOf(const QObject *item);

class ItemAccessible : public QAccessibleObject, public QAccessibleActionInterface {
public:
    explicit ItemAccessible(QQuickItem *item);

    QQuickItem *item() const;

    void *interface_cast(QAccessible::InterfaceType type) override;
    QWindow *window() const override;
    QAccessibleInterface *parent() const override;
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QRect rect() const override;
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

protected:
    // What every item's state has: enabled, focused, hidden or outside the window.
    QAccessible::State itemState() const;
    // The set-focus action; true when `name` was it.
    bool focusAction(const QString &name);
};

} // namespace velmo
