// The mail screen state in QML and the actions sheets on a real window, over the screens world (the
// harness Dovecot, a fake clock): values declared in QML follow their bound parameters and the
// cache; the sheets are driven from the keyboard: the first choice has the focus, Up and Down move,
// Enter chooses, Esc closes without acting; a sheet closes before its action starts, and the action
// reaches the cache and the snack bar. With VELMO_SCREENSHOTS set to a folder, the sheets are
// also saved there as PNGs, light and dark, wide and narrow.

#include "features/mail/data/mail_cache.h"
#include "features/mail/presentation/mail_screen_state.h"
#include "features/mail/presentation/qml_message_item.h"
#include "qml_window.h"
#include "screens_world.h"
#include "sync_support.h"
#include "ui/controls/snack_bar_messenger.h"

#include <QDir>
#include <QQuickItem>
#include <QRegularExpression>
#include <QTest>

using namespace velmo;
using velmo::test::await;
using velmo::test::spin;
using velmo::test::spinUntil;

namespace {

// The host page for the sheets: `sheet` holds whatever the last open call returned, `chosen`
// counts how often the actions callback ran, and `sheetOpenAtChoice` records whether the sheet was
// still opened at that moment; both open functions return false when no sheet came back.
const QByteArray kHost = R"(
import QtQuick
import Velmo

Item {
    id: root
    property var sheet: null
    property int chosen: 0
    property bool sheetOpenAtChoice: false
    function openActions(items) {
        sheet = MessageActions.showMessageActions(root, items, () => {
            root.chosen++
            root.sheetOpenAtChoice = root.sheet.opened
        })
        return sheet !== null
    }
    function openPicker(item) {
        sheet = MessageActions.showCategoryPicker(root, item)
        return sheet !== null
    }
}
)";

// Depth-first, pre-order search by objectName that returns the first match in child order; a null
// root, or a tree without the name, gives nullptr.
QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    if (!root || root->objectName() == name)
        return root;
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

// The counter is static, so it runs on across all test functions in the process: successive calls
// give "лист 1", "лист 2" and so on, and messages delivered to the one shared Dovecot never share
// a subject.
QString unique(const char *stem)
{
    static int n = 0;
    return QStringLiteral("%1 %2").arg(QLatin1String(stem)).arg(++n);
}

// Loads kHost into a window and drives its root purely by property and function names; the world
// reference ties the helper's use to a world that must outlive it.
class SheetTest {
public:
    // A host that fails to load stops the whole test binary through qFatal rather than failing a
    // single test.
    explicit SheetTest(test::ScreensWorld &world, QSize size = {800, 720}) : _world(world)
    {
        if (!_window.load(kHost, size))
            qFatal("host: %s", qPrintable(_window.error()));
    }
    QQuickWindow *window() { return _window.window(); }
    // Read fresh on every call, so it turns null once the sheet object is destroyed; closed()
    // depends on that.
    QObject *sheet() const { return _window.root()->property("sheet").value<QObject *>(); }
    int chosen() const { return _window.root()->property("chosen").toInt(); }
    bool openActions(const QList<MessageItem> &items)
    {
        // QML functions take and return QVariant, hence the QVariant return slot and the items
        // passed through toQml; `_ok` receives what the function returned.
        QMetaObject::invokeMethod(_window.root(), "openActions", Q_RETURN_ARG(QVariant, _ok),
                                  Q_ARG(QVariant, toQml(items)));
        // True only if the QML call produced a sheet and that sheet reached `opened` before
        // spinUntil gave up.
        return _ok.toBool() && spinUntil([&] { return sheet() && sheet()->property("opened").toBool(); });
    }
    bool openPicker(const MessageItem &item)
    {
        QMetaObject::invokeMethod(_window.root(), "openPicker", Q_RETURN_ARG(QVariant, _ok),
                                  Q_ARG(QVariant, toQml(item)));
        return _ok.toBool() && spinUntil([&] { return sheet() && sheet()->property("opened").toBool(); });
    }
    // Gives the objectName of the item with active focus, or an empty string when nothing has it;
    // the tests compare these against names such as "category-codes" and "action-archive".
    QString focused() const
    {
        QQuickItem *item = _window.window()->activeFocusItem();
        return item ? item->objectName() : QString();
    }
    // Presses Down until the item named `name` has the focus (at most 12 times).
    bool focusDown(const QString &name)
    {
        // After 12 presses the loop stops, and the result is false if the name still has not got
        // the focus, for example when the list has fewer steps than that.
        for (int i = 0; i < 12 && focused() != name; ++i)
            QTest::keyClick(window(), Qt::Key_Down);
        return focused() == name;
    }
    void key(Qt::Key key) { QTest::keyClick(window(), key); }
    bool closed()
    {
        return spinUntil([&] { return !sheet(); }); // it destroys itself once closed
    }
    // Does nothing unless VELMO_SCREENSHOTS is set; otherwise it waits 400 ms for the sheet to
    // finish rising, creates the folder if needed, and writes `<dir>/<name>.png`.
    void shoot(const QString &name)
    {
        const QString dir = qEnvironmentVariable("VELMO_SCREENSHOTS");
        if (dir.isEmpty())
            return;
        spin(400); // the sheet has risen
        QDir().mkpath(dir);
        _window.grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
    test::QmlWindow &host() { return _window; }

private:
    [[maybe_unused]] test::ScreensWorld &_world; // the world the sheet reads outlives it
    test::QmlWindow _window;
    // Shared return slot that both openActions and openPicker write into before reading it.
    QVariant _ok;
};

} // namespace

