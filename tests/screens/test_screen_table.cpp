// The screenshot table's rows and the set-up steps they name: what a screen issue writes is read
// as meant, and a mistake names its line.

#include "qml_warnings.h"
#include "screen_driver.h"
#include "screen_table.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTest>

using namespace velmo::screens;

// A Qt Test case: each private slot runs as one test, and a slot ending in `_data` supplies rows
// that its namesake without the suffix reads with QFETCH, once per row.
class TestScreenTable : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rows();
    void mistakes_data();
    void mistakes();
    void selection();
    void steps_data();
    void steps();
    void navigation();
    void qmlWarnings_data();
    void qmlWarnings();
};

// The table mixes a comment line, a blank line, padded cells, a row with no spaces around "|" and
// an empty set-up cell. It must give exactly three rows, so comments and blank lines are skipped
// rather than turned into rows or errors.
void TestScreenTable::rows()
{
    const ScreenTable t =
        ScreenTable::parse(QStringLiteral("# a comment\n"
                                          "\n"
                                          "welcome | /welcome | fresh profile\n"
                                          "  inbox-two |  /inbox?x=1  | select two rows ;  wait 300 ;\n"
                                          "plain|/settings|\n"),
                           QStringLiteral("screens.txt"));
    QVERIFY2(t.errors.isEmpty(), qPrintable(t.errors.join('\n')));
    QCOMPARE(t.rows.size(), 3);
    QCOMPARE(t.rows[0].name, QStringLiteral("welcome"));
    QVERIFY(t.rows[0].freshProfile());
    QCOMPARE(t.rows[1].location, QStringLiteral("/inbox?x=1"));
    // Set-up is split on ";" and each piece is trimmed. The empty piece after the trailing ";"
    // must be dropped, not kept as an empty step.
    QCOMPARE(t.rows[1].steps, (QStringList{QStringLiteral("select two rows"), QStringLiteral("wait 300")}));
    QCOMPARE(t.rows[1].line, 4);
    QVERIFY(!t.rows[1].freshProfile());
    QVERIFY(t.rows[2].steps.isEmpty());
}

void TestScreenTable::mistakes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");
    // The empty set-up cell still counts as a cell: "plain|/settings|" is a valid three-cell row,
    // and this row has 2.
    QTest::newRow("two cells") << "inbox | /inbox"
                               << "screens.txt:1: a row is \"name | location | set-up\" (2 cells)";
    QTest::newRow("four cells") << "a | /a | b | c"
                                << "screens.txt:1: a row is \"name | location | set-up\" (4 cells)";
    QTest::newRow("space in the name")
        << "my inbox | /inbox |"
        << "screens.txt:1: the name \"my inbox\" may hold letters, digits and \"-\" only";
    QTest::newRow("path in the name") << "../x | /inbox |"
                                      << "screens.txt:1: the name \"../x\" may hold letters, digits and \"-\" only";
    QTest::newRow("relative location") << "inbox | inbox |"
                                       << "screens.txt:1: the location \"inbox\" does not start with \"/\"";
    QTest::newRow("twice") << "a | /a |\n\na | /b |"
                           << "screens.txt:3: the name \"a\" is used twice";
}

void TestScreenTable::mistakes()
{
    QFETCH(QString, text);
    QFETCH(QString, error);
    const ScreenTable t = ScreenTable::parse(text, QStringLiteral("screens.txt"));
    QCOMPARE(t.errors, QStringList{error});
}

// With no names, select returns every row. With names, it returns the matches in the order asked
// for (c before a), and a name that matches no row lands in `unknown` instead of failing the call.
void TestScreenTable::selection()
{
    const ScreenTable t = ScreenTable::parse(QStringLiteral("a | /a |\nb | /b |\nc | /c |\n"), QStringLiteral("t"));
    QStringList unknown;
    QCOMPARE(t.select({}, &unknown).size(), 3);
    const auto picked = t.select({QStringLiteral("c"), QStringLiteral("x"), QStringLiteral("a")}, &unknown);
    QCOMPARE(picked.size(), 2);
    QCOMPARE(picked[0].name, QStringLiteral("c"));
    QCOMPARE(picked[1].name, QStringLiteral("a"));
    QCOMPARE(unknown, QStringList{QStringLiteral("x")});
}

