// The settings page in the real root window over the app's real services: the mailbox rows and
// their sync failures, the notification card with and without a notification daemon, the rules
// count, the theme, the storage line, the footer and the add-account sheet, all by real clicks.

#include "settings_support.h"

#include "core/settings/preferences_store.h"
#include "core/settings/settings_controllers.h"
#include "features/accounts/data/account_repository.h"
#include "features/mail/data/classification_service.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/mail_sync.h"
#include "features/mail/data/message_loader.h"
#include "features/notifications/data/desktop_notifications.h"
#include "features/notifications/data/notification_settings.h"
#include "features/settings/presentation/settings_view_model.h"
#include "mail_fixture.h"
#include "ui/navigation/app_routes.h"

#include <QDBusConnection>

using namespace velmo;
using namespace velmo::test;

class TestSettingsPage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void aFailedSyncShowsUntilAGoodOne();
    void categorySwitchesStoreTheirNames();
    void hintRow_data();
    void hintRow();
    void rulesCountFollowsTheRules();
    void darkThemeAtOnceAndRemembered();
    void storageLine();
    void footerShowsVersionAndBuild();
    void sheetPushesTheProvidersPage();

private:
    SessionBus _quietBus; // no notification daemon
    SessionBus _bus;
    Dovecot _imap;
    SmtpServer _smtp;
};

void TestSettingsPage::initTestCase()
{
    // The quiet bus first: the last one started is the session bus of the process.
    QVERIFY2(_quietBus.start(false, false), qPrintable(_quietBus.error()));
    // Started after the quiet bus, this daemon-carrying bus is the one that
    // QDBusConnection::sessionBus() returns in hintRow's first data row.
    QVERIFY2(_bus.start(true, true), qPrintable(_bus.error()));
    QVERIFY2(_imap.start(), qPrintable(_imap.error()));
    QVERIFY2(_smtp.start(), qPrintable(_smtp.error()));
}

// Runs one sync with a wrong password and one with the right one, so the same row must first show
// the failure subtitle in the error colour and then the provider's title.
void TestSettingsPage::aFailedSyncShowsUntilAGoodOne()
{
    AccountScreensWorld w(_imap, _smtp, nullptr);
    // The wrong password makes the first sync fail, so the row takes its failure state instead of
    // the provider's title.
    const EmailAccount account = addMailbox(w, _imap, _smtp, QStringLiteral("wrong-password"));
    QVERIFY(openPage(w, QStringLiteral("/settings"), QStringLiteral("accountsCard")));
    auto sync = w.container().get<MailSync>();
    await(sync->syncAccount(account));
    w.settle();
    const QString rowName = QStringLiteral("account-") + account.id;
    // Polls because the row is created and then updated asynchronously, so w.find can return null
    // at first.
    QVERIFY(spinUntil([&] {
        return w.find(rowName) && w.find(rowName)->property("subtitle") == QStringLiteral("Не удалось обновить");
    }));
    QCOMPARE(w.find(rowName)->property("title").toString(), account.email);
    // Compares against the theme's own error token rather than a fixed colour, so the check
    // follows the theme.
    QCOMPARE(w.find(rowName)->property("subtitleColor").value<QColor>(), themeColor(w, QStringLiteral("colors.error")));

    // The right password, then a sync that succeeds: the provider's title in the muted colour.
    auto accounts = w.container().get<AccountsController>();
    // Replaces the stored secret for the same account id, so the next sync with the unchanged
    // account object logs in.
    await(accounts->repository()->writeSecret(account.id, std::make_shared<PasswordSecret>(_imap.password())));
    await(sync->syncAccount(account));
    QVERIFY(spinUntil([&] { return w.find(rowName)->property("subtitle") == account.provider.title(); }));
    QCOMPARE(w.find(rowName)->property("subtitleColor").value<QColor>(),
             themeColor(w, QStringLiteral("tokens.textMuted")));

    // The row opens the mailbox's page.
    tap(w, w.find(rowName));
    // Tapping the row must route to that account's settings path, built from its id.
    QVERIFY(w.waitForLocation(AppRoutes::accountSettings(account.id)));
}

