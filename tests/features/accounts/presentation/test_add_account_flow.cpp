// The welcome and add-account screens in the real root window, driven with real clicks and keys,
// over the app's real services: the harness Dovecot (TLS and STARTTLS) and SMTP servers, the
// private bus's keyring, and the account tests' autoconfiguration server standing in for the
// domains' own. The verification's and discovery's waits run on the world's fake clock.
//
// - welcome: the six providers in table order, the custom cell and the phone card push their pages;
// - the add-account table: what a submission ends in, for discovery, typed servers and failures;
// - keys: Tab, Enter in each field, Esc and Alt+Left;
// - help links go to the runner's URL launcher;
// - signing in again from the account page after a refused login keeps the mailbox.

#include "account_screens_world.h"
#include "await.h"
#include "features/accounts/data/account_repository.h"
#include "features/accounts/data/accounts_controller.h"
#include "features/accounts/data/server_autoconfig.h"
#include "features/accounts/domain/account_secret.h"
#include "features/accounts/presentation/add_account_view_model.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/mail_gateway.h"
#include "features/mail/data/mail_sync.h"
#include "features/mail/data/sync_status.h"
#include "harness.h"
#include "loopback.h"
#include "sync_support.h"
#include "ui/navigation/app_router.h"
#include "ui/navigation/app_routes.h"

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUuid>

using namespace velmo;
using velmo::test::AccountScreensWorld;
using velmo::test::await;
using velmo::test::spin;
using velmo::test::spinUntil;

namespace {

const QString kAlice = QStringLiteral("alice@velmo.test");
const QString kSpaced = QStringLiteral("spaced@velmo.test");
const QString kRefusedCustom = QStringLiteral("Сервер не принял логин или пароль.");
// Nothing listens on a closed port: the server is away, not the internet.
const QString kNoConnection =
    QStringLiteral("Нет связи с почтовым сервером: он не принимает подключения. Попробуйте позже.");
const QString kTimedOut = QStringLiteral("Сервер не ответил вовремя. Проверьте интернет.");
const QString kRefusedRambler = QStringLiteral("Рамблер не принял пароль. Проверьте пароль и что в почте Рамблера "
                                               "включён доступ почтовых программ: Настройки → «Программы».");
const QString kRefusedGmail = QStringLiteral("Google не пустил в ящик. Войдите через Google заново.");
const QString kAnyText = QStringLiteral("*");

// A listener that takes connections and never says a word.
class SilentServer {
public:
    SilentServer()
    {
        _server.listen(QHostAddress::LocalHost);
        QObject::connect(&_server, &QTcpServer::newConnection, &_server, [this] {
            while (QTcpSocket *socket = _server.nextPendingConnection()) {
                socket->setParent(&_server);
                ++_accepted;
            }
        });
    }
    int port() const { return _server.serverPort(); }
    int accepted() const { return _accepted; }

private:
    QTcpServer _server;
    int _accepted = 0;
};

// The IMAP client's own log lines, while a row wants them.
QStringList g_imapLog;
QtMessageHandler g_previousHandler = nullptr;

void collectImap(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (context.category && qstrcmp(context.category, "velmo.imap") == 0)
        g_imapLog << message;
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

int sessions(const test::Dovecot &imap, const QString &user)
{
    QDir dir(imap.baseDir() + QStringLiteral("/home/") + user + QStringLiteral("/rawlog"));
    return int(dir.entryList({QStringLiteral("*.in")}, QDir::Files).size());
}

QByteArray clientConfig(int imapPort, int smtpPort)
{
    return QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<clientConfig version="1.1">
  <emailProvider id="velmo.test">
    <domain>velmo.test</domain>
    <incomingServer type="imap">
      <hostname>127.0.0.1</hostname>
      <port>%1</port>
      <socketType>SSL</socketType>
      <username>%EMAILADDRESS%</username>
      <authentication>password-cleartext</authentication>
    </incomingServer>
    <outgoingServer type="smtp">
      <hostname>127.0.0.1</hostname>
      <port>%2</port>
      <socketType>STARTTLS</socketType>
      <username>%EMAILADDRESS%</username>
      <authentication>password-cleartext</authentication>
    </outgoingServer>
  </emailProvider>
</clientConfig>)")
        .arg(imapPort)
        .arg(smtpPort)
        .toUtf8();
}

QColor themeColor(QQuickItem *item, const QString &expression)
{
    QQmlExpression e(qmlContext(item), item, expression);
    return e.evaluate().value<QColor>();
}

} // namespace

class TestAddAccountFlow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void welcomeOffersEveryProvider();
    void submission_data();
    void submission();
    void keys();
    void helpLinksOpenInTheBrowser();
    void signInAgainKeepsTheMailbox();
    void networkErrorOffersNoSignIn();

