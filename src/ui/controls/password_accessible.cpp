/*
 * Gives the password editor its own accessible description. A factory installed once with
 * QAccessible returns a PasswordAccessible only for a QQuickTextInput whose object name is
 * "passwordEditor", and null for everything else. The interface takes its name from the item's
 * accessibleName property and its description from the attached Accessible object. Its Value and
 * its text interface are one kDot per character of the item's text, so lengths and offsets follow
 * the real field while its characters are never exposed. Selection and cursor come straight from
 * the item's properties, and the one action moves the focus.
 */
#include "ui/controls/password_accessible.h"

#include "ui/controls/item_accessible.h"

#include <QQuickItem>

namespace velmo {

namespace {

const QChar kDot(0x2022);

class PasswordAccessible : public ItemAccessible, public QAccessibleTextInterface {
public:
    explicit PasswordAccessible(QQuickItem *item) : ItemAccessible(item) {}

    // The text interface is added on top of what ItemAccessible answers, and every other interface
    // type falls through to the base.
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return ItemAccessible::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override
    {
        // The name is read from the item's own accessibleName property, not from the attached
        // object.
        if (t == QAccessible::Name)
            return item()->property("accessibleName").toString();
        if (t == QAccessible::Description) {
            const QObject *attached = accessibleAttachedOf(item());
            return attached ? attached->property("description").toString() : QString();
        }
        // The value is the mask: one dot per character, never the typed text.
        if (t == QAccessible::Value)
            return masked();
        return {};
    }
    QAccessible::Role role() const override { return QAccessible::EditableText; }

    QAccessible::State state() const override
    {
        QAccessible::State s = itemState();
        s.editable = true;
        s.passwordEdit = true;
        s.focusable = true;
        // A read-only editor still reports editable and passwordEdit, with readOnly set as well.
        s.readOnly = item()->property("readOnly").toBool();
        return s;
    }

    // --- actions: a screen reader moves the focus into the field.
    QStringList actionNames() const override { return {setFocusAction()}; }
    // Names other than the set-focus action do nothing, because focusAction only acts on that one
    // name.
    void doAction(const QString &name) override { focusAction(name); }

    // --- text: the dots, never the password.
    void selection(int selectionIndex, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = 0;
        // There is at most one selection, index 0; any other index leaves both offsets at 0.
        if (selectionIndex != 0)
            return;
        *startOffset = item()->property("selectionStart").toInt();
        *endOffset = item()->property("selectionEnd").toInt();
    }
    // A selection counts only when start and end differ, so a bare cursor gives 0.
    int selectionCount() const override
    {
        return item()->property("selectionStart").toInt() != item()->property("selectionEnd").toInt() ? 1 : 0;
    }
    // Selections requested by a screen reader are ignored; only the user's own selection in the
    // field is reported.
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return item()->property("cursorPosition").toInt(); }
    // Cursor offsets line up with the masked text because each character maps to exactly one dot.
    void setCursorPosition(int position) override { item()->setProperty("cursorPosition", position); }
    QString text(int startOffset, int endOffset) const override
    {
        const QString dots = masked();
        // Offsets are clamped to the mask. With text "abc", text(1, -1) gives start 1 and end 3,
        // so two dots; text(5, 2) clamps both to 3 and returns an empty string.
        startOffset = qBound(0, startOffset, int(dots.size()));
        endOffset = endOffset < 0 ? int(dots.size()) : qBound(startOffset, endOffset, int(dots.size()));
        return dots.mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(masked().size()); }
    // No per-character geometry is given: an empty rect, and -1 for any point.
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = -1;
        return {};
    }

private:
    // size() counts UTF-16 units, so a character outside the BMP becomes two dots.
    QString masked() const { return QString(item()->property("text").toString().size(), kDot); }
};

// The class name is not used. Matching is on object name and QQuickTextInput ancestry, and any
// null return leaves the object to the other factories.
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
    // Calls after the first return early, so the factory is installed only once.
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(passwordFactory);
}

} // namespace velmo
