// The error texts for failures made by the real IMAP client against closed ports and the harness
// Dovecot, so the texts follow what the client actually throws.
#include "await.h"
#include "descriptors.h"
#include "harness.h"
#include "loopback.h"
#include "quillbase/connection/mail_auth_exception.h"
#include "quillbase/imap/imap_client.h"
#include "shared/domain/mail_errors.h"

#include <QCoroTask>
#include <QTest>

using namespace velmo;
using velmo::test::failsWith;
using velmo::test::failureOf;

class TestErrorTextsLive : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void closedPort();
    void closedByTheServer_data();
    void closedByTheServer();
    void unknownAuthority();
    void refusedLogin();
    void serverNo();
    void noDescriptorLeft();

private:
    test::Dovecot _imap;
    ImapClientOptions trusted() const
    {
        ImapClientOptions o;
        o.tls.extraCaCertificates = _imap.caCertificates();
        return o;
    }
};

void TestErrorTextsLive::initTestCase()
{
    if (!_imap.start())
        QFAIL(qPrintable(_imap.error()));
}

// A server that refuses or drops the connection was reached: its text never sends the user to check
// the internet.
void TestErrorTextsLive::closedPort()
{
    ImapClient client;
    const auto error = failureOf(client.connectToServer(QStringLiteral("127.0.0.1"), test::closedPort(), true));
    QVERIFY(error);
    QVERIFY(failsWith<ServerRefusedError>(error));
    QCOMPARE(describeMailError(error, MailProvider::yandex),
             QStringLiteral("Нет связи с почтовым сервером: он не принимает подключения. Попробуйте позже."));
}

void TestErrorTextsLive::closedByTheServer_data()
{
    QTest::addColumn<bool>("outage");
    QTest::newRow("the session ended by the server") << false;
    QTest::newRow("the server stopped") << true;
}

void TestErrorTextsLive::closedByTheServer()
{
    QFETCH(bool, outage);
    ImapClient client(Clock::system(), trusted());
    QVERIFY(!failureOf(client.connectToServer(_imap.host(), _imap.tlsPort(), true)));
    QVERIFY(!failureOf(client.login(_imap.user(), _imap.password())));
    QVERIFY(outage ? _imap.takeDown() : _imap.kick(_imap.user()));
    const auto error = failureOf(client.noop());
    if (outage)
        QVERIFY(_imap.bringUp());
    QVERIFY(error);
    QVERIFY(failsWith<ServerClosedError>(error));
    QCOMPARE(describeMailError(error),
             QStringLiteral("Нет связи с почтовым сервером: он закрыл соединение. Попробуйте позже."));
}

void TestErrorTextsLive::unknownAuthority()
{
    ImapClient client; // the test CA is not trusted here
    const auto error = failureOf(client.connectToServer(_imap.host(), _imap.tlsPort(), true));
    QVERIFY(error);
    QVERIFY(failsWith<TlsError>(error));
    QCOMPARE(describeMailError(error), QStringLiteral("Не удалось установить защищённое соединение с сервером."));
}

void TestErrorTextsLive::refusedLogin()
{
    ImapClient client(Clock::system(), trusted());
    QVERIFY(!failureOf(client.connectToServer(_imap.host(), _imap.tlsPort(), true)));
    const auto error = failureOf(client.login(_imap.user(), QStringLiteral("wrong")));
    QVERIFY(error);
    QVERIFY(failsWith<ServerResponseError>(error));
    // The connection set-up turns a refused login into MailAuthException with the server's text.
    QString serverText;
    try {
        std::rethrow_exception(error);
    } catch (const ServerResponseError &e) {
        QCOMPARE(e.status(), QByteArray("NO"));
        serverText = e.serverText();
    }
    QVERIFY(!serverText.isEmpty());
    const MailAuthException refused(serverText);
    QCOMPARE(describeMailError(refused, MailProvider::rambler),
             QStringLiteral("Рамблер не принял пароль. Проверьте пароль и что в почте Рамблера включён доступ "
                            "почтовых программ: Настройки → «Программы»."));
    QCOMPARE(describeMailError(refused), QStringLiteral("Сервер не принял логин или пароль."));
}

void TestErrorTextsLive::serverNo()
{
    ImapClient client(Clock::system(), trusted());
    QVERIFY(!failureOf(client.connectToServer(_imap.host(), _imap.tlsPort(), true)));
    QVERIFY(!failureOf(client.login(_imap.user(), _imap.password())));
    const auto error =
        failureOf([](ImapClient &c) -> QCoro::Task<> { co_await c.select(QStringLiteral("Нет такой папки")); }(client));
    QVERIFY(error);
    QString serverText;
    try {
        std::rethrow_exception(error);
    } catch (const ServerResponseError &e) {
        QCOMPARE(e.protocol(), ServerProtocol::Imap);
        QCOMPARE(e.status(), QByteArray("NO"));
        serverText = e.serverText();
    }
    QVERIFY(!serverText.isEmpty());
    QCOMPARE(describeMailError(error), QStringLiteral("Почтовый сервер ответил ошибкой: ") + serverText);
    (void)failureOf(client.logout());
}

// With every descriptor in use the connection cannot even start: that is what the text says, not
// that the network is down.
void TestErrorTextsLive::noDescriptorLeft()
{
    ImapClient client(Clock::system(), trusted());
    std::exception_ptr error;
    {
        test::DescriptorsUsedUp full;
        QVERIFY(full.filled());
        // An address, not a name: a lookup would start a thread, which needs descriptors itself.
        error = failureOf(client.connectToServer(QStringLiteral("127.0.0.1"), _imap.tlsPort(), true));
    }
    QVERIFY(failsWith<ResourceExhaustedError>(error));
    QCOMPARE(describeMailError(error, MailProvider::yandex),
             QStringLiteral("Компьютеру не хватает ресурсов: открыто слишком много файлов и соединений. Закройте "
                            "лишние программы или перезапустите Velmo."));
    // Once descriptors are back, the same client type connects.
    ImapClient again(Clock::system(), trusted());
    QVERIFY(!failureOf(again.connectToServer(_imap.host(), _imap.tlsPort(), true)));
    (void)failureOf(again.logout());
}

QTEST_GUILESS_MAIN(TestErrorTextsLive)
#include "test_error_texts_live.moc"