// One Dovecot serves every test function; each test builds its own ScreensWorld over it, and
// init() turns any QML binding warning into a failure.
class TestScreensWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void valuesInQml();
    void keyboardChoosesAnAction();
    void escapeClosesWithoutActing();
    void shortWindowScrollsToTheFocus();
    void categoryButtonsFileTheMessages();
    void pickerFilesUnderAnotherCategory();
    void pickerOwnCategoryDoesNothing();
    void screenshots();

private:
    test::Dovecot _imap;
};

void TestScreensWindow::initTestCase()
{
    QVERIFY2(_imap.start(), qPrintable(_imap.error()));
}

void TestScreensWindow::init()
{
    // A broken binding in a sheet (a renamed helper, a missing property) only warns and leaves a
    // blank colour or text: count it as a failure.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("\\.qml:\\d+")));
}

void TestScreensWindow::valuesInQml()
{
    test::ScreensWorld f(_imap);
    f.world.saveFolders();
    const MessageItem first = f.world.deliver(QStringLiteral("INBOX"), test::simpleMessage(unique("первое")));
    test::QmlWindow w;
    // The bound list follows the screen state's category and account filter; `messageKey` is an
    // alias into MessageItemValue, so setting it from C++ retargets the lookup.
    QVERIFY2(w.load(R"(
import QtQuick
import Velmo
Item {
    property alias messageKey: message.messageKey
    readonly property int count: inbox.count
    readonly property bool loading: inbox.loading
    readonly property string firstSubject: inbox.count > 0 ? inbox.items[0].subject : ""
    readonly property bool selecting: MailScreenState.selection.nonEmpty
    readonly property string subject: message.found ? message.item.subject : ""
    readonly property bool missing: message.missing
    InboxMessagesValue {
        id: inbox
        category: MailScreenState.selectedCategory.value
        accountId: MailScreenState.accountFilter.value
    }
    MessageItemValue { id: message }
}
)"),
             qPrintable(w.error()));
    QObject *root = w.root();
    // Only one message has been delivered, so the list settles at 1.
    QVERIFY(spinUntil([&] { return root->property("count").toInt() == 1; }));
    QCOMPARE(root->property("firstSubject").toString(), first.summary.subject);

    // A write reaches the bound list through the revision.
    const MessageItem second = f.world.deliver(QStringLiteral("INBOX"), test::simpleMessage(unique("второе")));
    QVERIFY(spinUntil([&] { return root->property("count").toInt() == 2; }));

    // The tab moves the handle to another value: codes has none.
    f.state().selectedCategory()->set(MailCategory::codes);
    // Waits for `loading` to clear as well, so the 0 it accepts is the settled result for codes.
    QVERIFY(spinUntil([&] { return !root->property("loading").toBool() && root->property("count").toInt() == 0; }));
    // Clearing the category makes the list show both delivered messages again.
    f.state().selectedCategory()->set(std::nullopt);
    QVERIFY(spinUntil([&] { return root->property("count").toInt() == 2; }));

    QVERIFY(!root->property("selecting").toBool());
    f.state().selection()->toggle(second);
    // Checked without spinning: the selection change is expected to reach the QML property
    // straight away.
    QVERIFY(root->property("selecting").toBool());

    root->setProperty("messageKey", second.ref.key());
    QVERIFY(spinUntil([&] { return root->property("subject").toString() == second.summary.subject; }));
    // A key for an account that does not exist (uid 5), which must end up reported as missing.
    root->setProperty("messageKey", MessageRef(QStringLiteral("acc-gone"), QStringLiteral("INBOX"), 5).key());
    QVERIFY(spinUntil([&] { return root->property("missing").toBool(); }));
}