private:
    void setRoutes(const QString &kind);
    QStringList autoconfigRequests() const;
    std::shared_ptr<ServerAutoconfig> autoconfig() const;
    // The manual block's servers as a user types them; tokens name the harness's servers.
    void fillServers(AccountScreensWorld &w, const QString &imap, const QString &smtp, const SilentServer &silent);

    test::SessionBus _bus;
    test::Dovecot _imap;
    test::SmtpServer _smtp;
    test::SmtpServer _spacedSmtp;
    test::ServerProcess _autoconfig;
    QString _autoconfigDir;
    QList<QSslCertificate> _autoconfigCa;
};

void TestAddAccountFlow::initTestCase()
{
    QVERIFY2(_bus.start(true, true), qPrintable(_bus.error()));
    test::DovecotOptions imapOptions;
    imapOptions.extraUsers = {kSpaced + QStringLiteral(":a b c")};
    QVERIFY2(_imap.start(imapOptions), qPrintable(_imap.error()));
    test::SmtpOptions smtpOptions;
    smtpOptions.deliverTo = &_imap;
    QVERIFY2(_smtp.start(smtpOptions), qPrintable(_smtp.error()));
    smtpOptions.user = kSpaced;
    smtpOptions.password = QStringLiteral("a b c");
    QVERIFY2(_spacedSmtp.start(smtpOptions), qPrintable(_spacedSmtp.error()));
    QVERIFY2(_autoconfig.start(QStringLiteral("../support/accounts/autoconfig_server.py"),
                               QStringLiteral("velmo-autoconfig-"), {}, 30000),
             qPrintable(_autoconfig.error()));
    _autoconfigDir = _autoconfig.ready().value(QStringLiteral("dir")).toString();
    _autoconfigCa = QSslCertificate::fromPath(_autoconfig.ready().value(QStringLiteral("ca_file")).toString());
    QCOMPARE(_autoconfigCa.size(), 1);
    const QByteArray mail = "From: Bob <bob@example.org>\r\nTo: alice@velmo.test\r\nSubject: Привет\r\n"
                            "Date: Mon, 01 Jan 2024 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
                            "Content-Type: text/plain; charset=utf-8\r\n\r\nHello.\r\n";
    QVERIFY(_imap.append(QStringLiteral("INBOX"), mail));
}

void TestAddAccountFlow::init()
{
    setRoutes(QString());
    QFile::remove(_autoconfigDir + QStringLiteral("/requests.jsonl"));
    QTest::qWait(20);
}

void TestAddAccountFlow::setRoutes(const QString &kind)
{
    QJsonObject routes;
    const QString path = QStringLiteral("/own/velmo.test/mail/config-v1.1.xml");
    if (kind == QLatin1String("found"))
        routes.insert(
            path,
            QJsonObject{{QStringLiteral("body"), QString::fromUtf8(clientConfig(_imap.tlsPort(), _smtp.port()))}});
    else if (kind == QLatin1String("hang"))
        routes.insert(path, QJsonObject{{QStringLiteral("hang"), true}});
    QFile f(_autoconfigDir + QStringLiteral("/routes.json.tmp"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QJsonDocument(routes).toJson());
    f.close();
    QFile::remove(_autoconfigDir + QStringLiteral("/routes.json"));
    QVERIFY(QFile::rename(f.fileName(), _autoconfigDir + QStringLiteral("/routes.json")));
}

QStringList TestAddAccountFlow::autoconfigRequests() const
{
    QFile f(_autoconfigDir + QStringLiteral("/requests.jsonl"));
    QStringList out;
    if (f.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : f.readAll().split('\n')) {
            if (!line.trimmed().isEmpty())
                out << QJsonDocument::fromJson(line).object().value(QStringLiteral("path")).toString();
        }
    }
    return out;
}

std::shared_ptr<ServerAutoconfig> TestAddAccountFlow::autoconfig() const
{
    const QString base =
        QStringLiteral("https://127.0.0.1:%1").arg(_autoconfig.ready().value(QStringLiteral("port")).toInt());
    ServerAutoconfigOptions options;
    options.lookupUrls = {base + QStringLiteral("/own/{domain}/mail/config-v1.1.xml?emailaddress={address}"),
                          base + QStringLiteral("/{domain}/.well-known/autoconfig/mail/config-v1.1.xml")};
    options.extraCaCertificates = _autoconfigCa;
    return std::make_shared<ServerAutoconfig>(options);
}

void TestAddAccountFlow::fillServers(AccountScreensWorld &w, const QString &imap, const QString &smtp,
                                     const SilentServer &silent)
{
    QVERIFY(w.fill(QStringLiteral("imapHost"), QStringLiteral("127.0.0.1")));
    QString imapPort = imap;
    int imapSecurity = 0;
    if (imap == QLatin1String("tls"))
        imapPort = QString::number(_imap.tlsPort());
    else if (imap == QLatin1String("closed"))
        imapPort = QString::number(test::closedPort());
    else if (imap == QLatin1String("silent")) {
        imapPort = QString::number(silent.port());
        imapSecurity = 1; // a plain connection that waits for the greeting
    }
    w.chooseSegment(QStringLiteral("imapSecurity"), imapSecurity);
    QVERIFY(w.fill(QStringLiteral("imapPort"), imapPort));

    QVERIFY(w.fill(QStringLiteral("smtpHost"), QStringLiteral("127.0.0.1")));
    w.chooseSegment(QStringLiteral("smtpSecurity"), 1);
    QCOMPARE(w.textOf(QStringLiteral("smtpPort")), QStringLiteral("587"));
    const int smtpPort = smtp == QLatin1String("spaced") ? _spacedSmtp.port()
        : smtp == QLatin1String("silent")                ? silent.port()
                                                         : _smtp.port();
    QVERIFY(w.fill(QStringLiteral("smtpPort"), QString::number(smtpPort)));
}

