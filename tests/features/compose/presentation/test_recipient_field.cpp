// The recipient field: its controller against the real mail cache on a fake clock, and the QML field
// on an offscreen window driven with real keys.

#include "await.h"
#include "core/async/clock.h"
#include "core/container/service_container.h"
#include "core/platform/app_paths.h"
#include "features/compose/presentation/recipient_field_controller.h"
#include "features/mail/data/cache_revision.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/mail_database.h"
#include "qml_window.h"
#include "sync_support.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QTemporaryDir>
#include <QTest>

using namespace velmo;
using velmo::test::await;
using velmo::test::spin;
using velmo::test::spinUntil;

namespace {

QString show(const QList<MailContact> &contacts)
{
    QStringList out;
    for (const MailContact &c : contacts)
        out << (c.name() ? *c.name() + QStringLiteral(" <") + c.email() + QLatin1Char('>') : c.email());
    return out.join(QStringLiteral(", "));
}

// A mail cache in a temporary folder whose suggestion query can be held back, and a fake clock as
// the app clock.
class FieldWorld {
public:
    // Points the app paths at the temporary folder and opens mail.db there. It then registers that
    // database, a cache built on it and the fake clock in the container, and makes the container
    // current through the scoped instance before seeding. The controllers below are built from a
    // label alone, yet advancing this clock drives their suggestion timers.
    FieldWorld()
    {
        AppPaths::setRoot(_dir.path());
        _db = await(MailDatabase::openWith(databaseLocation().first, _dir.filePath(QStringLiteral("mail.db"))));
        // Each cache change bumps this revision. The lambda holds its own shared pointer, so the
        // revision lives as long as that lambda does.
        auto revision = std::make_shared<CacheRevision>();
        cache = std::make_shared<MailCache>(
            _db, [revision] { revision->bump(); }, clock);
        container.override<Database>(_db);
        container.override<MailCache>(cache);
        // The clock is a member of this object, so the container gets a pointer whose deleter does
        // nothing.
        container.override<Clock>(std::shared_ptr<Clock>(&clock, [](Clock *) {}));
        _scoped = std::make_unique<ServiceContainer::ScopedInstance>(container);
        // Seeds two named contacts whose names both begin with "Ан" and one bare address. So "ан"
        // suggests two, "анна" suggests one and "bo" suggests the bare one.
        await(cache->recordSentTo({MailContact(QStringLiteral("anna@example.org"), QStringLiteral("Анна Смирнова")),
                                   MailContact(QStringLiteral("andrey@example.org"), QStringLiteral("Андрей")),
                                   MailContact(QStringLiteral("boris@example.org"))},
                                  clock.nowMs()));
    }
    ~FieldWorld()
    {
        _scoped.reset();
        AppPaths::setRoot({});
    }

    // Declared first, so it is destroyed last, after the container and cache that point to it.
    FakeClock clock;
    ServiceContainer container;
    std::shared_ptr<MailCache> cache;

private:
    QTemporaryDir _dir;
    std::shared_ptr<Database> _db;
    std::unique_ptr<ServiceContainer::ScopedInstance> _scoped;
};

} // namespace

class TestRecipientField : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void typing_data();
    void typing();
    void commitPending_data();
    void commitPending();
    void suggestionsFollowTheText();
    void noStaleListAfterAFastSeparator();
    void keysOnAWindow();
    void pastedListOnAWindow();
    void focusLossCommits();
    void endItemGoneGivesTheRoomBack();

private:
    // Members are destroyed in reverse order: the QML window that uses the controller goes first,
    // then the controller, then the world it relies on. input only points into the window's scene.
    struct Window {
        std::unique_ptr<FieldWorld> world;
        std::unique_ptr<RecipientFieldController> controller;
        std::unique_ptr<velmo::test::QmlWindow> window;
        QQuickItem *input = nullptr;
    };
    std::unique_ptr<Window> window();
    void type(Window &w, const QString &text);
};

// ---- the controller ----

void TestRecipientField::typing_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("chips");
    QTest::addColumn<QString>("left");
    QTest::newRow("comma") << "Anna@Example.org,"
                           << "anna@example.org"
                           << "";
    QTest::newRow("semicolon") << "anna@example.org;"
                               << "anna@example.org"
                               << "";
    QTest::newRow("space") << "anna@example.org "
                           << "anna@example.org"
                           << "";
    QTest::newRow("twice") << "anna@example.org,ANNA@example.org,"
                           << "anna@example.org"
                           << "";
    QTest::newRow("word and a space") << "anna "
                                      << ""
                                      << "anna ";
    QTest::newRow("two semicolons") << "anna@example.org;;"
                                    << "anna@example.org"
                                    << ";";
    QTest::newRow("no dot after @") << "anna@example,"
                                    << ""
                                    << "anna@example,";
    QTest::newRow("quote") << "an\"na@example.org,"
                           << ""
                           << "an\"na@example.org,";
    QTest::newRow("parenthesis") << "anna(x)@example.org,"
                                 << ""
                                 << "anna(x)@example.org,";
    QTest::newRow("no-break space") << QStringLiteral("an\u00a0na@example.org,") << ""
                                    << QStringLiteral("an\u00a0na@example.org,");
}