void TestScreensWindow::keyboardChoosesAnAction()
{
    test::ScreensWorld f(_imap);
    f.world.saveFolders();
    const MessageItem m = f.world.deliver(QStringLiteral("INBOX"), test::simpleMessage(unique("лист")));
    SheetTest t(f);
    QVERIFY(t.openActions({m}));
    // The first choice has the focus: the first category to file under.
    QCOMPARE(t.focused(), QStringLiteral("category-codes"));
    // Down presses from the first category reach the archive action; Up then lands on flag, and
    // the following Down and Return choose archive, which the "Письмо в архиве" snack confirms.
    QVERIFY(t.focusDown(QStringLiteral("action-archive")));
    t.key(Qt::Key_Up);
    QCOMPARE(t.focused(), QStringLiteral("action-flag"));
    t.key(Qt::Key_Down);
    t.key(Qt::Key_Return);
    QCOMPARE(t.chosen(), 1);
    // False here shows the sheet was no longer opened when the callback ran, meaning it closed
    // before the action started.
    QVERIFY(!t.host().root()->property("sheetOpenAtChoice").toBool()); // closed before the action
    QVERIFY(t.closed());
    QVERIFY(spinUntil([&] { return f.messenger().text() == QStringLiteral("Письмо в архиве"); }));
    QCOMPARE(f.messenger().actionText(), QStringLiteral("Отменить"));
    // The archived message has left the cache; triggering the snack's undo action brings it back.
    QVERIFY(!f.world.cached(m.ref));
    f.messenger().triggerAction();
    QVERIFY(spinUntil([&] { return f.world.cached(m.ref).has_value(); }));
}

void TestScreensWindow::escapeClosesWithoutActing()
{
    test::ScreensWorld f(_imap);
    f.world.saveFolders();
    const MessageItem m = f.world.deliver(QStringLiteral("INBOX"), test::simpleMessage(unique("лист")));
    SheetTest t(f);
    QVERIFY(t.openActions({m}));
    t.key(Qt::Key_Escape);
    QVERIFY(t.closed());
    // Leaves time for any late action to show up before the counts are checked.
    spin(100);
    QCOMPARE(t.chosen(), 0);
    // A currentId of 0 is taken to mean that no snack bar message was shown.
    QCOMPARE(f.messenger().currentId(), 0);
    QVERIFY(f.world.cached(m.ref));
}

void TestScreensWindow::shortWindowScrollsToTheFocus()
{
    test::ScreensWorld f(_imap);
    f.world.saveFolders();
    const MessageItem m = f.world.deliver(QStringLiteral("INBOX"), test::simpleMessage(unique("низкое окно")));
    // At 380 px high the lower actions start out below the visible area.
    SheetTest t(f, QSize(800, 380)); // the sheet needs about 500
    QVERIFY(t.openActions({m}));
    // An item counts as visible when its scene rectangle lies inside the sheet's content item and
    // does not pass the window's bottom edge.
    const auto inView = [&](const QString &name) {
        auto *item = findItem(t.window()->contentItem(), name);
        auto *sheetItem = qobject_cast<QQuickItem *>(t.sheet()->property("contentItem").value<QObject *>());
        if (!item || !sheetItem)
            return false;
        const QRectF shown = sheetItem->mapRectToScene(QRectF(0, 0, sheetItem->width(), sheetItem->height()));
        const QRectF rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        return shown.contains(rect) && rect.bottom() <= t.window()->height();
    };
    // Spam starts out of view; moving the focus onto it has to scroll it into view.
    QVERIFY(!inView(QStringLiteral("action-spam")));
    QVERIFY(t.focusDown(QStringLiteral("action-spam")));
    QVERIFY(spinUntil([&] { return inView(QStringLiteral("action-spam")); }));
    t.key(Qt::Key_Up);
    // Checked without waiting: trash sits just above spam, which has already been scrolled into
    // view.
    QVERIFY(inView(QStringLiteral("action-trash")));

    // Back at the top by keyboard, and the last choice reachable by the mouse.
    for (int i = 0; i < 12 && t.focused() != QStringLiteral("category-codes"); ++i)
        t.key(Qt::Key_Up);
    QVERIFY(inView(QStringLiteral("category-codes")));
    QVERIFY(t.focusDown(QStringLiteral("action-spam")));
    auto *spam = findItem(t.window()->contentItem(), QStringLiteral("action-spam"));
    QVERIFY(spam);
    // Clicks the centre of the spam action in scene coordinates, so the mouse path is exercised
    // after the keyboard scrolling.
    QTest::mouseClick(t.window(), Qt::LeftButton, {},
                      spam->mapToScene(QPointF(spam->width() / 2, spam->height() / 2)).toPoint());
    QVERIFY(t.closed());
    QVERIFY(spinUntil([&] { return f.messenger().text() == QStringLiteral("Перенесено в спам"); }));
    f.messenger().triggerAction();
    QVERIFY(spinUntil([&] { return f.world.cached(m.ref).has_value(); }));
}