void TestAddAccountFlow::welcomeOffersEveryProvider()
{
    AccountScreensWorld w(_imap, _smtp, nullptr);
    QCOMPARE(w.router().location(), QStringLiteral("/welcome"));
    QTRY_VERIFY(w.find(QStringLiteral("providerGrid")));
    // On arrival the focus is on the first choice.
    QTRY_VERIFY(w.find(QStringLiteral("phoneCard"))->hasActiveFocus());
    // Two columns in the table's order, custom last.
    const QStringList ids{"gmail", "mailru", "yandex", "icloud", "rambler", "custom"};
    QList<QQuickItem *> cells;
    for (const QString &id : ids) {
        QQuickItem *cell = w.find(QStringLiteral("provider-") + id);
        QVERIFY2(AccountScreensWorld::shown(cell), qPrintable(id));
        QCOMPARE(cell->height(), 72.0);
        cells << cell;
    }
    for (int i = 0; i < cells.size(); ++i) {
        const QPointF at = cells[i]->mapToScene(QPointF(0, 0));
        const QPointF first = cells[i - i % 2]->mapToScene(QPointF(0, 0));
        QCOMPARE(at.y(), first.y());
        if (i % 2 == 1)
            QCOMPARE(at.x(), first.x() + cells[i - 1]->width() + 12);
        if (i >= 2)
            QCOMPARE(at.y(), cells[i - 2]->mapToScene(QPointF(0, 0)).y() + 72 + 12);
    }
    QCOMPARE(cells.last()->property("accessibleName").toString(), QStringLiteral("Другая почта"));

    // The custom cell pushes the add-account screen; back returns here.
    w.click(cells.last());
    QCOMPARE(w.router().location(), QStringLiteral("/add?provider=custom"));
    QTRY_COMPARE(w.textOf(QStringLiteral("headline")), QStringLiteral("Подключите любой ящик с IMAP и SMTP"));
    // The address has the focus: the first Esc leaves the field, the second (nothing typed) goes back.
    w.key(Qt::Key_Escape);
    QCOMPARE(w.router().location(), QStringLiteral("/add?provider=custom"));
    w.key(Qt::Key_Escape);
    QCOMPARE(w.router().location(), QStringLiteral("/welcome"));

    // The phone card, by mouse and by keyboard.
    w.click(w.find(QStringLiteral("phoneCard")));
    QCOMPARE(w.router().location(), QStringLiteral("/welcome/phone"));
    // The pairing page gives the focus to its first control (the way back while its code loads).
    QTRY_VERIFY(w.window().window()->activeFocusItem()
                && w.window().window()->activeFocusItem()->property("tooltip").toString() == QStringLiteral("Назад"));
    w.key(Qt::Key_Left, Qt::AltModifier);
    QCOMPARE(w.router().location(), QStringLiteral("/welcome"));
    QQuickItem *phone = w.find(QStringLiteral("phoneCard"));
    for (int i = 0; i < 4 && !phone->hasActiveFocus(); ++i)
        w.key(Qt::Key_Tab);
    QVERIFY(phone->hasActiveFocus());
    w.key(Qt::Key_Tab);
    QVERIFY(w.find(QStringLiteral("provider-gmail"))->hasActiveFocus());
    w.key(Qt::Key_Backtab);
    w.key(Qt::Key_Return);
    QCOMPARE(w.router().location(), QStringLiteral("/welcome/phone"));
}

