// The account page in the real root window over the app's real services: what leaving the page
// writes (name, signature), the notification switch, the relay-held mailbox, removal through the
// confirmation dialog, and the save when the window closes without popping the page.

#include "account_screens_world.h"
#include "await.h"
#include "core/settings/preferences_store.h"
#include "features/accounts/data/account_repository.h"
#include "features/accounts/data/accounts_controller.h"
#include "features/accounts/domain/account_secret.h"
#include "features/accounts/domain/signature.h"
#include "harness.h"
#include "sync_support.h"
#include "ui/navigation/app_router.h"
#include "ui/navigation/app_routes.h"

#include <QPointer>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

using namespace velmo;
using velmo::test::AccountScreensWorld;
using velmo::test::await;
using velmo::test::spin;
using velmo::test::spinUntil;

namespace {

using OptionalText = std::optional<QString>;

} // namespace

// Each test builds its own AccountScreensWorld over the same three servers, which initTestCase
// starts once and which stay up for every test and data row.
class TestAccountSettingsPage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void leaving_data();
    void leaving();
    void relayHeldMailboxHasNoSwitch();
    void removal_data();
    void removal();
    void closingTheWindowSaves();

private:
    // A mailbox with `senderName` and `signature` stored, its page open under "/settings".
    EmailAccount openPage(AccountScreensWorld &w, OptionalText senderName, OptionalText signature,
                          bool onRelay = false);

    test::SessionBus _bus;
    test::Dovecot _imap;
    test::SmtpServer _smtp;
};

void TestAccountSettingsPage::initTestCase()
{
    // The session bus, Dovecot and SMTP server are started in this order, and any failure stops
    // the whole case with that server's own error text.
    QVERIFY2(_bus.start(true, true), qPrintable(_bus.error()));
    QVERIFY2(_imap.start(), qPrintable(_imap.error()));
    QVERIFY2(_smtp.start(), qPrintable(_smtp.error()));
}

// Stores a password mailbox with the fixed id "acc-page" through AccountsController and waits for
// the add to finish. It then opens "/settings" and pushes the account page on top of it, so that
// leaving the page lands back on "/settings". It returns the account as the controller now holds
// it, which assumes the add succeeded.
EmailAccount TestAccountSettingsPage::openPage(AccountScreensWorld &w, OptionalText senderName, OptionalText signature,
                                               bool onRelay)
{
    EmailAccount mailbox;
    mailbox.id = QStringLiteral("acc-page");
    mailbox.email = _imap.user();
    mailbox.username = _imap.user();
    mailbox.senderName = senderName;
    mailbox.signatureText = signature;
    mailbox.onRelay = onRelay;
    // IMAP is reached over implicit TLS on Dovecot's TLS port, and SMTP over STARTTLS, so the
    // relay-held test can compare both endpoints in its servers text.
    mailbox.imap = ServerEndpoint{_imap.host(), _imap.tlsPort(), ConnectionSecurity::tls};
    mailbox.smtp = ServerEndpoint{_smtp.host(), _smtp.port(), ConnectionSecurity::starttls};
    auto accounts = w.container().get<AccountsController>();
    await(accounts->add(mailbox, std::make_shared<PasswordSecret>(_imap.password())));
    w.router().go(QStringLiteral("/settings"));
    w.router().push(AppRoutes::accountSettings(mailbox.id));
    // A missing page only logs a warning, because QVERIFY expands to a bare return and cannot be
    // used in a function that returns EmailAccount. The test's next checks on the page fail
    // instead.
    if (!spinUntil([&] { return w.find(QStringLiteral("name")) != nullptr; }))
        qWarning("the account page did not open");
    // Lets the page finish loading before callers read its fields.
    w.settle();
    return *accounts->byId(mailbox.id);
}

void TestAccountSettingsPage::leaving_data()
{
    QTest::addColumn<OptionalText>("storedName");
    QTest::addColumn<OptionalText>("storedSignature");
    QTest::addColumn<QString>("typedName"); // appended to the name field ("" leaves it)
    QTest::addColumn<QString>("signatureShown"); // after typing the name
    QTest::addColumn<QString>("typedSignature"); // replaces the signature; "-" leaves it, "" clears it
    QTest::addColumn<bool>("written");
    QTest::addColumn<OptionalText>("nameAfter");
    QTest::addColumn<OptionalText>("signatureAfter");

    const QString anna = QStringLiteral("Анна");
    const QString annaPetrova = QStringLiteral("Анна Петрова");
    const QString own = QStringLiteral("Анна, отдел продаж");
    // Anna is stored with no signature. Typing " Петрова" makes the shown signature
    // defaultSignature("Анна Петрова"), yet the stored signature stays none because it was never
    // edited by hand.
    QTest::newRow("the untouched default follows the name while typing")
        << OptionalText(anna) << OptionalText() << QStringLiteral(" Петрова") << defaultSignature(annaPetrova) << "-"
        << true << OptionalText(annaPetrova) << OptionalText();
    QTest::newRow("a hand-edited signature stays when the name changes")
        << OptionalText(anna) << OptionalText(own) << QStringLiteral(" Петрова") << own << "-" << true
        << OptionalText(annaPetrova) << OptionalText(own);
    QTest::newRow("a signature edited on the page, then the name")
        << OptionalText(anna) << OptionalText() << QString() << defaultSignature(anna) << own << true
        << OptionalText(anna) << OptionalText(own);
    // Clearing the field stores an empty string, which differs from std::nullopt (the untouched
    // default). The compare checks the difference.
    QTest::newRow("a cleared signature is stored empty, not as none")
        << OptionalText(anna) << OptionalText() << QString() << defaultSignature(anna) << "" << true
        << OptionalText(anna) << OptionalText(QString());
    // Nothing typed and nothing cleared: the row expects no changed signal and an unchanged stored
    // accounts string.
    QTest::newRow("no changes write nothing")
        << OptionalText(anna) << OptionalText() << QString() << defaultSignature(anna) << "-" << false
        << OptionalText(anna) << OptionalText();
}

