// What a screen reader (and the end-to-end tests over AT-SPI) sees of the controls: role, name and
// state, and the press action doing what a click does; a busy button ignores it too.

#include "control_window.h"

#include <QAccessible>
#include <QQuickItem>
#include <QTest>

using namespace velmo::test;

namespace {

void ignoreUpdates(QAccessibleEvent *) {}

QStringList log(QQuickItem *page)
{
    return page->property("log").toStringList();
}

} // namespace

class ControlAccessibilityTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ControlWindow> _window;
    QQuickItem *_page = nullptr;

    QAccessibleInterface *named(QAccessible::Role role, const QString &name)
    {
        QAccessibleInterface *found = nullptr;
        forEachItem(_window->window().contentItem(), [&](QQuickItem *item) {
            if (found || !item->isVisible())
                return;
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(item);
            if (iface && iface->role() == role && iface->text(QAccessible::Name) == name)
                found = iface;
        });
        return found;
    }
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
        QAccessible::installUpdateHandler(ignoreUpdates);
        QAccessible::setActive(true);
    }

    void init()
    {
        _window = std::make_unique<ControlWindow>(QSize(1200, 900));
        _page = _window->loadFile(QStringLiteral(VELMO_SOURCE_DIR "/tests/ui/controls/AccessibilityPage.qml"));
        QVERIFY(_page);
        QVERIFY(_window->show());
    }
    void cleanup() { _window.reset(); }

    void pressActsAsAClick_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("done");
        const int button = QAccessible::Button;
        QTest::newRow("filled") << button << "Подключить" << "filled";
        QTest::newRow("tonal") << button << "Добавить ящик" << "tonal";
        QTest::newRow("icon, named by its tooltip") << button << "Поиск" << "icon";
        QTest::newRow("fab") << button << "Написать" << "fab";
        QTest::newRow("list row") << button << "Правила сортировки" << "row";
        QTest::newRow("chip") << button << "Рассылки · 3" << "chip";
        QTest::newRow("chip's cross") << button << "Удалить" << "chip delete";
        QTest::newRow("back") << button << "Назад" << "back";
        QTest::newRow("close") << button << "Закрыть" << "close";
        QTest::newRow("switch asks") << int(QAccessible::CheckBox) << "Загружать картинки" << "switch false";
        QTest::newRow("switch row asks") << int(QAccessible::CheckBox) << "Уведомления" << "switchRow true";
        QTest::newRow("segment") << int(QAccessible::RadioButton) << "STARTTLS" << "segment 1";
        QTest::newRow("navigation bar") << int(QAccessible::PageTab) << "Ящики" << "bar 1";
        QTest::newRow("menu item") << int(QAccessible::MenuItem) << "Все ящики" << "menuItem";
    }

    void pressActsAsAClick()
    {
        QFETCH(int, role);
        QFETCH(QString, name);
        QFETCH(QString, done);
        if (role == QAccessible::MenuItem) {
            QVERIFY(press(named(QAccessible::Button, QStringLiteral("Ящик"))));
            QTRY_VERIFY(named(QAccessible::MenuItem, name));
        }
        QAccessibleInterface *iface = named(QAccessible::Role(role), name);
        QVERIFY2(iface, qPrintable(name));
        QVERIFY(press(iface));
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

        QAccessibleInterface *combo = named(QAccessible::ComboBox, QStringLiteral("От"));
        QVERIFY(combo);
        QCOMPARE(combo->text(QAccessible::Description), QStringLiteral("anna@example.ru"));
    }

    void busyButtonIgnoresThePress()
    {
        QAccessibleInterface *busy = nullptr;
        forEachItem(_window->window().contentItem(), [&](QQuickItem *item) {
            if (item->objectName() == QLatin1String("busy"))
                busy = QAccessible::queryAccessibleInterface(item);
        });
        QVERIFY(busy);
        QVERIFY(press(busy));
        QTest::qWait(50);
        QVERIFY(!log(_page).contains(QStringLiteral("busy")));
    }
};

QTEST_MAIN(ControlAccessibilityTest)
#include "test_control_accessibility.moc"