void TestAddAccountFlow::submission_data()
{
    QTest::addColumn<QString>("provider"); // the screen's
    QTest::addColumn<QString>("routes"); // autoconfiguration: "found", "hang" or nothing (404)
    QTest::addColumn<bool>("manual"); // "Настроить серверы вручную" first
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("imap"); // tls, closed, silent, or a port typed as it is
    QTest::addColumn<QString>("smtp"); // alice, spaced, silent
    QTest::addColumn<bool>("enterTwice");
    QTest::addColumn<int>("advanceMs"); // fake time once the servers are being asked
    QTest::addColumn<QString>("error"); // "" connects; "*" any text
    QTest::addColumn<bool>("manualAfter");
    QTest::addColumn<bool>("linkShown");
    QTest::addColumn<QString>("secret"); // stored
    QTest::addColumn<QString>("imapLog"); // a line the IMAP client logs

    const QString right = QStringLiteral("alice-secret");
    QTest::newRow("discovery: capitalised, padded address") << "custom"
                                                            << "found" << false << "  Alice@Velmo.TEST  " << right << ""
                                                            << "" << false << 0 << "" << false << false << right << "";
    QTest::newRow("gmail screen: pasted spaces leave the password")
        << "gmail"
        << "found" << false << kAlice << QStringLiteral("alice-\u00a0se cret") << ""
        << "" << false << 0 << "" << false << false << right << "";
    QTest::newRow("custom screen: the spaces stay") << "custom"
                                                    << "" << true << kSpaced << "a b c"
                                                    << "tls"
                                                    << "spaced" << false << 0 << "" << true << false << "a b c"
                                                    << "";
    QTest::newRow("not found: the manual block, then the typed servers connect")
        << "custom"
        << "" << false << kAlice << right << ""
        << "" << false << 0 << AddAccountViewModel::kNotDiscovered << true << false << right << "";
    QTest::newRow("wrong password") << "custom"
                                    << "" << true << kAlice << "wrong"
                                    << "tls"
                                    << "alice" << false << 0 << kRefusedCustom << true << false << ""
                                    << "";
    QTest::newRow("rambler screen: refused with the settings link")
        << "rambler"
        << "found" << false << kAlice << "wrong"
        << ""
        << "" << false << 0 << kRefusedRambler << false << true << ""
        << "";
    QTest::newRow("gmail screen: refused without a link") << "gmail"
                                                          << "found" << false << kAlice << "wrong"
                                                          << ""
                                                          << "" << false << 0 << kRefusedGmail << false << false << ""
                                                          << "";
    QTest::newRow("closed port") << "custom"
                                 << "" << true << kAlice << right << "closed"
                                 << "alice" << false << 0 << kNoConnection << true << false << ""
                                 << "";
    QTest::newRow("a server that never greets") << "custom"
                                                << "" << true << kAlice << right << "silent"
                                                << "alice" << false << 60'001 << kTimedOut << true << false << ""
                                                << "";
    QTest::newRow("hanging autoconfiguration")
        << "custom"
        << "hang" << false << kAlice << right << ""
        << "" << false << 20'001 << AddAccountViewModel::kNotDiscovered << true << false << ""
        << "";
    QTest::newRow("port 70000: 993 is used") << "custom"
                                             << "" << true << kAlice << right << "70000"
                                             << "alice" << false << 0 << kAnyText << true << false << ""
                                             << "connecting to 127.0.0.1 993";
    QTest::newRow("Enter twice while verifying") << "custom"
                                                 << "" << true << kAlice << right << "tls"
                                                 << "silent" << true << 60'001 << kTimedOut << true << false << ""
                                                 << "";
}