// Each character is appended to whatever text the controller left, not to the whole key string. In
// "twice", the second address starts from an empty text, matches the existing chip and adds none.
void TestRecipientField::typing()
{
    QFETCH(QString, keys);
    FieldWorld world;
    RecipientFieldController field(QStringLiteral("Кому"));
    QString typed;
    for (const QChar ch : keys) {
        typed = field.text() + ch;
        field.onChanged(typed);
    }
    QTEST(show(field.contacts()), "chips");
    QTEST(field.text(), "left");
}

void TestRecipientField::commitPending_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QVariant>("address"); // null: no address
    // Rows with QVariant() expect no address. This row's QVariant(QString()) is valid, so it
    // expects an address equal to an empty string.
    QTest::newRow("nothing") << "  " << QVariant(QString());
    QTest::newRow("address") << " Bob@Example.org " << QVariant(QStringLiteral("bob@example.org"));
    QTest::newRow("one separator dropped") << "bob@example.org;" << QVariant(QStringLiteral("bob@example.org"));
    QTest::newRow("two separators") << "bob@example.org;;" << QVariant();
    QTest::newRow("no address") << "bob" << QVariant();
    QTest::newRow("colon") << "bob:x@example.org" << QVariant();
    QTest::newRow("angle brackets") << "<bob@example.org>" << QVariant();
    QTest::newRow("two @") << "bob@x@example.org" << QVariant();
    QTest::newRow("Cyrillic domain") << QStringLiteral("Иван@Почта.рф") << QVariant(QStringLiteral("иван@почта.рф"));
}

void TestRecipientField::commitPending()
{
    QFETCH(QString, text);
    QFETCH(QVariant, address);
    // Calls the static parser directly, so no cache or container is needed. Surrounding spaces are
    // trimmed, one trailing separator is dropped and the result is lowercased, Cyrillic included.
    const std::optional<QString> got = RecipientFieldController::_pendingAddress(text);
    QCOMPARE(got.has_value(), address.isValid());
    if (got)
        QCOMPARE(*got, address.toString());
}

void TestRecipientField::suggestionsFollowTheText()
{
    FieldWorld world;
    RecipientFieldController field(QStringLiteral("Кому"));
    field.onChanged(QStringLiteral("а"));
    field.onChanged(QStringLiteral("ан"));
    // The delay runs on the fake clock: one millisecond short of it, plus 50 ms of real event
    // processing, still gives no list. The last millisecond starts the query, which returns both
    // "Ан" names.
    world.clock.advance(RecipientFieldController::kSuggestDelayMs - 1);
    spin(50);
    QVERIFY(field.suggestions().isEmpty());
    world.clock.advance(1);
    QVERIFY(spinUntil([&] { return field.suggestions().size() == 2; }));
    QVERIFY(show(field.suggestions()).contains(QStringLiteral("Анна Смирнова <anna@example.org>")));
    // Back to one letter: the list goes 150 ms later.
    field.onChanged(QStringLiteral("а"));
    QCOMPARE(field.suggestions().size(), 2);
    // The old list stays until the delay passes and is emptied during the clock advance itself,
    // before any event processing.
    world.clock.advance(RecipientFieldController::kSuggestDelayMs);
    QVERIFY(field.suggestions().isEmpty());
    // Down and Enter take the suggestion with its name.
    field.onChanged(QStringLiteral("анна"));
    world.clock.advance(RecipientFieldController::kSuggestDelayMs);
    QVERIFY(spinUntil([&] { return field.suggestions().size() == 1; }));
    // With nothing highlighted, one step down lands on index 0.
    field.moveHighlight(1);
    QCOMPARE(field.highlighted(), 0);
    field.accept();
    QCOMPARE(show(field.contacts()), QStringLiteral("Анна Смирнова <anna@example.org>"));
    QCOMPARE(field.text(), QString());
    QVERIFY(field.suggestions().isEmpty());
}

