// What a screen reader (and the end-to-end tests over AT-SPI) sees of the controls: role, name and
// state, and the press action doing what a click does; a busy button ignores it too.

#include "control_window.h"
#include "ui/controls/button_accessible.h"
#include "ui/controls/password_accessible.h"

#include <QAccessible>
#include <QQuickItem>
#include <QTest>

using namespace velmo::test;

namespace {

// Drops every accessibility update, so the events the tests cause go to no platform bridge.
void ignoreUpdates(QAccessibleEvent *)
{
}

// The page's "log" property, read as a string list; tests look in it for the marker a control
// records when it acts.
QStringList log(QQuickItem *page)
{
    return page->property("log").toStringList();
}

} // namespace

// init and cleanup give each test a fresh window and page, so a disabled button or a typed
// password never carries into the next test.
class ControlAccessibilityTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ControlWindow> _window;
    QQuickItem *_page = nullptr;

    // Queries each visible item of the Qt Quick tree directly, so it also reaches items that the
    // accessible tree leaves out; compare exposed().
    QAccessibleInterface *named(QAccessible::Role role, const QString &name)
    {
        QAccessibleInterface *found = nullptr;
        forEachItem(_window->window().contentItem(), [&](QQuickItem *item) {
            // Once a match is found the rest of the walk does nothing, so the first visible match
            // in depth-first order is returned.
            if (found || !item->isVisible())
                return;
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(item);
            if (iface && iface->role() == role && iface->text(QAccessible::Name) == name)
                found = iface;
        });
        return found;
    }
    // What a screen reader reaches: the window's accessible tree, walked from its root (an ignored item
    // is not in it, its children are).
    QAccessibleInterface *exposed(QAccessible::Role role, const QString &name)
    {
        // An explicit stack walks the accessible tree depth first; children are pushed in order
        // and popped from the end, so any matching node is returned, not necessarily the first in
        // reading order.
        QList<QAccessibleInterface *> stack{QAccessible::queryAccessibleInterface(&_window->window())};
        while (!stack.isEmpty()) {
            QAccessibleInterface *iface = stack.takeLast();
            if (!iface)
                continue;
            if (iface->role() == role && iface->text(QAccessible::Name) == name)
                return iface;
            for (int i = 0; i < iface->childCount(); ++i)
                stack.append(iface->child(i));
        }
        return nullptr;
    }
    QQuickItem *item(const QString &objectName)
    {
        QQuickItem *found = nullptr;
        forEachItem(_window->window().contentItem(), [&](QQuickItem *candidate) {
            if (!found && candidate->objectName() == objectName)
                found = candidate;
        });
        return found;
    }
    // True only says the press action was listed and invoked, not that the control reacted;
    // busyButtonIgnoresThePress relies on this.
    static bool press(QAccessibleInterface *iface)
    {
        QAccessibleActionInterface *actions = iface ? iface->actionInterface() : nullptr;
        if (!actions || !actions->actionNames().contains(QAccessibleActionInterface::pressAction()))
            return false;
        actions->doAction(QAccessibleActionInterface::pressAction());
        return true;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The handler is installed before accessibility is switched on, so no update ever reaches
        // the default handler; both installs happen once, before init creates the first window.
        QAccessible::installUpdateHandler(ignoreUpdates);
        velmo::installPasswordAccessibility();
        velmo::installButtonAccessibility();
        QAccessible::setActive(true);
    }

    void init()
    {
        _window = std::make_unique<ControlWindow>(QSize(1200, 900));
        // The page is the file from the source tree, which is why VELMO_SOURCE_DIR must be defined
        // for this test.
        _page = _window->loadFile(QStringLiteral(VELMO_SOURCE_DIR "/tests/ui/controls/AccessibilityPage.qml"));
        QVERIFY(_page);
        QVERIFY(_window->show());
    }
    void cleanup() { _window.reset(); }

    // Roles are stored as int in the data table. done is the log marker expected after the press.
    // For the switches it carries the value the press asks for: the switch shown checked in
    // statesAreExposed expects "switch false", and the unchecked row expects "switchRow true".
    // STARTTLS is the unchecked segment, so pressing it expects "segment 1".
    void pressActsAsAClick_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("done");
        const int button = QAccessible::Button;
        QTest::newRow("filled") << button << "Подключить"
                                << "filled";
        QTest::newRow("tonal") << button << "Добавить ящик"
                               << "tonal";
        QTest::newRow("icon, named by its tooltip") << button << "Поиск"
                                                    << "icon";
        QTest::newRow("fab") << button << "Написать"
                             << "fab";
        QTest::newRow("list row") << button << "Правила сортировки"
                                  << "row";
        QTest::newRow("chip") << button << "Рассылки · 3"
                              << "chip";
        QTest::newRow("chip's cross") << button << "Удалить"
                                      << "chip delete";
        QTest::newRow("back") << button << "Назад"
                              << "back";
        QTest::newRow("close") << button << "Закрыть"
                               << "close";
        QTest::newRow("switch asks") << int(QAccessible::CheckBox) << "Загружать картинки"
                                     << "switch false";
        QTest::newRow("switch row asks") << int(QAccessible::CheckBox) << "Уведомления"
                                         << "switchRow true";
        QTest::newRow("segment") << int(QAccessible::RadioButton) << "STARTTLS"
                                 << "segment 1";
        QTest::newRow("navigation bar") << int(QAccessible::PageTab) << "Ящики"
                                        << "bar 1";
        QTest::newRow("menu item") << int(QAccessible::MenuItem) << "Все ящики"
                                   << "menuItem";
    }

    void pressActsAsAClick()
    {
        QFETCH(int, role);
        QFETCH(QString, name);
        QFETCH(QString, done);
        // The menu item exists only once the menu is open, so the "Ящик" button is pressed first
        // and the item is polled for until the menu has appeared.
        if (role == QAccessible::MenuItem) {
            QVERIFY(press(named(QAccessible::Button, QStringLiteral("Ящик"))));
            QTRY_VERIFY(named(QAccessible::MenuItem, name));
        }
        QAccessibleInterface *iface = named(QAccessible::Role(role), name);
        QVERIFY2(iface, qPrintable(name));
        QVERIFY(press(iface));
        // Polled because the press may act through queued work; on failure the whole log is
        // printed.
        QTRY_VERIFY2(log(_page).contains(done), qPrintable(log(_page).join(u", ")));
    }

    void statesAreExposed()
    {
        QAccessibleInterface *toggle = named(QAccessible::CheckBox, QStringLiteral("Загружать картинки"));
        QVERIFY(toggle);
        QVERIFY(toggle->state().checkable);
        QVERIFY(toggle->state().checked);
        QAccessibleInterface *row = named(QAccessible::CheckBox, QStringLiteral("Уведомления"));
        QVERIFY(row);
        QVERIFY(!row->state().checked);

        QAccessibleInterface *chosen = named(QAccessible::RadioButton, QStringLiteral("SSL/TLS"));
        QVERIFY(chosen && chosen->state().checked);
        QAccessibleInterface *other = named(QAccessible::RadioButton, QStringLiteral("STARTTLS"));
        QVERIFY(other && !other->state().checked);

        QAccessibleInterface *mail = named(QAccessible::PageTab, QStringLiteral("Почта"));
        QVERIFY(mail);
        QVERIFY(mail->state().selected);

        // The combo's chosen value is read from its description, not from its name.
        QAccessibleInterface *combo = named(QAccessible::ComboBox, QStringLiteral("От"));
        QVERIFY(combo);
        QCOMPARE(combo->text(QAccessible::Description), QStringLiteral("anna@example.ru"));
    }

    // Each field's editor carries the name (a screen reader lands on the editor, not on its frame):
    // the hidden password's too, and a field without a visible label named by its screen.
    void fieldsAreNamedOnTheirEditors_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("name");
        QTest::newRow("password") << "passwordField" << int(QAccessible::EditableText) << "Пароль";
        QTest::newRow("hint only") << "hintedField" << int(QAccessible::EditableText) << "Поиск по почте";
        QTest::newRow("named by the screen") << "namedField" << int(QAccessible::EditableText) << "Кому";
    }
    // The frame is found by objectName, and its editor through the frame's "editor" property.
    void fieldsAreNamedOnTheirEditors()
    {
        QFETCH(QString, field);
        QFETCH(int, role);
        QFETCH(QString, name);
        QQuickItem *frameItem = item(field);
        QVERIFY(frameItem);
        auto *editor = frameItem->property("editor").value<QQuickItem *>();
        QVERIFY(editor);
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(editor);
        QVERIFY(iface);
        QCOMPARE(int(iface->role()), role);
        QCOMPARE(iface->text(QAccessible::Name), name);
        // The frame itself is no second, empty stop.
        QAccessibleInterface *frame = QAccessible::queryAccessibleInterface(frameItem);
        // Passes when the frame has no interface at all, or one whose role is not editable text.
        QVERIFY(!frame || frame->role() != QAccessible::EditableText);
    }

    // A paragraph is a label, never a button or a panel a screen reader offers to press; a badge's bare
    // number and an empty heading are not read on their own.
    void paragraphsAreLabels_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("plain row's title") << "Уведомляем о важном";
        QTest::newRow("plain row's line") << "Текст зашифрован";
        QTest::newRow("text in a card") << "Сервер не ответил";
    }
    // Searched in the exposed tree: a label found there must offer no press action, and no button
    // with the same name may exist anywhere.
    void paragraphsAreLabels()
    {
        QFETCH(QString, name);
        QAccessibleInterface *label = exposed(QAccessible::StaticText, name);
        QVERIFY2(label, qPrintable(name));
        QVERIFY(!label->actionInterface()
                || !label->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        QVERIFY(!exposed(QAccessible::Button, name));
    }
    void nothingPressableThatIsNoControl()
    {
        // The card holding the paragraph is no pressable node of its own.
        QVERIFY(!exposed(QAccessible::Pane, QStringLiteral("Уведомления")));
        QVERIFY(!exposed(QAccessible::Button, QStringLiteral("Уведомления")));
        // "3" stands for a badge's bare number, which must not appear as text on its own; the
        // empty string at the next check stands for an unnamed heading.
        QVERIFY(!exposed(QAccessible::StaticText, QStringLiteral("3")));
        QVERIFY(!exposed(QAccessible::Heading, QString()));
        QVERIFY(exposed(QAccessible::PageTabList, QStringLiteral("Разделы")));
        // The navigation tab list must be named; an unnamed one would be an empty stop.
        QVERIFY(!exposed(QAccessible::PageTabList, QString()));
    }

    // Rows 1 and 21 expect one word form, and rows 3, 11 and 111 another, so the form must depend
    // on the last two digits and not only on the last one. A count of 0 expects nothing spoken.
    void countsAreReadWithTheirMeaning_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("spoken");
        QTest::newRow("0") << 0 << "";
        QTest::newRow("1") << 1 << "1 непрочитанное";
        QTest::newRow("3") << 3 << "3 непрочитанных";
        QTest::newRow("11") << 11 << "11 непрочитанных";
        QTest::newRow("21") << 21 << "21 непрочитанное";
        QTest::newRow("111") << 111 << "111 непрочитанных";
    }
    void countsAreReadWithTheirMeaning()
    {
        QFETCH(int, count);
        QFETCH(QString, spoken);
        QQuickItem *badge = item(QStringLiteral("badge"));
        QVERIFY(badge);
        badge->setProperty("count", count);
        // Read right after the write, so the badge's "spoken" text must update without waiting on
        // the event loop.
        QCOMPARE(badge->property("spoken").toString(), spoken);
    }

    // A radio group chooses with the arrows, as every radio group does.
    void arrowsChooseInARadioGroup()
    {
        QAccessibleInterface *first = named(QAccessible::RadioButton, QStringLiteral("SSL/TLS"));
        QVERIFY(first);
        // The focus goes to the item behind the accessible interface, so the key events reach the
        // segmented control itself.
        auto *segment = qobject_cast<QQuickItem *>(first->object());
        QVERIFY(segment);
        segment->forceActiveFocus(Qt::TabFocusReason);
        QTRY_VERIFY(segment->hasActiveFocus());
        QTest::keyClick(&_window->window(), Qt::Key_Right);
        QTRY_VERIFY2(log(_page).contains(QStringLiteral("segment 1")), qPrintable(log(_page).join(u", ")));
        item(QStringLiteral("segments"))->setProperty("currentIndex", 1); // as its owner answers
        // With the index set to 1, Left must ask for index 0.
        QTest::keyClick(&_window->window(), Qt::Key_Left);
        QTRY_VERIFY2(log(_page).contains(QStringLiteral("segment 0")), qPrintable(log(_page).join(u", ")));
    }

    // The hidden password reads as one, named, and never as its letters.
    void passwordIsNamedAndNeverRead()
    {
        QQuickItem *field = item(QStringLiteral("passwordField"));
        QVERIFY(field);
        // "секрет" has six characters, so the text interface must report six characters and show
        // six U+2022 bullets.
        field->setProperty("text", QStringLiteral("секрет"));
        QAccessibleInterface *iface = exposed(QAccessible::EditableText, QStringLiteral("Пароль"));
        QVERIFY(iface);
        QVERIFY(iface->state().passwordEdit);
        QVERIFY(!iface->text(QAccessible::Value).contains(QStringLiteral("секрет")));
        QVERIFY(iface->textInterface());
        QCOMPARE(iface->textInterface()->characterCount(), 6);
        QCOMPARE(iface->textInterface()->text(0, 6), QString(6, QChar(0x2022)));
        // Either press succeeds, or at least an action interface exists for the focus action on
        // the next line.
        QVERIFY(press(iface) || iface->actionInterface());
        iface->actionInterface()->doAction(QAccessibleActionInterface::setFocusAction());
        QTRY_VERIFY(iface->state().focused);
    }

    // A greyed button reads as disabled (Qt Quick 6.4 reads every item as enabled); an able one not.
    void disabledButtonsReadAsDisabled()
    {
        QQuickItem *button = item(QStringLiteral("filled"));
        QVERIFY(button);
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(button);
        QVERIFY(iface);
        QCOMPARE(iface->role(), QAccessible::Button);
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Подключить"));
        QVERIFY(!iface->state().disabled);
        // The state is read again on the same interface with no wait, so disabled must be computed
        // when it is queried.
        button->setEnabled(false);
        QVERIFY(iface->state().disabled);
    }

    void busyButtonIgnoresThePress()
    {
        QAccessibleInterface *busy = nullptr;
        // The walk does not stop early, so the last item named "busy" in tree order is the one
        // used.
        forEachItem(_window->window().contentItem(), [&](QQuickItem *item) {
            if (item->objectName() == QLatin1String("busy"))
                busy = QAccessible::queryAccessibleInterface(item);
        });
        QVERIFY(busy);
        // A spinning button reads as one that does not act now.
        QVERIFY(busy->state().disabled);
        // The press action is still listed on a disabled button; the 50 ms wait lets queued work
        // run before the log is checked for the absence of "busy".
        QVERIFY(press(busy));
        QTest::qWait(50);
        QVERIFY(!log(_page).contains(QStringLiteral("busy")));
    }
};

QTEST_MAIN(ControlAccessibilityTest)
#include "test_control_accessibility.moc"