void TestAddAccountFlow::submission()
{
    QFETCH(QString, provider);
    QFETCH(QString, routes);
    QFETCH(bool, manual);
    QFETCH(QString, address);
    QFETCH(QString, password);
    QFETCH(QString, imap);
    QFETCH(QString, smtp);
    QFETCH(bool, enterTwice);
    QFETCH(int, advanceMs);
    QFETCH(QString, error);
    QFETCH(bool, manualAfter);
    QFETCH(bool, linkShown);
    QFETCH(QString, secret);
    QFETCH(QString, imapLog);

    setRoutes(routes);
    SilentServer silent;
    AccountScreensWorld w(_imap, _smtp, autoconfig());
    const QString user = address.trimmed().toLower();
    w.router().push(AppRoutes::addAccount(MailProvider::parse(provider)));
    QTRY_VERIFY(w.find(QStringLiteral("address")));
    QVERIFY(w.fill(QStringLiteral("address"), address));
    if (manual) {
        w.click(w.find(QStringLiteral("manualButton")));
        QVERIFY(AccountScreensWorld::shown(w.find(QStringLiteral("manualServers"))));
        QCOMPARE(w.textOf(QStringLiteral("login")), user);
        fillServers(w, imap, smtp, silent);
    }
    if (password.contains(QChar(0x00a0))) {
        // App passwords are pasted, no-break spaces and all.
        QVERIFY(w.focusField(QStringLiteral("password"), true));
        w.paste(password);
        // The field's text area keeps no-break spaces as plain ones; either way none reach the login.
        QCOMPARE(w.textOf(QStringLiteral("password")).size(), password.size());
    } else {
        QVERIFY(w.fill(QStringLiteral("password"), password));
    }

    if (!imapLog.isEmpty()) {
        g_imapLog.clear();
        QLoggingCategory::setFilterRules(QStringLiteral("velmo.imap.debug=true"));
        g_previousHandler = qInstallMessageHandler(collectImap);
    }
    const int sessionsBefore = sessions(_imap, user);
    QObject *model = w.model();
    // A refused connection may end the run before the key returns: watch busy rise instead.
    QSignalSpy busyChanges(model, SIGNAL(busyChanged()));
    w.key(Qt::Key_Return);
    QVERIFY(model->property("busy").toBool() || busyChanges.count() == 2);
    if (enterTwice) {
        w.key(Qt::Key_Return);
        // Verifying holds at the silent SMTP server after one IMAP login.
        QVERIFY(spinUntil([&] { return silent.accepted() >= 1; }));
        spin(300);
        QCOMPARE(silent.accepted(), 1);
        QCOMPARE(sessions(_imap, user), sessionsBefore + 1);
    }
    if (advanceMs > 0) {
        // The servers are being asked before the time runs out.
        QVERIFY(spinUntil([&] { return silent.accepted() >= 1 || !autoconfigRequests().isEmpty(); }));
        spin(50);
        w.clock().advance(advanceMs);
    }

    if (error.isEmpty()) {
        QVERIFY2(w.waitForLocation(QStringLiteral("/inbox"), 20000), qPrintable(w.router().location()));
    } else {
        QVERIFY(spinUntil([&] { return !model->property("busy").toBool(); }, 20000));
        QQuickItem *card = w.find(QStringLiteral("errorCard"));
        QVERIFY(AccountScreensWorld::shown(card));
        const QString shownError = w.textOf(QStringLiteral("errorText"));
        if (error == kAnyText)
            QVERIFY(!shownError.isEmpty());
        else
            QCOMPARE(shownError, error);
        // The card is an alert: a screen reader announces it where the focus is.
        QVERIFY2(test::shownAlerts(w.page()).contains(shownError), qPrintable(test::shownAlerts(w.page()).join(u", ")));
        QCOMPARE(AccountScreensWorld::shown(w.find(QStringLiteral("manualServers"))), manualAfter);
        QCOMPARE(AccountScreensWorld::shown(w.find(QStringLiteral("errorLink"))), linkShown);
        QVERIFY(!AccountScreensWorld::shown(w.find(QStringLiteral("progress"))));
        QVERIFY(w.accounts().isEmpty());
        QCOMPARE(w.router().location(), AppRoutes::addAccount(MailProvider::parse(provider)));
    }
    if (!imapLog.isEmpty()) {
        qInstallMessageHandler(g_previousHandler);
        g_previousHandler = nullptr;
        QLoggingCategory::setFilterRules(QString());
        QVERIFY2(g_imapLog.filter(imapLog).size() == 1, qPrintable(g_imapLog.join(u'\n')));
    }

    if (error == AddAccountViewModel::kNotDiscovered && advanceMs == 0) {
        // Prefilled from the domain; the user types the harness's servers and connects.
        QCOMPARE(w.textOf(QStringLiteral("imapHost")), QStringLiteral("imap.velmo.test"));
        QCOMPARE(w.textOf(QStringLiteral("smtpHost")), QStringLiteral("smtp.velmo.test"));
        QCOMPARE(w.textOf(QStringLiteral("login")), user);
        fillServers(w, QStringLiteral("tls"), QStringLiteral("alice"), silent);
        w.click(w.find(QStringLiteral("connect")));
        QVERIFY2(w.waitForLocation(QStringLiteral("/inbox"), 20000), qPrintable(w.router().location()));
        error.clear();
    }

    if (!error.isEmpty())
        return;
    const QList<EmailAccount> stored = w.accounts();
    QCOMPARE(stored.size(), 1);
    const EmailAccount account = stored.first();
    QCOMPARE(account.email, user);
    QCOMPARE(QUuid(account.id).version(), QUuid::Random);
    // The provider that discovery found, whichever screen it was typed on.
    QCOMPARE(account.provider, MailProvider(MailProvider::custom));
    QCOMPARE(account.auth, AuthMethod::password);
    QCOMPARE(account.imap.port, _imap.tlsPort());
    QVERIFY(account.notificationsEnabled);
    QVERIFY(!account.senderName && !account.signatureText);
    auto stored_secret = await(w.container().get<AccountRepository>()->readSecret(account.id));
    QVERIFY(stored_secret && stored_secret->kind() == AccountSecret::Kind::password);
    QCOMPARE(static_cast<const PasswordSecret &>(*stored_secret).password(), secret);
    auto status = w.container().get<SyncStatusController>();
    QVERIFY(spinUntil([&] { return status->of(account.id).syncing || status->of(account.id).lastSyncedAt; }));
}

