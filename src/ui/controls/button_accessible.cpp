/*
 * Gives the three text-button QML types their own accessible description. buttonFactory recognises
 * them by class-name prefix and declines items without an Accessible attachment or marked ignored.
 * ButtonAccessible reads name, description, state and press from the item's properties, and
 * installButtonAccessibility registers the factory once.
 */
#include "ui/controls/button_accessible.h"

#include "ui/controls/item_accessible.h"

#include <QQuickItem>

namespace velmo {

namespace {

class ButtonAccessible : public ItemAccessible {
public:
    explicit ButtonAccessible(QQuickItem *item) : ItemAccessible(item) {}

    QString text(QAccessible::Text t) const override
    {
        const QObject *attached = accessibleAttachedOf(item());
        if (t == QAccessible::Name) {
            // When the attached name is empty, the button's visible text becomes its name. Texts
            // other than name and description are empty.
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
        QAccessible::State s = itemState();
        const bool busy = item()->property("busy").toBool();
        // A busy button also reports disabled, so a spinning button is not read as one that acts.
        s.disabled = s.disabled || busy;
        s.busy = busy;
        s.focusable = true;
        s.pressed = item()->property("down").toBool();
        return s;
    }

    QStringList actionNames() const override { return {pressAction(), setFocusAction()}; }
    void doAction(const QString &name) override
    {
        if (focusAction(name))
            return;
        // What a click does (a greyed or busy button does nothing).
        if (name == pressAction())
            QMetaObject::invokeMethod(item(), "_activate");
    }
};

bool isTextButton(const QString &className)
{
    // Matched by prefix because the class name carries more after the type name.
    return className.startsWith(QLatin1String("FilledButton_QML"))
        || className.startsWith(QLatin1String("TonalButton_QML"))
        || className.startsWith(QLatin1String("TextButton_QML"));
}

QAccessibleInterface *buttonFactory(const QString &className, QObject *object)
{
    if (!object || !isTextButton(className))
        return nullptr;
    auto *item = qobject_cast<QQuickItem *>(object);
    if (!item || !accessibleAttachedOf(item) || accessibleAttachedOf(item)->property("ignored").toBool())
        return nullptr;
    return new ButtonAccessible(item);
}

} // namespace

void installButtonAccessibility()
{
    static bool installed = false;
    if (installed)
        return;
    // The flag makes any later call return without registering the factory again.
    installed = true;
    QAccessible::installFactory(buttonFactory);
}

} // namespace velmo