void TestSettingsPage::categorySwitchesStoreTheirNames()
{
    AccountScreensWorld w(_imap, _smtp, nullptr);
    addMailbox(w, _imap, _smtp, _imap.password());
    QVERIFY(openPage(w, QStringLiteral("/settings"), QStringLiteral("notificationsCard")));
    // The controller holds the in-memory set and the preferences store holds what is written, and
    // the test checks both.
    auto notified = w.container().get<NotifiedCategoriesController>();
    auto prefs = w.container().get<PreferencesStore>();
    // The default set: important, codes, notifications.
    QCOMPARE(w.find(QStringLiteral("notify-spam"))->property("checked").toBool(), false);
    QCOMPARE(w.find(QStringLiteral("notify-important"))->property("checked").toBool(), true);

    // After the tap, the controller must change first and the switch must then reflect it, so each
    // gets its own wait.
    tap(w, w.find(QStringLiteral("notify-spam")));
    QVERIFY(spinUntil([&] { return notified->contains(MailCategory::spam); }));
    QVERIFY(spinUntil([&] { return w.find(QStringLiteral("notify-spam"))->property("checked").toBool(); }));
    tap(w, w.find(QStringLiteral("notify-important")));
    QVERIFY(spinUntil([&] { return !notified->contains(MailCategory::important); }));
    // Polls the stored list separately because the write can land after the controller's state has
    // already changed.
    QVERIFY(spinUntil([&] {
        const QStringList stored = prefs->getStringList(NotifiedCategoriesController::kKey).value_or(QStringList());
        return stored.contains(QStringLiteral("spam")) && !stored.contains(QStringLiteral("important"));
    }));
    // The untouched defaults must still be stored, so the whole set of names is written, not only
    // the toggled ones.
    const QStringList stored = prefs->getStringList(NotifiedCategoriesController::kKey).value_or(QStringList());
    QVERIFY2(stored.contains(QStringLiteral("codes")) && stored.contains(QStringLiteral("notifications")),
             qPrintable(stored.join(u',')));

    // "Скрывать текст письма" likewise.
    tap(w, w.find(QStringLiteral("hidePreview")));
    // Compared with == true because getBool's result is checked for exactly true.
    QVERIFY(spinUntil([&] { return prefs->getBool(NotificationPreviewHiddenController::kKey) == true; }));
    QVERIFY(w.find(QStringLiteral("hidePreview"))->property("checked").toBool());
}

void TestSettingsPage::hintRow_data()
{
    // The daemon column picks which bus DesktopNotifications talks to, and the hint text and icon
    // colour must follow it.
    QTest::addColumn<bool>("daemon");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("colour");
    QTest::newRow("with the notification daemon")
        << true
        << QStringLiteral("Уведомляем, когда приходит письмо из отмеченных категорий. Текст уведомлений зашифрован — "
                          "Google и Apple его не видят.")
        << QStringLiteral("tokens.success");
    QTest::newRow("without one") << false << QStringLiteral("Уведомления запрещены в настройках телефона.")
                                 << QStringLiteral("colors.error");
}

void TestSettingsPage::hintRow()
{
    QFETCH(bool, daemon);
    QFETCH(QString, text);
    QFETCH(QString, colour);
    AccountScreensWorld w(_imap, _smtp, nullptr);
    // With a daemon, this uses the process session bus, which is _bus. Without one, it opens a
    // named connection, "quiet", to the bus started with no daemon.
    QDBusConnection bus = daemon ? QDBusConnection::sessionBus()
                                 : QDBusConnection::connectToBus(_quietBus.address(), QStringLiteral("quiet"));
    auto desktop = std::make_shared<DesktopNotifications>(w.container(), bus);
    // The override is installed before the mailbox and page are created, so the page reads this
    // instance rather than the container's default.
    w.container().override<DesktopNotifications>(desktop);
    addMailbox(w, _imap, _smtp, _imap.password());
    QVERIFY(openPage(w, QStringLiteral("/settings"), QStringLiteral("notificationHint")));
    // The hint depends on initialisation having finished, so the test waits for
    // isInitializeFinished before polling the text.
    await(desktop->initialize({}));
    QVERIFY(spinUntil([&] { return desktop->isInitializeFinished(); }));
    QVERIFY(spinUntil([&] { return w.find(QStringLiteral("notificationHint"))->property("title") == text; }));
    QQuickItem *hint = w.find(QStringLiteral("notificationHint"));
    // itemValue follows the dotted path to the hint's icon colour, which is then compared with the
    // theme token from the data row.
    QCOMPARE(itemValue(hint, QStringLiteral("icon.color")).value<QColor>(), themeColor(w, colour));
}