void TestAddAccountFlow::keys()
{
    AccountScreensWorld w(_imap, _smtp, nullptr);
    w.router().push(AppRoutes::addAccount(MailProvider::custom));
    QTRY_VERIFY(w.find(QStringLiteral("address")));
    QObject *model = w.model();
    // The address has the focus on opening; Enter moves to the password, Tab runs in drawn order.
    QTRY_VERIFY(w.find(QStringLiteral("address"))->hasActiveFocus());
    w.type(QStringLiteral("ivan"));
    w.key(Qt::Key_Return);
    QVERIFY(w.find(QStringLiteral("password"))->hasActiveFocus());
    QCOMPARE(model->property("addressError").toString(), QString());
    w.key(Qt::Key_Backtab);
    QVERIFY(w.find(QStringLiteral("address"))->hasActiveFocus());
    w.key(Qt::Key_Tab);
    QVERIFY(w.find(QStringLiteral("password"))->hasActiveFocus());
    // Enter in the password submits: the form's messages appear under the fields, and the first
    // field in error takes the focus.
    w.key(Qt::Key_Return);
    QCOMPARE(model->property("addressError").toString(), QStringLiteral("Введите адрес почты"));
    QCOMPARE(model->property("passwordError").toString(), QStringLiteral("Введите пароль"));
    QVERIFY(!model->property("busy").toBool());
    QTRY_VERIFY(w.find(QStringLiteral("address"))->hasActiveFocus());
    // Both messages are alerts (announced as they appear), not only descriptions of the fields.
    QTRY_VERIFY2(test::shownAlerts(w.page()).contains(QStringLiteral("Введите адрес почты")),
                 qPrintable(test::shownAlerts(w.page()).join(u", ")));
    QVERIFY(test::shownAlerts(w.page()).contains(QStringLiteral("Введите пароль")));
    // The eye shows the password and hides it again; the focus stays in the field.
    QVERIFY(w.focusField(QStringLiteral("password")));
    w.type(QStringLiteral("s3cret"));
    QQuickItem *password = w.find(QStringLiteral("password"));
    QQuickItem *eye = password->findChild<QQuickItem *>(QStringLiteral("trailing"));
    QCOMPARE(eye->property("tooltip").toString(), QStringLiteral("Показать"));
    w.click(eye);
    QVERIFY(!model->property("passwordHidden").toBool());
    QCOMPARE(eye->property("tooltip").toString(), QStringLiteral("Скрыть"));
    QCOMPARE(w.textOf(QStringLiteral("password")), QStringLiteral("s3cret"));
    QVERIFY(password->hasActiveFocus());
    // Enter in a manual field submits too. The button hides itself and hands the focus on.
    w.click(w.find(QStringLiteral("manualButton")));
    QTRY_VERIFY(w.find(QStringLiteral("imapHost"))->hasActiveFocus());
    QVERIFY(w.fill(QStringLiteral("imapHost"), QString()));
    w.key(Qt::Key_Return);
    QCOMPARE(model->property("imapHostError").toString(), QStringLiteral("Заполните поле"));
    // STARTTLS puts its port over a typed one; SSL/TLS puts 993 back; the chosen one clicked again
    // keeps a typed port.
    QVERIFY(w.fill(QStringLiteral("imapPort"), QStringLiteral("1993")));
    // Each security choice is a group a screen reader names by its server.
    QCOMPARE(QAccessible::queryAccessibleInterface(w.find(QStringLiteral("imapSecurity")))->text(QAccessible::Name),
             QStringLiteral("Защита соединения: Входящая почта (IMAP)"));
    w.chooseSegment(QStringLiteral("imapSecurity"), 1);
    QCOMPARE(w.textOf(QStringLiteral("imapPort")), QStringLiteral("143"));
    w.chooseSegment(QStringLiteral("imapSecurity"), 0);
    QCOMPARE(w.textOf(QStringLiteral("imapPort")), QStringLiteral("993"));
    QVERIFY(w.fill(QStringLiteral("imapPort"), QStringLiteral("10993")));
    w.chooseSegment(QStringLiteral("imapSecurity"), 0);
    QCOMPARE(w.textOf(QStringLiteral("imapPort")), QStringLiteral("10993"));
    // With input typed, Esc in a field leaves the field; the back action then asks, and "Продолжить"
    // keeps everything.
    const QString addAccount = w.router().location();
    QObject *leave = nullptr;
    for (QObject *o : w.page()->findChildren<QObject *>()) {
        if (o->property("title").toString() == QStringLiteral("Не добавлять ящик?")
            && o->metaObject()->indexOfSignal("confirmed()") >= 0)
            leave = o;
    }
    QVERIFY(leave);
    QVERIFY(w.focusField(QStringLiteral("address")));
    w.key(Qt::Key_Escape);
    QCOMPARE(w.router().location(), addAccount);
    QVERIFY(!w.find(QStringLiteral("address"))->hasActiveFocus());
    QVERIFY(!leave->property("visible").toBool());
    w.key(Qt::Key_Escape);
    QTRY_VERIFY(leave->property("visible").toBool());
    QCOMPARE(w.router().location(), addAccount);
    w.key(Qt::Key_Escape); // the dialog's own Esc: nothing lost
    QTRY_VERIFY(!leave->property("visible").toBool());
    QCOMPARE(w.router().location(), addAccount);
    QCOMPARE(w.textOf(QStringLiteral("address")), QStringLiteral("ivan"));
    QCOMPARE(w.textOf(QStringLiteral("password")), QStringLiteral("s3cret"));
    // Alt+Left and the mouse's back button ask too; confirmed, the page goes.
    w.key(Qt::Key_Left, Qt::AltModifier);
    QTRY_VERIFY(leave->property("visible").toBool());
    w.key(Qt::Key_Escape);
    QTRY_VERIFY(!leave->property("visible").toBool());
    QTest::mouseClick(w.window().window(), Qt::BackButton, Qt::NoModifier, QPoint(300, 300));
    QTRY_VERIFY(leave->property("visible").toBool());
    QMetaObject::invokeMethod(leave, "confirmed");
    QTRY_COMPARE(w.router().location(), QStringLiteral("/welcome"));
    // An empty form goes at once.
    w.router().push(AppRoutes::addAccount(MailProvider::gmail));
    QTRY_VERIFY(w.find(QStringLiteral("address")));
    w.key(Qt::Key_Left, Qt::AltModifier);
    QCOMPARE(w.router().location(), QStringLiteral("/welcome"));
}