// Covers three races, each checked after 200 ms of event processing so that a late answer would
// already have landed: a query overtaken by a separator, an older query overtaken by a newer one,
// and a timer armed for text that became a chip first.
void TestRecipientField::noStaleListAfterAFastSeparator()
{
    FieldWorld world;
    RecipientFieldController field(QStringLiteral("Кому"));
    // The query for "anna@example.org" starts, then the comma makes the text a chip before it lands.
    field.onChanged(QStringLiteral("anna@example.org"));
    world.clock.advance(RecipientFieldController::kSuggestDelayMs);
    field.onChanged(QStringLiteral("anna@example.org,"));
    spin(200);
    QCOMPARE(show(field.contacts()), QStringLiteral("anna@example.org"));
    QVERIFY(field.suggestions().isEmpty());
    // An older query answering after a newer text: only the newest counts.
    field.onChanged(QStringLiteral("бо"));
    world.clock.advance(RecipientFieldController::kSuggestDelayMs);
    field.onChanged(QStringLiteral("ан"));
    world.clock.advance(RecipientFieldController::kSuggestDelayMs);
    QVERIFY(spinUntil([&] { return !field.suggestions().isEmpty(); }));
    spin(200);
    QVERIFY(!show(field.suggestions()).contains(QStringLiteral("boris")));
    // The timer of a text that became a chip never fires a query.
    field.onChanged(QStringLiteral("bo"));
    field.onChanged(QStringLiteral("boris@example.org;"));
    world.clock.advance(RecipientFieldController::kSuggestDelayMs);
    spin(200);
    QVERIFY(field.suggestions().isEmpty());
}

// ---- the field on a window ----

std::unique_ptr<TestRecipientField::Window> TestRecipientField::window()
{
    auto w = std::make_unique<Window>();
    w->world = std::make_unique<FieldWorld>();
    w->controller = std::make_unique<RecipientFieldController>(QStringLiteral("Кому"));
    w->window = std::make_unique<velmo::test::QmlWindow>();
    w->window->engine().rootContext()->setContextProperty(QStringLiteral("fieldController"), w->controller.get());
    const bool loaded = w->window->load(R"(
import QtQuick
import Velmo
Item {
    objectName: "root"
    property Component end: null
    Column {
        width: parent.width
        RecipientField { objectName: "field"; width: parent.width; controller: fieldController; autofocus: true; endItem: parent.parent.end }
        AppTextField { objectName: "next"; width: parent.width; hint: "Тема" }
    }
})",
                                        {480, 400});
    if (!loaded) {
        qWarning().noquote() << w->window->error();
        return nullptr;
    }
    w->input = w->window->find(QStringLiteral("recipientInput"));
    return w;
}