namespace {

// A page with what the steps act on: a field, a button that copies it, and a log of keys.
const char kStepsPage[] = R"QML(
import QtQuick
import QtQuick.Controls.Basic
Window {
    width: 400; height: 300; visible: true
    property string saved: ""
    property string keys: ""
    property int longPresses: 0
    Column {
        anchors.fill: parent
        focus: true
        Keys.onEscapePressed: keys += "Esc "
        Keys.onPressed: (e) => { if (e.key === Qt.Key_Left && (e.modifiers & Qt.AltModifier)) keys += "Alt+Left " }
        TextField { id: field; width: 300; Accessible.name: "Имя"; Keys.onEscapePressed: { keys += "Esc "; parent.forceActiveFocus() } }
        Button { text: "Сохранить"; Accessible.onPressAction: clicked(); onClicked: saved = field.text }
        Rectangle {
            width: 100; height: 30
            Accessible.role: Accessible.ListItem; Accessible.name: "Строка"
            TapHandler { onLongPressed: longPresses += 1 }
        }
    }
}
)QML";

} // namespace

// `failure` is matched as a prefix of the thrown text. `property` is read after the steps even
// when one failed, so failing rows also check that the page was left as it was, for example with
// `saved` still empty.
void TestScreenTable::steps_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("failure"); // the start of the error; empty: they run
    QTest::addColumn<QString>("property"); // of the page, after the steps
    QTest::addColumn<QString>("value");
    // Cyrillic letters, ё, Й, a comma and spaces must reach the field unchanged through "type"
    // before the button copies them into `saved`.
    QTest::newRow("click a button") << QStringList{"focus Имя", "type Щука, ёж и Йод", "click Сохранить"} << ""
                                    << "saved"
                                    << "Щука, ёж и Йод";
    // "press" must give the same result as "click". The page's button calls clicked() from its
    // accessible press action, so either route sets `saved`.
    QTest::newRow("press a button") << QStringList{"focus Имя", "type abc", "press Сохранить"} << ""
                                    << "saved"
                                    << "abc";
    // With no field focused, the Column handles both keys: Esc through Keys.onEscapePressed and
    // Alt+Left through the modifier test. Each append ends with a space, hence the trailing one.
    QTest::newRow("keys") << QStringList{"key Esc", "key Alt+Left"} << ""
                          << "keys"
                          << "Esc Alt+Left ";
    QTest::newRow("long press a row") << QStringList{"long press Строка"} << ""
                                      << "longPresses"
                                      << "1";
    // The page has a single list item. The expected `longPresses` of 1 shows that this row was
    // long-pressed before the step failed to find a second one, reported with an empty name and
    // the list-item role.
    QTest::newRow("select two rows needs two")
        << QStringList{"select two rows"} << "nothing showing named \"\" with role list item"
        << "longPresses"
        << "1";
    QTest::newRow("fresh profile, wait") << QStringList{"fresh profile", "wait 20"} << ""
                                         << "saved"
                                         << "";
    QTest::newRow("wait without a number") << QStringList{"wait soon"} << "wait takes milliseconds (0 to 60000)"
                                           << "saved"
                                           << "";
    QTest::newRow("wait for what shows") << QStringList{"wait for Сохранить", "focus Имя", "type x", "click Сохранить"}
                                         << ""
                                         << "saved"
                                         << "x";
    // The short driver time-out set in steps() keeps this failing wait brief, and the message
    // names what never appeared.
    QTest::newRow("wait for what never shows")
        << QStringList{"wait for Отправлено"} << "nothing showing named \"Отправлено\""
        << "saved"
        << "";
    QTest::newRow("unknown") << QStringList{"dance"} << "unknown set-up step \"dance\""
                             << "saved"
                             << "";
    // A step word without its argument is not a step, so "click" alone is reported as unknown.
    QTest::newRow("a step's name without its argument") << QStringList{"click"} << "unknown set-up step \"click\""
                                                        << "saved"
                                                        << "";
    QTest::newRow("not a key") << QStringList{"key Blorp"} << "\"Blorp\" is not a key sequence"
                               << "saved"
                               << "";
    QTest::newRow("nothing by that name")
        << QStringList{"click Нет такой кнопки"} << "nothing showing named \"Нет такой кнопки\""
        << "saved"
        << "";
}