// Filing under a category through the actions sheet applies to both selected messages; the snack
// bar names their sender and the new category.
void TestScreensWindow::categoryButtonsFileTheMessages()
{
    test::ScreensWorld f(_imap);
    f.world.saveFolders();
    const QList<MessageItem> items{f.world.deliver(QStringLiteral("INBOX"), test::simpleMessage(unique("рассылка"))),
                                   f.world.deliver(QStringLiteral("INBOX"), test::simpleMessage(unique("рассылка")))};
    SheetTest t(f);
    QVERIFY(t.openActions(items));
    QVERIFY(t.focusDown(QStringLiteral("category-newsletters")));
    // Space activates the focused button the same way Return does.
    t.key(Qt::Key_Space);
    QVERIFY(t.closed());
    QVERIFY(spinUntil([&] { return f.messenger().text() == QStringLiteral("Письма от Bob теперь в «Рассылки»"); }));
    QCOMPARE(int(f.world.cached(items.last().ref)->category), int(MailCategory::newsletters));
}

void TestScreensWindow::pickerFilesUnderAnotherCategory()
{
    test::ScreensWorld f(_imap);
    f.world.saveFolders();
    const MessageItem m = f.world.deliver(QStringLiteral("INBOX"), test::simpleMessage(unique("код")));
    SheetTest t(f);
    QVERIFY(t.openPicker(m));
    // The picker's focus starts on "category-important", the category the message already has, as
    // pickerOwnCategoryDoesNothing also shows.
    QCOMPARE(t.focused(), QStringLiteral("category-important"));
    QVERIFY(t.focusDown(QStringLiteral("category-codes")));
    t.key(Qt::Key_Return);
    QVERIFY(t.closed());
    QVERIFY(spinUntil([&] { return f.messenger().text() == QStringLiteral("Письма от Bob теперь в «Коды»"); }));
    QCOMPARE(int(f.world.cached(m.ref)->category), int(MailCategory::codes));
}

// Choosing the category the message already has closes the picker with no snack and no change in
// the cache.
void TestScreensWindow::pickerOwnCategoryDoesNothing()
{
    test::ScreensWorld f(_imap);
    f.world.saveFolders();
    const MessageItem m = f.world.deliver(QStringLiteral("INBOX"), test::simpleMessage(unique("своя")));
    SheetTest t(f);
    QVERIFY(t.openPicker(m));
    t.key(Qt::Key_Return); // important, where it is
    QVERIFY(t.closed());
    spin(200);
    QCOMPARE(f.messenger().currentId(), 0);
    QCOMPARE(int(f.world.cached(m.ref)->category), int(MailCategory::important));
}

// 2 themes × 3 sizes × 3 sheets gives 18 PNGs; each sheet gets its own scoped SheetTest, so its
// window is destroyed before the next one opens.
void TestScreensWindow::screenshots()
{
    if (qEnvironmentVariableIsEmpty("VELMO_SCREENSHOTS"))
        QSKIP("VELMO_SCREENSHOTS is not set");
    test::ScreensWorld f(_imap);
    f.world.saveFolders();
    const MessageItem one = f.world.deliver(
        QStringLiteral("INBOX"),
        test::simpleMessage(QStringLiteral("Счёт за декабрь и сверка платежей по договору поставки № 42 — просьба "
                                           "подтвердить до пятницы")));
    // Two messages in Trash give the actions sheet its several-trashed-messages content for the
    // "actions-trash" shots.
    const QList<MessageItem> trashed{f.world.deliver(QStringLiteral("Trash"), test::simpleMessage(unique("корзина"))),
                                     f.world.deliver(QStringLiteral("Trash"), test::simpleMessage(unique("корзина")))};
    for (const bool dark : {false, true}) {
        for (const QSize size : {QSize(900, 760), QSize(400, 760), QSize(900, 420)}) {
            // For example, dark at 400×760 gives the suffix "dark-400x760".
            const QString suffix =
                QStringLiteral("%1-%2x%3").arg(dark ? "dark" : "light").arg(size.width()).arg(size.height());
            {
                SheetTest t(f, size);
                t.host().setDark(dark);
                QVERIFY(t.openActions({one}));
                t.shoot(QStringLiteral("actions-one-") + suffix);
                // Each sheet is closed with Esc and checked as destroyed before its window goes
                // away.
                t.key(Qt::Key_Escape);
                QVERIFY(t.closed());
            }
            {
                SheetTest t(f, size);
                t.host().setDark(dark);
                QVERIFY(t.openActions(trashed));
                t.shoot(QStringLiteral("actions-trash-") + suffix);
                t.key(Qt::Key_Escape);
                QVERIFY(t.closed());
            }
            {
                SheetTest t(f, size);
                t.host().setDark(dark);
                QVERIFY(t.openPicker(one));
                t.shoot(QStringLiteral("picker-") + suffix);
                t.key(Qt::Key_Escape);
                QVERIFY(t.closed());
            }
        }
    }
}

QTEST_MAIN(TestScreensWindow)
#include "test_screens_window.moc"
