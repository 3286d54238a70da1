// The compose page on an offscreen window with real keys, over the compose world (accounts, the
// harness Dovecot, the real outbox on a fake clock).

#include "compose_support.h"
#include "features/compose/data/outbox_controller.h"
#include "harness.h"
#include "qml_window.h"
#include "sync_support.h"

#include <QQmlContext>
#include <QQuickItem>
#include <QTest>

using namespace velmo;
using velmo::test::spin;
using velmo::test::spinUntil;

class TestComposeScreen : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void typedMessageGoesToTheOutbox();
    void closingAsksOnlyAfterChanges();
    void openingIsNoEdit_data();
    void openingIsNoEdit();
    void longQuoteIsDrawnWhereverScrolled();

private:
    std::unique_ptr<test::QmlWindow> open(const ComposeRequest &request = {});
    void type(const QString &text);
    QQuickItem *editorOf(const char *objectName);

    test::SessionBus _bus;
    test::Dovecot _imap;
    std::unique_ptr<test::QmlWindow> _w;
};

void TestComposeScreen::initTestCase()
{
    QVERIFY2(_bus.start(/*keyring*/ true, /*notifications*/ false), qPrintable(_bus.error()));
    QVERIFY2(_imap.start(), qPrintable(_imap.error()));
}

std::unique_ptr<test::QmlWindow> TestComposeScreen::open(const ComposeRequest &request)
{
    auto w = std::make_unique<test::QmlWindow>();
    w->engine().rootContext()->setContextProperty(QStringLiteral("openingRequest"), QVariant::fromValue(request));
    if (!w->load("import QtQuick\nimport Velmo\n"
                 "Item { ComposeScreen { objectName: \"page\"; anchors.fill: parent; request: openingRequest } }",
                 {760, 700})) {
        qWarning().noquote() << w->error();
        return nullptr;
    }
    return w;
}