// A new engine and window per row make the page properties start from their defaults. The
// navigation callback ignores its arguments, since none of these steps changes pages. Steps run in
// order, the first exception ends them, and its what() text is kept for the check.
void TestScreenTable::steps()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, failure);
    QFETCH(QString, property);
    QFETCH(QString, value);
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(kStepsPage, QUrl(QStringLiteral("qrc:/StepsPage.qml")));
    // The created window is owned here and deleted when the row ends. A null result means the QML
    // did not compile, and errorString() says why.
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(component.create()));
    QVERIFY2(window, qPrintable(component.errorString()));
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    ScreenDriver driver(*window, [](const QString &, bool) {});
    driver.setTimeout(500);
    QString error;
    try {
        for (const QString &step : steps)
            runStep(driver, step);
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    if (failure.isEmpty())
        QVERIFY2(error.isEmpty(), qPrintable(error));
    else
        QVERIFY2(error.startsWith(failure), qPrintable(error));
    // property() takes the name as bytes. The QML-declared properties are readable this way, and
    // the int 1 converts to the text "1".
    QCOMPARE(window->property(property.toUtf8()).toString(), value);
}

// The callback records what it receives as "push " or "go " followed by the location. The step
// "push /compose" must call it exactly once, with push set.
void TestScreenTable::navigation()
{
    QQuickWindow window;
    window.resize(200, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QStringList navigated;
    ScreenDriver driver(window, [&](const QString &location, bool push) {
        navigated.append((push ? QStringLiteral("push ") : QStringLiteral("go ")) + location);
    });
    runStep(driver, QStringLiteral("push /compose"));
    QCOMPARE(navigated, QStringList{QStringLiteral("push /compose")});
}

// QmlWarnings must count binding reference errors, reads through a null property, console.warn,
// console.error and thrown errors. It must stay empty for console.log and for a page with no
// problems.
void TestScreenTable::qmlWarnings_data()
{
    QTest::addColumn<QByteArray>("qml");
    QTest::addColumn<bool>("counted");
    QTest::newRow("a binding's reference error")
        << QByteArray("import QtQuick\nItem { width: noSuchThing.width }") << true;
    QTest::newRow("a binding on null") << QByteArray("import QtQuick\nItem { property Item other; width: other.width }")
                                       << true;
    QTest::newRow("console.warn") << QByteArray("import QtQuick\nItem { Component.onCompleted: console.warn('x') }")
                                  << true;
    QTest::newRow("console.error") << QByteArray("import QtQuick\nItem { Component.onCompleted: console.error('x') }")
                                   << true;
    QTest::newRow("a thrown error") << QByteArray(
        "import QtQuick\nItem { Component.onCompleted: { throw new Error('x') } }")
                                    << true;
    QTest::newRow("console.log") << QByteArray("import QtQuick\nItem { Component.onCompleted: console.log('x') }")
                                 << false;
    QTest::newRow("clean") << QByteArray("import QtQuick\nItem { width: 10; height: width }") << false;
}

void TestScreenTable::qmlWarnings()
{
    QFETCH(QByteArray, qml);
    QFETCH(bool, counted);
    QmlWarnings warnings;
    warnings.setContext(QStringLiteral("row"));
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(qml, QUrl(QStringLiteral("qrc:/Test.qml")));
    std::unique_ptr<QObject> object(component.create());
    QVERIFY2(object, qPrintable(component.errorString()));
    // Lets queued events run, so any message delivered through the event loop is in before seen()
    // is read.
    QCoreApplication::processEvents();
    // The app's own log lines are not QML's.
    const QLoggingCategory relay("velmo.relay"); // named: the macro keeps a pointer to its category
    // Warnings from outside QML, here one in an app category and one plain qWarning, must not be
    // counted. The "clean" and "console.log" rows expect nothing seen despite them.
    qCWarning(relay) << "relay unreachable";
    qWarning("a plain C++ warning");
    const QStringList seen = warnings.seen();
    QCOMPARE(!seen.isEmpty(), counted);
    for (const QString &w : seen)
        QVERIFY2(w.startsWith(QLatin1String("[row] ")), qPrintable(w));
}

QTEST_MAIN(TestScreenTable)
#include "test_screen_table.moc"