// Each character goes to the window as a key click with no key code but with its text, so Cyrillic
// letters and punctuation arrive as typed text.
void TestRecipientField::type(Window &w, const QString &text)
{
    for (const QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, w.window->window(), Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

void TestRecipientField::keysOnAWindow()
{
    auto w = window();
    QVERIFY(w && w->input);
    // Keys go to the focused item, so typing waits until the editor holds focus.
    QVERIFY(spinUntil([&] { return w->input->property("editor").value<QQuickItem *>()->hasActiveFocus(); }));
    type(*w, QStringLiteral("ан"));
    w->world->clock.advance(RecipientFieldController::kSuggestDelayMs);
    QVERIFY(spinUntil([&] { return w->controller->suggestions().size() == 2; }));
    // Two Downs give index 1 and the Up returns to 0. Return then accepts a named suggestion and
    // empties the input.
    QTest::keyClick(w->window->window(), Qt::Key_Down);
    QTest::keyClick(w->window->window(), Qt::Key_Down);
    QCOMPARE(w->controller->highlighted(), 1);
    QTest::keyClick(w->window->window(), Qt::Key_Up);
    QTest::keyClick(w->window->window(), Qt::Key_Return);
    QCOMPARE(w->controller->contacts().size(), 1);
    QVERIFY(w->controller->contacts().first().name().has_value());
    QCOMPARE(w->input->property("text").toString(), QString());
    // Typed, invalid, kept; Esc hides open suggestions first.
    type(*w, QStringLiteral("bo"));
    w->world->clock.advance(RecipientFieldController::kSuggestDelayMs);
    QVERIFY(spinUntil([&] { return !w->controller->suggestions().isEmpty(); }));
    // Esc only hides the list. The Return after it leaves the invalid "bo" in the input instead of
    // making a chip.
    QTest::keyClick(w->window->window(), Qt::Key_Escape);
    QVERIFY(w->controller->suggestions().isEmpty());
    QTest::keyClick(w->window->window(), Qt::Key_Return);
    QCOMPARE(w->controller->contacts().size(), 1);
    QCOMPARE(w->input->property("text").toString(), QStringLiteral("bo"));
    // Backspace empties the input, then removes the last chip.
    QTest::keyClick(w->window->window(), Qt::Key_Backspace);
    QTest::keyClick(w->window->window(), Qt::Key_Backspace);
    QCOMPARE(w->controller->contacts().size(), 1);
    QTest::keyClick(w->window->window(), Qt::Key_Backspace);
    QCOMPARE(w->controller->contacts().size(), 0);
    // The same address in other case is dropped as a duplicate.
    type(*w, QStringLiteral("Carl@Example.org, carl@example.org;"));
    QCOMPARE(show(w->controller->contacts()), QStringLiteral("carl@example.org"));
    QCOMPARE(w->input->property("text").toString(), QString());
    // A long address takes the whole line while typed; once it is a chip the empty input is narrow again.
    type(*w, QStringLiteral("konstantin.konstantinopolsky@verylongdomain.example.org"));
    // The window is 480 wide, so more than 300 means the input took the line. Under 200 after the
    // comma means it shrank back.
    QVERIFY(spinUntil([&] { return w->input->width() > 300; }));
    type(*w, QStringLiteral(","));
    QCOMPARE(w->controller->contacts().size(), 2);
    QVERIFY(spinUntil([&] { return w->input->width() < 200; }));
}

void TestRecipientField::pastedListOnAWindow()
{
    auto w = window();
    QVERIFY(w && w->input);
    QQuickItem *editor = w->input->property("editor").value<QQuickItem *>();
    QVERIFY(spinUntil([&] { return editor->hasActiveFocus(); }));
    // Inserting the whole list at once turns the two addresses into chips, keeping the name and
    // lowercasing the address. The pieces that are not addresses stay in the input, joined by ",
    // ".
    QMetaObject::invokeMethod(editor, "insert", Q_ARG(int, 0),
                              Q_ARG(QString, QStringLiteral("Имя Фамилия <A@B.ru>; c@d.ru, просто текст; x@")));
    QCOMPARE(show(w->controller->contacts()), QStringLiteral("Имя Фамилия <a@b.ru>, c@d.ru"));
    QCOMPARE(w->input->property("text").toString(), QStringLiteral("просто текст, x@"));
}

void TestRecipientField::focusLossCommits()
{
    auto w = window();
    QVERIFY(w && w->input);
    QQuickItem *editor = w->input->property("editor").value<QQuickItem *>();
    QVERIFY(spinUntil([&] { return editor->hasActiveFocus(); }));
    type(*w, QStringLiteral("Dora@Example.org"));
    // Tab moves focus to the next field. Leaving with a valid address commits it; leaving with an
    // invalid one keeps the text and adds nothing.
    QTest::keyClick(w->window->window(), Qt::Key_Tab);
    QVERIFY(!editor->hasActiveFocus());
    QCOMPARE(show(w->controller->contacts()), QStringLiteral("dora@example.org"));
    // An invalid text stays when the focus leaves.
    editor->forceActiveFocus();
    type(*w, QStringLiteral("dora@"));
    QTest::keyClick(w->window->window(), Qt::Key_Tab);
    QCOMPARE(w->input->property("text").toString(), QStringLiteral("dora@"));
    QCOMPARE(w->controller->contacts().size(), 1);
}

// Without its end item ("Копия" once the copies show) the line is wider again: an input that had
// to wrap under the chips comes back beside them.
void TestRecipientField::endItemGoneGivesTheRoomBack()
{
    auto w = window();
    QVERIFY(w && w->input);
    // A 230-wide end item leaves too little room beside the chip, so the input drops to a second
    // row (y above 20). Clearing end lets it return to the first row (y below 10).
    QQmlComponent end(&w->window->engine());
    end.setData("import QtQuick\nRectangle { implicitWidth: 230; implicitHeight: 30 }",
                QUrl(QStringLiteral("qrc:/End.qml")));
    QQuickItem *root = w->window->find(QStringLiteral("root"));
    root->setProperty("end", QVariant::fromValue(&end));
    type(*w, QStringLiteral("carl@example.org,"));
    QCOMPARE(w->controller->contacts().size(), 1);
    QVERIFY(spinUntil([&] { return w->input->y() > 20; }));
    root->setProperty("end", QVariant::fromValue<QQmlComponent *>(nullptr));
    QVERIFY(spinUntil([&] { return w->input->y() < 10; }));
}

// A GUI application main, since these tests open a QML window.
QTEST_MAIN(TestRecipientField)
#include "test_recipient_field.moc"