void TestComposeScreen::type(const QString &text)
{
    for (const QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, _w->window(), Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

QQuickItem *TestComposeScreen::editorOf(const char *objectName)
{
    QQuickItem *field = _w->find(QString::fromLatin1(objectName));
    return field ? field->property("editor").value<QQuickItem *>() : nullptr;
}

void TestComposeScreen::typedMessageGoesToTheOutbox()
{
    test::ComposeWorld world(_imap);
    _w = open();
    QVERIFY(_w);
    // To is empty: the focus starts there; Tab goes on over "Копия" to the subject, then to the
    // text, committing the typed address on the way.
    QQuickItem *to = _w->find(QStringLiteral("recipientInput"))->property("editor").value<QQuickItem *>();
    QVERIFY(spinUntil([&] { return to->hasActiveFocus(); }));
    type(QStringLiteral("Bob@Example.org"));
    QTest::keyClick(_w->window(), Qt::Key_Tab);
    QCOMPARE(_w->window()->activeFocusItem()->objectName(), QStringLiteral("copiesButton"));
    QTest::keyClick(_w->window(), Qt::Key_Tab);
    QVERIFY(editorOf("subjectField")->hasActiveFocus());
    type(QStringLiteral("Отчёт"));
    QTest::keyClick(_w->window(), Qt::Key_Tab);
    QVERIFY(editorOf("bodyField")->hasActiveFocus());
    type(QStringLiteral("Привет!"));
    QTest::keyClick(_w->window(), Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClick(_w->window(), Qt::Key_Return, Qt::ControlModifier); // held: still one message
    QCOMPARE(world.outbox().state().size(), 1);
    const OutgoingMessage &m = world.outbox().state().first()->message();
    QCOMPARE(m.to, QList<MailContact>{MailContact(QStringLiteral("bob@example.org"))});
    QCOMPARE(m.subject, QStringLiteral("Отчёт"));
    QCOMPARE(m.text, QStringLiteral("Привет!\n\nС уважением,\nАлиса\n\nОтправлено из Velmo"));
    _w.reset();
}

void TestComposeScreen::closingAsksOnlyAfterChanges()
{
    test::ComposeWorld world(_imap);
    _w = open();
    QVERIFY(_w);
    QQuickItem *page = _w->find(QStringLiteral("page"));
    QVERIFY(spinUntil([&] { return page->property("canPop").toBool(); }));
    // A change, undone: the page asks its model, which finds nothing to lose and says nothing.
    QQuickItem *to = _w->find(QStringLiteral("recipientInput"))->property("editor").value<QQuickItem *>();
    QVERIFY(spinUntil([&] { return to->hasActiveFocus(); }));
    editorOf("subjectField")->forceActiveFocus();
    type(QStringLiteral("x"));
    QVERIFY(!page->property("canPop").toBool());
    QTest::keyClick(_w->window(), Qt::Key_Backspace);
    QVERIFY(page->property("canPop").toBool());
    QMetaObject::invokeMethod(page, "popRefused");
    QTest::qWait(0);
    QObject *dialog = nullptr;
    for (QObject *o : page->findChildren<QObject *>()) {
        if (o->property("title").toString() == QStringLiteral("Удалить черновик?"))
            dialog = o;
    }
    QVERIFY(dialog);
    QVERIFY(!dialog->property("visible").toBool());
    // A real change asks "Удалить черновик?".
    type(QStringLiteral("Тема"));
    QMetaObject::invokeMethod(page, "popRefused");
    QVERIFY(spinUntil([&] { return dialog->property("visible").toBool(); }));
    _w.reset();
}

void TestComposeScreen::openingIsNoEdit_data()
{
    QTest::addColumn<ComposeRequest>("request");
    QTest::addColumn<bool>("canPop");
    QTest::addColumn<QString>("sentEnd"); // how the text sent as it opened ends
    QTest::newRow("new message") << ComposeRequest{} << true << "Отправлено из Velmo";
    // The field shows no-break spaces and paragraph separators as spaces and line breaks: what it
    // made of the quote is what opened, and what goes out.
    ComposeRequest reply;
    reply.mode = ComposeMode::reply;
    MessageItem item;
    item.ref = MessageRef(QStringLiteral("acc-1"), QStringLiteral("INBOX"), 7);
    item.summary.from = MailContact(QStringLiteral("boris@example.org"), QStringLiteral("Борис"));
    item.summary.subject = QStringLiteral("Смета");
    item.summary.date = 1'765'000'000'000;
    reply.original = item;
    reply.originalText = QStringLiteral("Итого 12\u00a0500\u00a0₽\u2029до пятницы");
    reply.accountId = QStringLiteral("acc-1");
    QTest::newRow("reply quoting no-break spaces") << reply << true << "> Итого 12 500 ₽\n> до пятницы";
    // Taken back from the outbox: the user's own message, never left unasked.
    OutgoingMessage kept;
    kept.to = {MailContact(QStringLiteral("bob@example.org"))};
    kept.subject = QStringLiteral("Отчёт");
    kept.text = QStringLiteral("Почти готово");
    QTest::newRow("message taken back") << ComposeRequest::restoring(kept) << false << "Почти готово";
}

void TestComposeScreen::openingIsNoEdit()
{
    QFETCH(ComposeRequest, request);
    QFETCH(bool, canPop);
    QFETCH(QString, sentEnd);
    test::ComposeWorld world(_imap);
    if (request.restore)
        request.restore->account = world.world.account;
    _w = open(request);
    QVERIFY(_w);
    QQuickItem *page = _w->find(QStringLiteral("page"));
    QQuickItem *body = editorOf("bodyField");
    QVERIFY(spinUntil([&] { return !body->property("text").toString().isEmpty(); }));
    spin(50);
    QCOMPARE(page->property("canPop").toBool(), canPop);
    if (!request.original && !request.restore) {
        editorOf("subjectField")->forceActiveFocus();
        type(QStringLiteral("Тема"));
        QVERIFY(!page->property("canPop").toBool());
        QTest::keyClick(_w->window(), Qt::Key_Backspace);
        QTest::keyClick(_w->window(), Qt::Key_Backspace);
        QTest::keyClick(_w->window(), Qt::Key_Backspace);
        QTest::keyClick(_w->window(), Qt::Key_Backspace);
        QVERIFY(page->property("canPop").toBool());
        return; // nobody to send to
    }
    QTest::keyClick(_w->window(), Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(world.outbox().state().size(), 1);
    const QString sent = world.outbox().state().first()->message().text;
    QVERIFY2(sent.endsWith(sentEnd), qPrintable(QString(sent).replace(QLatin1Char('\n'), QStringLiteral("\\n"))));
    _w.reset();
}

// Past ten thousand characters the text field builds only the lines in view; what is in view must
// follow the page's scrolling, at the end of the quote and back at its start.
void TestComposeScreen::longQuoteIsDrawnWhereverScrolled()
{
    test::ComposeWorld world(_imap);
    ComposeRequest request;
    request.mode = ComposeMode::reply;
    MessageItem item;
    item.ref = MessageRef(QStringLiteral("acc-1"), QStringLiteral("INBOX"), 7);
    item.summary.from = MailContact(QStringLiteral("boris@example.org"), QStringLiteral("Борис"));
    item.summary.subject = QStringLiteral("Длинное письмо");
    item.summary.date = 1'765'000'000'000;
    request.original = item;
    QStringList lines;
    for (int i = 0; i < 1500; ++i)
        lines << QStringLiteral("Строка %1 длинного письма, которое цитируют целиком.").arg(i);
    request.originalText = lines.join(QLatin1Char('\n'));
    request.accountId = QStringLiteral("acc-1");
    _w = open(request);
    QVERIFY(_w);
    QQuickItem *page = _w->find(QStringLiteral("page"));
    QQuickItem *body = editorOf("bodyField");
    QVERIFY(spinUntil([&] {
        return body->property("text").toString().endsWith(
            QStringLiteral("Строка 1499 длинного письма, которое цитируют целиком."));
    }));
    QVERIFY(body->property("text").toString().size() > 10000);
    // Filling the field at opening is no edit.
    QVERIFY(spinUntil([&] { return page->property("canPop").toBool(); }));
    QVERIFY(body->hasActiveFocus());

    // The lower half of the window: the text field's lines, or only the background.
    auto inkBelow = [&] {
        const QImage image = _w->grab();
        const QRgb background = image.pixel(image.width() - 30, image.height() - 5);
        int ink = 0;
        for (int y = image.height() / 2; y < image.height(); y += 2) {
            for (int x = 0; x < image.width() - 40; x += 2)
                ink += image.pixel(x, y) != background ? 1 : 0;
        }
        return ink;
    };
    QVERIFY(inkBelow() > 200);
    QTest::keyClick(_w->window(), Qt::Key_End, Qt::ControlModifier);
    QVERIFY(spinUntil([&] { return inkBelow() > 200; }));
    QTest::keyClick(_w->window(), Qt::Key_Home, Qt::ControlModifier);
    QVERIFY(spinUntil([&] { return inkBelow() > 200; }));
    _w.reset();
}

QTEST_MAIN(TestComposeScreen)
#include "test_compose_screen.moc"