void TestSettingsPage::rulesCountFollowsTheRules()
{
    AccountScreensWorld w(_imap, _smtp, nullptr);
    addMailbox(w, _imap, _smtp, _imap.password());
    QVERIFY(openPage(w, QStringLiteral("/settings"), QStringLiteral("rulesRow")));
    // With no learnt rules, the row shows the prompt about moving a letter instead of a count.
    QVERIFY(spinUntil([&] {
        return w.find(QStringLiteral("rulesRow"))->property("subtitle")
            == QStringLiteral("Перенесите письмо в другую категорию — Velmo запомнит отправителя");
    }));
    auto cache = w.container().get<MailCache>();
    // Stores one message and then learns a new category for it, which yields one sender rule, so
    // the count line must read 1.
    await(cache->upsertMessages(
        QStringLiteral("acc-settings"), INBOX,
        {{classification(MailCategory::important), summary(1, "news@shop.example", "Скидки", kNow)}},
        MailboxRole::inbox, 1));
    const auto item = await(cache->message(MessageRef(QStringLiteral("acc-settings"), INBOX, 1)));
    QVERIFY(item);
    await(w.container().get<ClassificationService>()->learn(*item, MailCategory::newsletters));
    QVERIFY(spinUntil([&] {
        return w.find(QStringLiteral("rulesRow"))->property("subtitle") == QStringLiteral("Запомнено отправителей: 1");
    }));
    tap(w, w.find(QStringLiteral("rulesRow")));
    QVERIFY(w.waitForLocation(QStringLiteral("/settings/rules")));
}

void TestSettingsPage::darkThemeAtOnceAndRemembered()
{
    AccountScreensWorld w(_imap, _smtp, nullptr);
    addMailbox(w, _imap, _smtp, _imap.password());
    // theme-2 is the tile whose selection sets SorelTheme.dark to true, and the theme starts out
    // not dark.
    QVERIFY(openPage(w, QStringLiteral("/settings"), QStringLiteral("theme-2")));
    QCOMPARE(qmlValue(w, QStringLiteral("SorelTheme.dark")).toBool(), false);
    tap(w, w.find(QStringLiteral("theme-2")));
    // At once: the next turn of the loop, no waiting for the write.
    QTest::qWait(0);
    QCOMPARE(qmlValue(w, QStringLiteral("SorelTheme.dark")).toBool(), true);
    QVERIFY(w.find(QStringLiteral("theme-2"))->property("selected").toBool());
    QVERIFY(!w.find(QStringLiteral("theme-0"))->property("selected").toBool());
    // The keyboard chooses too: Tab to a tile, then Space.
    w.find(QStringLiteral("theme-1"))->forceActiveFocus(Qt::TabFocusReason);
    // Space on the focused theme-1 tile clears dark, and Return on theme-2 sets it again, so both
    // keys activate a tile.
    w.key(Qt::Key_Space);
    QVERIFY(spinUntil([&] { return !qmlValue(w, QStringLiteral("SorelTheme.dark")).toBool(); }));
    w.find(QStringLiteral("theme-2"))->forceActiveFocus(Qt::TabFocusReason);
    w.key(Qt::Key_Return);
    QVERIFY(spinUntil([&] { return qmlValue(w, QStringLiteral("SorelTheme.dark")).toBool(); }));

    // The preferences as the next start reads them.
    auto prefs = w.container().get<PreferencesStore>();
    // Waits for the stored string before reopening, since the file write follows the in-memory
    // change.
    QVERIFY(spinUntil([&] { return prefs->getString(ThemeModeController::kKey) == QStringLiteral("dark"); }));
    // Opening the same file afresh reads the mode as the next start would, which proves it reached
    // disk.
    auto reopened = PreferencesStore::openAt(w.app.root() + u'/' + PreferencesStore::kFileName);
    QCOMPARE(int(ThemeModeController(reopened).state()), int(ThemeMode::dark));
}

