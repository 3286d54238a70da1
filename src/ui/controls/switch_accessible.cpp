#include "ui/controls/switch_accessible.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>

namespace velmo {

namespace {

// The item's attached `Accessible` object (made by the QML that set its name and role).
QObject *attachedOf(const QObject *item)
{
    const QList<QObject *> children = item->findChildren<QObject *>(Qt::FindDirectChildrenOnly);
    for (QObject *child : children)
        if (child->inherits("QQuickAccessibleAttached"))
            return child;
    return nullptr;
}

class SwitchAccessible : public QAccessibleObject, public QAccessibleActionInterface {
public:
    explicit SwitchAccessible(QQuickItem *item) : QAccessibleObject(item) {}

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
        // The nearest item a screen reader sees, else the window.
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
        // The row reads its title and its line under it; a lone switch its text.
        const QObject *attached = attachedOf(item());
        if (t == QAccessible::Name) {
            const QString name = attached ? attached->property("name").toString() : QString();
            if (!name.isEmpty())
                return name;
            const QString title = item()->property("title").toString();
            return title.isEmpty() ? item()->property("text").toString() : title;
        }
        if (t == QAccessible::Description) {
            const QString description = attached ? attached->property("description").toString() : QString();
            return description.isEmpty() ? item()->property("subtitle").toString() : description;
        }
        return {};
    }
    QAccessible::Role role() const override { return QAccessible::CheckBox; }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        QQuickItem *i = item();
        s.checkable = true;
        s.checked = i->property("checked").toBool();
        s.disabled = !i->isEnabled();
        s.focusable = i->activeFocusOnTab();
        s.focused = i->hasActiveFocus();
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

    QStringList actionNames() const override
    {
        return {pressAction(), toggleAction(), setFocusAction()};
    }
    void doAction(const QString &name) override
    {
        if (name == setFocusAction()) {
            item()->forceActiveFocus(Qt::OtherFocusReason);
            return;
        }
        // What a click does: ask the owner for the other state (a greyed switch does nothing).
        if (name == pressAction() || name == toggleAction())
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

bool isSwitch(const QString &className)
{
    return className.startsWith(QLatin1String("AppSwitch_QML")) || className.startsWith(QLatin1String("SwitchRow_QML"));
}

QAccessibleInterface *switchFactory(const QString &className, QObject *object)
{
    if (!object || !isSwitch(className))
        return nullptr;
    auto *item = qobject_cast<QQuickItem *>(object);
    // A switch inside a row the reader hears whole stays out of sight, as it was.
    if (!item || !attachedOf(item) || attachedOf(item)->property("ignored").toBool())
        return nullptr;
    return new SwitchAccessible(item);
}

} // namespace

void installSwitchAccessibility()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(switchFactory);
}

} // namespace velmo