void TestAddAccountFlow::helpLinksOpenInTheBrowser()
{
    setRoutes(QStringLiteral("found"));
    AccountScreensWorld w(_imap, _smtp, autoconfig());
    // The app-password hint opens the provider's page for app passwords.
    w.router().push(AppRoutes::addAccount(MailProvider::yandex));
    QTRY_VERIFY(w.find(QStringLiteral("hintCard")));
    QQuickItem *card = w.find(QStringLiteral("hintCard"));
    QVERIFY(AccountScreensWorld::shown(card));
    QQuickItem *hintLink = w.find(QStringLiteral("hintLink"));
    QVERIFY(AccountScreensWorld::shown(hintLink));
    QCOMPARE(hintLink->property("text").toString(), QStringLiteral("Открыть настройки Яндекса"));
    w.click(hintLink);
    QTRY_COMPARE(w.links.urls, QList<QUrl>{QUrl(QStringLiteral("https://id.yandex.ru/security/app-passwords"))});

    // A refused login on the Yandex screen links to its settings for mail programs.
    w.links.urls.clear();
    QVERIFY(w.fill(QStringLiteral("address"), kAlice));
    QVERIFY(w.fill(QStringLiteral("password"), QStringLiteral("wrong")));
    w.key(Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(AccountScreensWorld::shown(w.find(QStringLiteral("errorLink"))), 15000);
    w.click(w.find(QStringLiteral("errorLink")));
    QTRY_COMPARE(w.links.urls, QList<QUrl>{QUrl(QStringLiteral("https://mail.yandex.ru/#setup/client"))});

    // Rambler's hint is the one for mail programs.
    w.key(Qt::Key_Escape);
    w.router().push(AppRoutes::addAccount(MailProvider::rambler));
    QTRY_VERIFY(w.find(QStringLiteral("hintCard")));
    QCOMPARE(w.model()->property("hintKind").toString(), QStringLiteral("mailApps"));
    // The custom provider has no hint.
    w.key(Qt::Key_Escape);
    w.router().push(AppRoutes::addAccount(MailProvider::custom));
    QTRY_VERIFY(w.find(QStringLiteral("address")));
    QVERIFY(!AccountScreensWorld::shown(w.find(QStringLiteral("hintCard"))));
}

void TestAddAccountFlow::signInAgainKeepsTheMailbox()
{
    AccountScreensWorld w(_imap, _smtp, nullptr);
    auto accounts = w.container().get<AccountsController>();
    auto sync = w.container().get<MailSync>();
    // A mailbox on the harness over STARTTLS, synced once.
    EmailAccount mailbox;
    mailbox.id = QStringLiteral("acc-again");
    mailbox.email = kAlice;
    mailbox.username = kAlice;
    mailbox.senderName = QStringLiteral("Алиса");
    mailbox.createdAt = 1'600'000'000'000;
    mailbox.imap = ServerEndpoint{_imap.host(), _imap.starttlsPort(), ConnectionSecurity::starttls};
    mailbox.smtp = ServerEndpoint{_smtp.host(), _smtp.port(), ConnectionSecurity::starttls};
    await(accounts->add(mailbox, std::make_shared<PasswordSecret>(_imap.password())));
    await(sync->syncAccount(mailbox));
    const int cached = int(await(w.container().get<MailCache>()->uids(mailbox.id, QStringLiteral("INBOX"))).size());
    QVERIFY(cached >= 1);

    // Its page: notifications switched off, the name edited.
    w.router().go(AppRoutes::accountSettings(mailbox.id));
    QTRY_VERIFY(w.find(QStringLiteral("notifications")));
    w.settle(); // the shell's first sync
    w.click(w.find(QStringLiteral("notifications")));
    QTRY_VERIFY(!accounts->byId(mailbox.id)->notificationsEnabled);
    QVERIFY(w.focusField(QStringLiteral("name")));
    w.key(Qt::Key_End);
    w.type(QStringLiteral(" Петровна"));

    // The password stops working: the next sync is refused.
    await(accounts->repository()->writeSecret(mailbox.id, std::make_shared<PasswordSecret>(QStringLiteral("old"))));
    await(w.container().get<MailGateway>()->close(mailbox.id));
    // A pass never fails: its outcome is the account's sync status.
    await(sync->syncAccount(*accounts->byId(mailbox.id)));
    QVERIFY(w.container().get<SyncStatusController>()->of(mailbox.id).error);
    QTRY_COMPARE(w.textOf(QStringLiteral("status")), kRefusedCustom);
    QQuickItem *status = w.find(QStringLiteral("status"));
    QCOMPARE(status->property("color").value<QColor>(), themeColor(status, QStringLiteral("SorelTheme.colors.error")));
    QQuickItem *again = w.find(QStringLiteral("signInAgain"));
    QVERIFY(AccountScreensWorld::shown(again));
    QCOMPARE(again->property("text").toString(), QStringLiteral("Войти снова"));
    w.click(again);

    // The add-account screen for the same mailbox: the address fixed, its servers as stored.
    QCOMPARE(w.router().location(), QStringLiteral("/add?provider=custom&account=acc-again"));
    QTRY_VERIFY(w.find(QStringLiteral("address")));
    QCOMPARE(w.textOf(QStringLiteral("address")), kAlice);
    QVERIFY(w.find(QStringLiteral("address"))->property("readOnly").toBool());
    QVERIFY(w.focusField(QStringLiteral("address")));
    w.type(QStringLiteral("x"));
    QCOMPARE(w.textOf(QStringLiteral("address")), kAlice);
    QVERIFY(AccountScreensWorld::shown(w.find(QStringLiteral("manualServers"))));
    QCOMPARE(w.textOf(QStringLiteral("imapHost")), _imap.host());
    QCOMPARE(w.textOf(QStringLiteral("imapPort")), QString::number(_imap.starttlsPort()));
    QCOMPARE(w.model()->property("imapSecurity").toInt(), 1);
    QCOMPARE(w.textOf(QStringLiteral("smtpPort")), QString::number(_smtp.port()));
    QCOMPARE(w.textOf(QStringLiteral("login")), kAlice);
    // Signed in again over TLS this time, with the right password.
    w.chooseSegment(QStringLiteral("imapSecurity"), 0);
    QVERIFY(w.fill(QStringLiteral("imapPort"), QString::number(_imap.tlsPort())));
    QVERIFY(w.fill(QStringLiteral("password"), _imap.password()));
    w.key(Qt::Key_Return);
    QVERIFY2(w.waitForLocation(QStringLiteral("/inbox"), 20000), qPrintable(w.router().location()));

    auto check = [&](const QString &senderName) {
        const QList<EmailAccount> stored = w.accounts();
        QCOMPARE(stored.size(), 1);
        const EmailAccount &now = stored.first();
        QCOMPARE(now.id, mailbox.id);
        QCOMPARE(now.createdAt, mailbox.createdAt);
        QVERIFY(!now.notificationsEnabled);
        QCOMPARE(now.senderName, std::optional<QString>(senderName));
        QCOMPARE(now.imap, (ServerEndpoint{_imap.host(), _imap.tlsPort(), ConnectionSecurity::tls}));
    };
    check(QStringLiteral("Алиса"));
    auto secret = await(accounts->repository()->readSecret(mailbox.id));
    QCOMPARE(static_cast<const PasswordSecret &>(*secret).password(), _imap.password());
    QCOMPARE(int(await(w.container().get<MailCache>()->uids(mailbox.id, QStringLiteral("INBOX"))).size()), cached);

    // The account page still waits in its branch; leaving it now writes the name onto the
    // mailbox as it is stored, keeping the new login and the switch.
    w.router().goBranch(2);
    QCOMPARE(w.router().location(), AppRoutes::accountSettings(mailbox.id));
    w.settle();
    w.key(Qt::Key_Escape);
    QCOMPARE(w.router().location(), QStringLiteral("/settings"));
    QTRY_COMPARE(accounts->byId(mailbox.id)->senderName, std::optional<QString>(QStringLiteral("Алиса Петровна")));
    check(QStringLiteral("Алиса Петровна"));
}

void TestAddAccountFlow::networkErrorOffersNoSignIn()
{
    AccountScreensWorld w(_imap, _smtp, nullptr);
    auto accounts = w.container().get<AccountsController>();
    EmailAccount mailbox;
    mailbox.id = QStringLiteral("acc-offline");
    mailbox.email = kAlice;
    mailbox.username = kAlice;
    mailbox.imap = ServerEndpoint{_imap.host(), test::closedPort(), ConnectionSecurity::tls};
    mailbox.smtp = ServerEndpoint{_smtp.host(), _smtp.port(), ConnectionSecurity::starttls};
    await(accounts->add(mailbox, std::make_shared<PasswordSecret>(_imap.password())));
    w.router().go(AppRoutes::accountSettings(mailbox.id));
    QTRY_VERIFY(w.find(QStringLiteral("status")));
    await(w.container().get<MailSync>()->syncAccount(mailbox));
    QVERIFY(w.container().get<SyncStatusController>()->of(mailbox.id).error);
    QTRY_COMPARE(w.textOf(QStringLiteral("status")), kNoConnection);
    QVERIFY(!AccountScreensWorld::shown(w.find(QStringLiteral("signInAgain"))));
}

QTEST_MAIN(TestAddAccountFlow)
#include "test_add_account_flow.moc"