void TestAccountSettingsPage::leaving()
{
    QFETCH(OptionalText, storedName);
    QFETCH(OptionalText, storedSignature);
    QFETCH(QString, typedName);
    QFETCH(QString, signatureShown);
    QFETCH(QString, typedSignature);
    QFETCH(bool, written);
    QFETCH(OptionalText, nameAfter);
    QFETCH(OptionalText, signatureAfter);

    AccountScreensWorld w(_imap, _smtp, nullptr);
    const EmailAccount mailbox = openPage(w, storedName, storedSignature);
    auto accounts = w.container().get<AccountsController>();
    QCOMPARE(w.textOf(QStringLiteral("name")), storedName.value_or(QString()));
    // Before any typing, the field shows whatever signatureFor derives from the stored account.
    QCOMPARE(w.textOf(QStringLiteral("signature")), signatureFor(mailbox));

    // "-" means the signature field is not touched. The signature is edited before the name, so
    // rows with a hand-made signature test that later name typing leaves it alone.
    if (typedSignature != QLatin1String("-")) {
        QVERIFY(w.focusField(QStringLiteral("signature"), true));
        if (typedSignature.isEmpty())
            w.key(Qt::Key_Delete);
        else
            w.type(typedSignature);
        QCOMPARE(w.textOf(QStringLiteral("signature")), typedSignature);
    }
    if (!typedName.isEmpty()) {
        QVERIFY(w.focusField(QStringLiteral("name")));
        w.key(Qt::Key_End);
        // Each key follows the name: the signature shows the default of what is typed so far.
        w.type(typedName.left(2));
        // Checked only while the signature is still the default. For example, Анна plus the first
        // two typed characters " П" must already show defaultSignature("Анна П").
        if (typedSignature == QLatin1String("-") && !storedSignature)
            QCOMPARE(w.textOf(QStringLiteral("signature")), defaultSignature(*storedName + typedName.left(2)));
        w.type(typedName.mid(2));
        QCOMPARE(w.textOf(QStringLiteral("signature")),
                 typedSignature == QLatin1String("-") ? signatureShown : typedSignature);
    }

    // Another change of the stored account meanwhile (the switch) must survive the save.
    w.click(w.find(QStringLiteral("notifications")));
    // The switch's write is awaited before leaving, so the later save must merge over it rather
    // than race with it.
    QTRY_VERIFY(!accounts->byId(mailbox.id)->notificationsEnabled);
    spin(100);
    // Other services keep their own bookkeeping in the same file: what counts is the mailbox list.
    const QString accountsKey = AccountRepository::kAccountsKey;
    auto preferences = w.container().get<PreferencesStore>();
    // A raw snapshot of the accounts entry only. Other keys in the same store may change and must
    // not count as a write.
    const std::optional<QString> before = preferences->getString(accountsKey);
    QVERIFY(before);
    // Counts controller changes from this point on, so the no-change row can prove that leaving
    // emitted nothing.
    QSignalSpy listChanges(accounts.get(), &AccountsController::changed);

    // Escape pops the page, and the page's leaving is what triggers the save.
    w.key(Qt::Key_Escape);
    QCOMPARE(w.router().location(), QStringLiteral("/settings"));
    if (written) {
        // The save is asynchronous, so the test polls until the stored string differs.
        QTRY_VERIFY(preferences->getString(accountsKey) != before);
    } else {
        // Gives any unwanted write 300 ms to happen before the test asserts that none did.
        spin(300);
        QCOMPARE(listChanges.count(), 0);
        QCOMPARE(preferences->getString(accountsKey), before);
    }
    const EmailAccount after = *accounts->byId(mailbox.id);
    QCOMPARE(after.senderName, nameAfter);
    QCOMPARE(after.signatureText, signatureAfter);
    // Proves the save did not put back the notification flag the page had on opening.
    QVERIFY(!after.notificationsEnabled);
}

