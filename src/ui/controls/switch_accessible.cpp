#include "ui/controls/switch_accessible.h"

#include "ui/controls/item_accessible.h"

#include <QQuickItem>

namespace velmo {

namespace {

class SwitchAccessible : public ItemAccessible {
public:
    explicit SwitchAccessible(QQuickItem *item) : ItemAccessible(item) {}

    QString text(QAccessible::Text t) const override
    {
        // The row reads its title and its line under it; a lone switch its text.
        const QObject *attached = accessibleAttachedOf(item());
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
        QAccessible::State s = itemState();
        s.checkable = true;
        s.checked = item()->property("checked").toBool();
        s.focusable = item()->activeFocusOnTab();
        return s;
    }

    QStringList actionNames() const override { return {pressAction(), toggleAction(), setFocusAction()}; }
    void doAction(const QString &name) override
    {
        if (focusAction(name))
            return;
        // What a click does: ask the owner for the other state (a greyed switch does nothing).
        if (name == pressAction() || name == toggleAction())
            QMetaObject::invokeMethod(item(), "_activate");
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
    if (!item || !accessibleAttachedOf(item) || accessibleAttachedOf(item)->property("ignored").toBool())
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
