#include "ui/controls/button_accessible.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleObject>
#include <QQuickItem>
#include <QQuickWindow>

namespace velmo {

namespace {

QObject *attachedOf(const QObject *item)
{
    const QList<QObject *> children = item->findChildren<QObject *>(Qt::FindDirectChildrenOnly);
    for (QObject *child : children)
        if (child->inherits("QQuickAccessibleAttached"))
            return child;
    return nullptr;
}

class ButtonAccessible : public QAccessibleObject, public QAccessibleActionInterface {
public:
    explicit ButtonAccessible(QQuickItem *item) : QAccessibleObject(item) {}

    QQuickItem *item() const { return static_cast<QQuickItem *>(object()); }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface *>(this);
        return QAccessibleObject::interface_cast(type);
    }

    QWindow *window() const override { return item()->window(); }

    QAccessibleInterface *parent() const override
    {
        for (QQuickItem *p = item()->parentItem(); p; p = p->parentItem()) {
            if (item()->window() && p == item()->window()->contentItem())
                break;
            if (attachedOf(p))
                return QAccessible::queryAccessibleInterface(p);
        }
        return window() ? QAccessible::queryAccessibleInterface(window()) : nullptr;
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override
    {
        const QObject *attached = attachedOf(item());
        if (t == QAccessible::Name) {
            const QString name = attached ? attached->property("name").toString() : QString();
            return name.isEmpty() ? item()->property("text").toString() : name;
        }
        if (t == QAccessible::Description)
            return attached ? attached->property("description").toString() : QString();
        return {};
    }
    QAccessible::Role role() const override { return QAccessible::Button; }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        QQuickItem *i = item();
        s.disabled = !i->isEnabled() || i->property("busy").toBool();
        s.busy = i->property("busy").toBool();
        s.focusable = true;
        s.focused = i->hasActiveFocus();
        s.pressed = i->property("down").toBool();
        if (!i->window() || !i->window()->isVisible() || !i->isVisible() || qFuzzyIsNull(i->opacity()))
            s.invisible = true;
        if (!rect().intersects(viewRect()))
            s.offscreen = true;
        return s;
    }

    QRect rect() const override
    {
        QQuickItem *i = item();
        if (!i->window())
            return {};
        const QRectF scene = i->mapRectToScene(QRectF(0, 0, i->width(), i->height()));
        const QPoint topLeft = i->window()->mapToGlobal(scene.topLeft().toPoint());
        return QRect(topLeft, scene.size().toSize());
    }

    QStringList actionNames() const override { return {pressAction(), setFocusAction()}; }
    void doAction(const QString &name) override
    {
        if (name == setFocusAction()) {
            item()->forceActiveFocus(Qt::OtherFocusReason);
            return;
        }
        // What a click does (a greyed or busy button does nothing).
        if (name == pressAction())
            QMetaObject::invokeMethod(item(), "_activate");
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    QRect viewRect() const
    {
        QWindow *w = window();
        return w ? QRect(w->mapToGlobal(QPoint(0, 0)), w->size()) : QRect();
    }
};

bool isTextButton(const QString &className)
{
    return className.startsWith(QLatin1String("FilledButton_QML")) || className.startsWith(QLatin1String("TonalButton_QML"))
        || className.startsWith(QLatin1String("TextButton_QML"));
}

QAccessibleInterface *buttonFactory(const QString &className, QObject *object)
{
    if (!object || !isTextButton(className))
        return nullptr;
    auto *item = qobject_cast<QQuickItem *>(object);
    if (!item || !attachedOf(item) || attachedOf(item)->property("ignored").toBool())
        return nullptr;
    return new ButtonAccessible(item);
}

} // namespace

void installButtonAccessibility()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(buttonFactory);
}

} // namespace velmo