void TestAccountSettingsPage::relayHeldMailboxHasNoSwitch()
{
    AccountScreensWorld w(_imap, _smtp, nullptr);
    // The account is held on the relay, with no name and no signature.
    openPage(w, std::nullopt, std::nullopt, true);
    QVERIFY(!AccountScreensWorld::shown(w.find(QStringLiteral("notifications"))));
    QVERIFY(AccountScreensWorld::shown(w.find(QStringLiteral("servers"))));
    // The servers text lists both endpoints from the stored account: each on its own line, as host
    // and port.
    QCOMPARE(w.textOf(QStringLiteral("servers")),
             QStringLiteral("IMAP %1:%2\nSMTP %3:%4")
                 .arg(_imap.host())
                 .arg(_imap.tlsPort())
                 .arg(_smtp.host())
                 .arg(_smtp.port()));
}

void TestAccountSettingsPage::removal_data()
{
    QTest::addColumn<QString>("answer"); // "Удалить", "Отмена", "escape", "outside"
    QTest::addColumn<bool>("removed");
    // Only "Удалить" removes the mailbox. Cancel, Esc and a click outside all keep it.
    QTest::newRow("Удалить") << "Удалить" << true;
    QTest::newRow("Отмена") << "Отмена" << false;
    QTest::newRow("Esc") << "escape" << false;
    QTest::newRow("a click outside") << "outside" << false;
}

void TestAccountSettingsPage::removal()
{
    QFETCH(QString, answer);
    QFETCH(bool, removed);

    AccountScreensWorld w(_imap, _smtp, nullptr);
    const EmailAccount mailbox = openPage(w, QStringLiteral("Алиса"), std::nullopt);
    auto accounts = w.container().get<AccountsController>();
    w.click(w.find(QStringLiteral("remove")));
    // The dialog is a popup: an object of the page, drawn in the window's overlay.
    // The page (and its dialog) may go at once when the last mailbox is removed.
    QPointer<QObject> dialog = w.page()->findChild<QObject *>(QStringLiteral("removeDialog"));
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->property("opened").toBool());
    QCOMPARE(dialog->property("title").toString(), QStringLiteral("Удалить ящик?"));
    QCOMPARE(dialog->property("text").toString(),
             mailbox.email
                 + QStringLiteral(" пропадёт из Velmo, уведомления о нём прекратятся. Письма на сервере останутся."));

    if (answer == QLatin1String("escape")) {
        w.key(Qt::Key_Escape);
    } else if (answer == QLatin1String("outside")) {
        // Clicks 8 px in from the page's bottom-left corner, a point the test takes to be outside
        // the popup.
        w.clickAt(w.page(), QPointF(8, w.page()->height() - 8));
    } else {
        QQuickItem *button = nullptr;
        // Scans every button under the dialog by its text. If several match, the last one found
        // wins.
        for (QQuickItem *item : dialog->findChildren<QQuickItem *>()) {
            if (item->inherits("QQuickAbstractButton") && item->property("text").toString() == answer)
                button = item;
        }
        QVERIFY2(button, qPrintable(answer));
        w.click(button);
    }
    // A destroyed dialog counts as closed.
    QTRY_VERIFY(!dialog || !dialog->property("visible").toBool());
    if (removed) {
        // The last mailbox went: the router leads to the welcome page.
        QTRY_VERIFY(!accounts->byId(mailbox.id));
        // This world holds only the one mailbox, so removing it sends the router to "/welcome".
        QTRY_COMPARE(w.router().location(), QStringLiteral("/welcome"));
    } else {
        // Waits 200 ms so that a late removal or navigation would show up in the checks below.
        spin(200);
        QVERIFY(accounts->byId(mailbox.id));
        QCOMPARE(w.router().location(), AppRoutes::accountSettings(mailbox.id));
    }
}

// The page's save must also run when the window is destroyed while the page is still on top, with
// no Escape and no pop.
void TestAccountSettingsPage::closingTheWindowSaves()
{
    AccountScreensWorld w(_imap, _smtp, nullptr);
    const EmailAccount mailbox = openPage(w, QStringLiteral("Алиса"), std::nullopt);
    auto accounts = w.container().get<AccountsController>();
    QVERIFY(w.focusField(QStringLiteral("name")));
    w.key(Qt::Key_End);
    w.type(QStringLiteral(" Петровна"));
    // The window goes with the page still open: the page's end saves.
    w.destroyWindow();
    QTRY_COMPARE(accounts->byId(mailbox.id)->senderName, OptionalText(QStringLiteral("Алиса Петровна")));
    // Only the name was typed, so the signature stays unset and is stored as none, not as the
    // default text.
    QCOMPARE(accounts->byId(mailbox.id)->signatureText, OptionalText());
}

// The .moc include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestAccountSettingsPage)
#include "test_account_settings_page.moc"
