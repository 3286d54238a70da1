// The compose page on an offscreen window with real keys, over the compose world (accounts, the
// harness Dovecot, the real outbox on a fake clock).

#include "../sync/sync_support.h"
#include "compose_support.h"
#include "features/compose/data/outbox_controller.h"
#include "harness.h"
#include "qml_window.h"

#include <QQuickItem>
#include <QTest>

using namespace velmo;
using velmo::test::spinUntil;

// Each test builds its own ComposeWorld and opens a fresh window into _w. The session bus and the
// Dovecot harness are started once, in initTestCase, for all the tests.
class TestComposeScreen : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void typedMessageGoesToTheOutbox();
    void closingAsksOnlyAfterChanges();

private:
    std::unique_ptr<test::QmlWindow> open();
    void type(const QString &text);
    QQuickItem *editorOf(const char *objectName);

    test::SessionBus _bus;
    test::Dovecot _imap;
    std::unique_ptr<test::QmlWindow> _w;
};

void TestComposeScreen::initTestCase()
{
    // The bus runs with a keyring and without notifications. If either start fails, setup stops
    // with the harness's own error text.
    QVERIFY2(_bus.start(/*keyring*/ true, /*notifications*/ false), qPrintable(_bus.error()));
    QVERIFY2(_imap.start(), qPrintable(_imap.error()));
}

std::unique_ptr<test::QmlWindow> TestComposeScreen::open()
{
    auto w = std::make_unique<test::QmlWindow>();
    // The page is named "page" so the tests can find it. On a load error this logs the error and
    // returns null, and the callers' QVERIFY turns that into a failure.
    if (!w->load("import QtQuick\nimport Velmo\nItem { ComposeScreen { objectName: \"page\"; anchors.fill: parent } }",
                 {760, 700})) {
        qWarning().noquote() << w->error();
        return nullptr;
    }
    return w;
}

void TestComposeScreen::type(const QString &text)
{
    // Each character goes out as its own click, with Key_unknown and the character as its text, so
    // Cyrillic reaches the focused editor the same way Latin does.
    for (const QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, _w->window(), Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

QQuickItem *TestComposeScreen::editorOf(const char *objectName)
{
    // Fields expose their inner text item through an "editor" property. A missing field gives null
    // here instead of a dereference.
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
    // Focus reaches the recipient editor only after the page has set itself up, so the test spins
    // until it does instead of checking once.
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
    // Ctrl+Return sends the message. The second press checks that sending does not happen again.
    QTest::keyClick(_w->window(), Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClick(_w->window(), Qt::Key_Return, Qt::ControlModifier); // held: still one message
    QCOMPARE(world.outbox().state().size(), 1);
    const OutgoingMessage &m = world.outbox().state().first()->message();
    // The address was typed in mixed case and committed by the Tab; it is stored lowercased.
    QCOMPARE(m.to, QList<MailContact>{MailContact(QStringLiteral("bob@example.org"))});
    QCOMPARE(m.subject, QStringLiteral("Отчёт"));
    // The stored text is the typed body with the signature and footer appended after it.
    QCOMPARE(m.text, QStringLiteral("Привет!\n\nС уважением,\nАлиса\n\nОтправлено из Velmo"));
    // The window is destroyed here, while world is still alive. world itself is only destroyed at
    // the end of this scope.
    _w.reset();
}

void TestComposeScreen::closingAsksOnlyAfterChanges()
{
    test::ComposeWorld world(_imap);
    _w = open();
    QVERIFY(_w);
    QQuickItem *page = _w->find(QStringLiteral("page"));
    // canPop is true for an untouched page. Waiting for it also waits for the page to finish
    // loading.
    QVERIFY(spinUntil([&] { return page->property("canPop").toBool(); }));
    // A change, undone: the page asks its model, which finds nothing to lose and says nothing.
    QQuickItem *to = _w->find(QStringLiteral("recipientInput"))->property("editor").value<QQuickItem *>();
    QVERIFY(spinUntil([&] { return to->hasActiveFocus(); }));
    // Focus is moved to the subject directly, without the Tab walk the other test checks.
    editorOf("subjectField")->forceActiveFocus();
    type(QStringLiteral("x"));
    // A single typed character is enough to clear canPop.
    QVERIFY(!page->property("canPop").toBool());
    QTest::keyClick(_w->window(), Qt::Key_Backspace);
    // popRefused is invoked by name, as a pop attempt the page turned down. qWait(0) lets queued
    // work run before the dialog is looked at.
    QMetaObject::invokeMethod(page, "popRefused");
    QTest::qWait(0);
    QObject *dialog = nullptr;
    // The dialog is found by its title among all the page's children, so it can be found even
    // while hidden.
    for (QObject *o : page->findChildren<QObject *>()) {
        if (o->property("title").toString() == QStringLiteral("Удалить черновик?"))
            dialog = o;
    }
    QVERIFY(dialog);
    // After the backspace the subject is empty again, so the refused pop leaves the dialog hidden.
    QVERIFY(!dialog->property("visible").toBool());
    // A real change asks "Удалить черновик?".
    type(QStringLiteral("Тема"));
    QMetaObject::invokeMethod(page, "popRefused");
    // With real text in the subject, the refused pop shows the dialog, which may become visible
    // only on a later turn.
    QVERIFY(spinUntil([&] { return dialog->property("visible").toBool(); }));
    _w.reset();
}

QTEST_MAIN(TestComposeScreen)
#include "test_compose_screen.moc"