void TestSettingsPage::storageLine()
{
    AccountScreensWorld w(_imap, _smtp, nullptr);
    addMailbox(w, _imap, _smtp, _imap.password());
    const EmailAccount mailbox = w.container().get<AccountsController>()->state().first();
    QVERIFY(openPage(w, QStringLiteral("/settings"), QStringLiteral("storageRow")));
    QVERIFY(spinUntil([&] {
        // A new mailbox with no stored bodies reads 0 of the default 250 MB limit.
        return w.find(QStringLiteral("storageRow"))->property("subtitle") == QStringLiteral("0 МБ из 250 МБ");
    }));
    // A message read meanwhile stores its body: the line follows, without leaving the page.
    const qint64 uid = w.app.deliver(QStringLiteral("Прочитано"));
    // Sync and body loading reach the real IMAP server, hence the longer 30000 timeout.
    await(w.container().get<MailSync>()->syncAccount(mailbox), 30000);
    const std::optional<MessageItem> read =
        await(w.container().get<MailCache>()->message(MessageRef(mailbox.id, QStringLiteral("INBOX"), uid)));
    QVERIFY(read);
    // Loading the body stores it offline, so the used amount grows and the line changes while only
    // the limit part stays the same.
    await(w.container().get<MessageLoader>()->body(*read), 30000);
    QVERIFY(spinUntil([&] {
        const QString line = w.find(QStringLiteral("storageRow"))->property("subtitle").toString();
        return line != QStringLiteral("0 МБ из 250 МБ") && line.endsWith(QStringLiteral(" из 250 МБ"));
    }));
    // A limit of 2048 is shown as the 2 GB unit, for example "... из 2 ГБ", rather than in MB.
    await(w.container().get<OfflineStorageLimitController>()->set(2048));
    QVERIFY(spinUntil([&] {
        return w.find(QStringLiteral("storageRow"))
            ->property("subtitle")
            .toString()
            .endsWith(QStringLiteral(" из 2 ГБ"));
    }));
    // Turning offline storage off replaces the whole line with the "not stored" text.
    await(w.container().get<OfflineStorageEnabledController>()->set(false));
    QVERIFY(spinUntil([&] {
        return w.find(QStringLiteral("storageRow"))->property("subtitle")
            == QStringLiteral("Не хранятся — без интернета не откроются");
    }));
    tap(w, w.find(QStringLiteral("storageRow")));
    QVERIFY(w.waitForLocation(QStringLiteral("/settings/storage")));
}

void TestSettingsPage::footerShowsVersionAndBuild()
{
    AccountScreensWorld w(_imap, _smtp, nullptr);
    addMailbox(w, _imap, _smtp, _imap.password());
    QVERIFY(openPage(w, QStringLiteral("/settings"), QStringLiteral("version")));
    const QString footer = w.find(QStringLiteral("version"))->property("text").toString();
    // The footer must equal appVersionFooter() and match the shape name, three-part version and
    // build number in parentheses.
    QCOMPARE(footer, appVersionFooter());
    QVERIFY2(QRegularExpression(QStringLiteral("^Velmo \\d+\\.\\d+\\.\\d+ \\(\\d+\\)$")).match(footer).hasMatch(),
             qPrintable(footer));
}

void TestSettingsPage::sheetPushesTheProvidersPage()
{
    AccountScreensWorld w(_imap, _smtp, nullptr);
    addMailbox(w, _imap, _smtp, _imap.password());
    QVERIFY(openPage(w, QStringLiteral("/settings"), QStringLiteral("addAccount")));
    tap(w, w.find(QStringLiteral("addAccount")));
    // The expected top-to-bottom order of the provider rows in the sheet.
    const QStringList ids{QStringLiteral("gmail"),  QStringLiteral("mailru"),  QStringLiteral("yandex"),
                          QStringLiteral("icloud"), QStringLiteral("rambler"), QStringLiteral("custom")};
    QVERIFY(spinUntil([&] { return findAnywhere(w, QStringLiteral("provider-custom")) != nullptr; }));
    // Lets a few frames render so the rows have their final scene positions before they are
    // compared.
    w.waitForFrames(4);
    qreal last = -1;
    for (const QString &id : ids) {
        QQuickItem *row = findAnywhere(w, QStringLiteral("provider-") + id);
        QVERIFY2(row, qPrintable(id));
        // Each row's scene y must be strictly greater than the previous one, with -1 as the start,
        // which checks the order.
        const qreal y = row->mapToScene(QPointF(0, 0)).y();
        QVERIFY2(y > last, qPrintable(id));
        last = y;
    }
    // Esc closes it without going anywhere.
    w.key(Qt::Key_Escape);
    QVERIFY(spinUntil([&] { return findAnywhere(w, QStringLiteral("provider-custom")) == nullptr; }));
    // Closing the sheet with Esc must leave the route on /settings.
    QCOMPARE(w.router().location(), QStringLiteral("/settings"));

    tap(w, w.find(QStringLiteral("addAccount")));
    QVERIFY(spinUntil([&] { return findAnywhere(w, QStringLiteral("provider-yandex")) != nullptr; }));
    w.waitForFrames(4);
    tap(w, findAnywhere(w, QStringLiteral("provider-yandex")));
    QVERIFY(w.waitForLocation(QStringLiteral("/add?provider=yandex")));
    // Picking a provider navigates with it as the query and also closes the sheet, so gmail's row
    // disappears.
    QVERIFY(spinUntil([&] { return findAnywhere(w, QStringLiteral("provider-gmail")) == nullptr; }));
}

QTEST_MAIN(TestSettingsPage)
#include "test_settings_page.moc"
