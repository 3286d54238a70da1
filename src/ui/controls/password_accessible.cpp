#include "ui/controls/password_accessible.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleObject>
#include <QQuickItem>
#include <QQuickWindow>

namespace velmo {

namespace {

const QChar kDot(0x2022);

QObject *attachedOf(const QObject *item)
{
    const QList<QObject *> children = item->findChildren<QObject *>(Qt::FindDirectChildrenOnly);
    for (QObject *child : children)
        if (child->inherits("QQuickAccessibleAttached"))
            return child;
    return nullptr;
}

class PasswordAccessible : public QAccessibleObject,
                           public QAccessibleActionInterface,
                           public QAccessibleTextInterface {
public:
    explicit PasswordAccessible(QQuickItem *item) : QAccessibleObject(item) {}

    QQuickItem *item() const { return static_cast<QQuickItem *>(object()); }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface *>(this);
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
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
        if (t == QAccessible::Name)
            return item()->property("accessibleName").toString();
        if (t == QAccessible::Description) {
            const QObject *attached = attachedOf(item());
            return attached ? attached->property("description").toString() : QString();
        }
        if (t == QAccessible::Value)
            return masked();
        return {};
    }
    QAccessible::Role role() const override { return QAccessible::EditableText; }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        QQuickItem *i = item();
        s.editable = true;
        s.passwordEdit = true;
        s.focusable = true;
        s.focused = i->hasActiveFocus();
        s.readOnly = i->property("readOnly").toBool();
        s.disabled = !i->isEnabled();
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

    // --- actions: a screen reader moves the focus into the field.
    QStringList actionNames() const override { return {setFocusAction()}; }
    void doAction(const QString &name) override
    {
        if (name == setFocusAction())
            item()->forceActiveFocus(Qt::OtherFocusReason);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

    // --- text: the dots, never the password.
    void selection(int selectionIndex, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = 0;
        if (selectionIndex != 0)
            return;
        *startOffset = item()->property("selectionStart").toInt();
        *endOffset = item()->property("selectionEnd").toInt();
    }
    int selectionCount() const override
    {
        return item()->property("selectionStart").toInt() != item()->property("selectionEnd").toInt() ? 1 : 0;
    }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return item()->property("cursorPosition").toInt(); }
    void setCursorPosition(int position) override { item()->setProperty("cursorPosition", position); }
    QString text(int startOffset, int endOffset) const override
    {
        const QString dots = masked();
        startOffset = qBound(0, startOffset, int(dots.size()));
        endOffset = endOffset < 0 ? int(dots.size()) : qBound(startOffset, endOffset, int(dots.size()));
        return dots.mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(masked().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = -1;
        return {};
    }

private:
    QString masked() const { return QString(item()->property("text").toString().size(), kDot); }
    QRect viewRect() const
    {
        QWindow *w = window();
        return w ? QRect(w->mapToGlobal(QPoint(0, 0)), w->size()) : QRect();
    }
};

QAccessibleInterface *passwordFactory(const QString &, QObject *object)
{
    // AppTextField's password editor, known by its name and by the name it carries for the reader.
    if (!object || object->objectName() != QLatin1String("passwordEditor") || !object->inherits("QQuickTextInput"))
        return nullptr;
    auto *item = qobject_cast<QQuickItem *>(object);
    return item ? new PasswordAccessible(item) : nullptr;
}

} // namespace

void installPasswordAccessibility()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(passwordFactory);
}

} // namespace velmo
