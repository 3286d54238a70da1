// GLib headers come before Qt's (see QT_NO_KEYWORDS).
#include <gmime/gmime.h>

// Sending against the harness: the recording SMTP server (STARTTLS, AUTH required) and Dovecot
// for the Sent copy and the answered flag, through a real IMAP pool. The Sent-copy wait runs on a
// fake clock, so "after 2 s" is exact.

#include "../sync/sync_support.h"
#include "actions_world.h"
#include "connect.h"
#include "fake_relay.h"
#include "features/accounts/data/accounts_controller.h"
#include "features/accounts/data/relay_client.h"
#include "features/accounts/data/relay_registrar.h"
#include "features/accounts/data/service_endpoints.h"
#include "features/notifications/data/notification_settings.h"
#include "features/notifications/data/push_key_store.h"
#include "features/compose/data/mail_sender.h"
#include "features/mail/data/mail_cache.h"
#include "mail_auth_exception.h"
#include "remote/relay_error.h"

#include <QTemporaryDir>
#include <QTest>

using namespace velmo;
using velmo::test::await;
using velmo::test::spin;
using velmo::test::spinUntil;

namespace {

// Builds a contact from UTF-8 literals; a null name becomes std::nullopt, so the contact carries
// no display name at all rather than an empty one.
MailContact contact(const char *email, const char *name = nullptr)
{
    return MailContact(QString::fromUtf8(email), name ? std::optional(QString::fromUtf8(name)) : std::nullopt);
}

// Cuts the header block out of a raw message: it finds the first blank line and keeps the CRLF
// that ends the last header. For "A: 1\r\n\r\nbody", indexOf gives 4 and left(6) returns "A:
// 1\r\n". With no blank line, indexOf gives -1 and only the first byte is returned.
QByteArray headers(const QByteArray &raw)
{
    return raw.left(raw.indexOf("\r\n\r\n") + 2);
}

// Wraps a shared Completion in a task, so a test can first check isDone() on the completion and
// later still wait on it through await() with a timeout.
QCoro::Task<> finished(Completion<> c)
{
    co_await c;
}


// Returns the first header with this name, matched case-insensitively, as readable text. Folded
// lines are joined first: a CRLF followed by a space or tab becomes one space. The result is then
// split on '\n', so each line keeps its trailing '\r' until trimmed(). Encoded words are decoded
// by GMime. A header that is absent yields an empty string.
QString decodedHeader(const QByteArray &raw, const QByteArray &name)
{
    for (const QByteArray &line : QByteArray(headers(raw)).replace("\r\n ", " ").replace("\r\n\t", " ").split('\n')) {
        if (line.toLower().startsWith(name.toLower() + ':')) {
            // GMime returns a newly allocated string, so it is copied into a QString and then
            // released with g_free.
            char *decoded = g_mime_utils_header_decode_text(nullptr, line.mid(name.size() + 1).trimmed().constData());
            const QString out = QString::fromUtf8(decoded);
            g_free(decoded);
            return out;
        }
    }
    return {};
}

} // namespace

// Each test builds its own world around a harness SMTP server and the shared Dovecot, then drives
// MailSender and checks what the server recorded, the Sent folder, the flags and the cached
// contacts.
class TestMailSender : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void replyOverStartTlsWithSentCopy();
    void transferFollowsEightBitMime_data();
    void transferFollowsEightBitMime();
    void providerKeepsSentMail();
    void copyAlreadyFiledByServer();
    void refusedDeliveryRecordsNothing_data();
    void refusedDeliveryRecordsNothing();
    void wrongPasswordIsAuthFailure();
    void failuresAfterDeliveryOnlyLog();
    void relay_data();
    void relay();
    void relayOverHttp();

private:
    // Points the account's SMTP endpoint at the given server with STARTTLS and sets the provider.
    // The provider decides whether a Sent copy is filed at all.
    std::unique_ptr<test::ActionsWorld> world(test::SmtpServer &smtp, MailProvider provider = MailProvider::custom);
    // The server requires AUTH. Its login is taken from Dovecot, so one password serves both SMTP
    // and IMAP.
    void startSmtp(test::SmtpServer &smtp, test::SmtpOptions options = {});
    // To, Cc and Bcc each hold one contact. The subject and body are non-ASCII, and the body has
    // lines that start with a dot.
    OutgoingMessage message(const test::ActionsWorld &w) const;

    test::SessionBus _bus;
    test::Dovecot _imap;
    test::SmtpServer _smtp;
    // Holds the attachment files that the tests write to disk.
    QTemporaryDir _files;
};

void TestMailSender::initTestCase()
{
    // Must run before decodedHeader calls into GMime.
    g_mime_init();
    QVERIFY2(_bus.start(/*keyring*/ true, /*notifications*/ false), qPrintable(_bus.error()));
    QVERIFY2(_imap.start(), qPrintable(_imap.error()));
    startSmtp(_smtp);
}

void TestMailSender::init()
{
    // Both the recorded mail and the Sent folder are reset, so each test's counts start from zero.
    _smtp.clear();
    clearFolder(_imap, QStringLiteral("Sent"));
}

void TestMailSender::startSmtp(test::SmtpServer &smtp, test::SmtpOptions options)
{
    // The credentials always overwrite whatever the caller put in the options.
    options.user = _imap.user();
    options.password = _imap.password();
    QVERIFY2(smtp.start(options), qPrintable(smtp.error()));
}

std::unique_ptr<test::ActionsWorld> TestMailSender::world(test::SmtpServer &smtp, MailProvider provider)
{
    // connectSmtp trusts the system's CAs and these.
    setTestTrustAnchors(smtp.caCertificates());
    auto w = std::make_unique<test::ActionsWorld>(_imap);
    w->account.smtp = ServerEndpoint{smtp.host(), smtp.port(), ConnectionSecurity::starttls};
    w->account.provider = provider;
    // Awaited, so the sender resolves the new SMTP endpoint and provider before the password and
    // folders are saved.
    await(w->container.get<AccountsController>()->update(w->account));
    w->storePassword(_imap.password());
    w->saveFolders();
    return w;
}

OutgoingMessage TestMailSender::message(const test::ActionsWorld &w) const
{
    OutgoingMessage m;
    m.account = w.account;
    m.to = {contact("bob@example.org", "Борис Иванов")};
    m.cc = {contact("carol@example.org")};
    m.bcc = {contact("hidden@example.org", "Скрытый")};
    m.subject = QStringLiteral("Отчёт за март");
    // The lone "." line would end the SMTP DATA phase unless the client dot-stuffs it. The test
    // later checks that it arrives intact.
    m.text = QStringLiteral("Привет!\n.точка в начале строки\n.\nконец");
    return m;
}

void TestMailSender::replyOverStartTlsWithSentCopy()
{
    auto w = world(_smtp);
    const MessageItem original =
        w->deliver(QStringLiteral("INBOX"),
                   test::simpleMessage(QStringLiteral("Вопрос"), QStringLiteral("orig"),
                                       "References: <r1@velmo.test> <r2@velmo.test>\r\n"));
    QCOMPARE(original.summary.messageId, std::optional(QStringLiteral("<orig@velmo.test>")));
    QFile file(_files.filePath(QStringLiteral("report.pdf")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    const QByteArray pdf = "%PDF-1.4\n" + QByteArray(5000, '\x01') + "\r\n.\r\n";
    file.write(pdf);
    file.close();

    OutgoingMessage m = message(*w);
    m.original = original;
    m.attachments = {OutgoingAttachment{file.fileName(), QStringLiteral("Отчёт.pdf"), QStringLiteral("application/pdf"),
                                        pdf.size()}};
    auto sender = w->container.get<MailSender>();
    Completion<> sending = share(sender->send(m));

    QVERIFY(_smtp.waitForMessages(1, 20000));
    const test::RecordedMail mail = _smtp.messages().first();
    QVERIFY(mail.tls);
    QVERIFY(mail.authenticated);
    QCOMPARE(mail.authUser, _imap.user());
    QCOMPARE(mail.ehlo, QStringLiteral("mail.velmo.app"));
    QCOMPARE(mail.mailFrom, _imap.user());
    QCOMPARE(mail.rcptTo, (QStringList{"bob@example.org", "carol@example.org", "hidden@example.org"}));
    QVERIFY(mail.mailOptions.contains(QStringLiteral("BODY=8BITMIME")));
    QVERIFY2(!mail.data.contains("hidden@example.org"), "Bcc reached the transmitted message");
    QVERIFY(!mail.data.contains(QStringLiteral("Скрытый").toUtf8()));
    QVERIFY(!headers(mail.data).toLower().contains("\nbcc:"));
    // Every header byte must be 7-bit, which means non-ASCII names and the subject travel as
    // encoded words.
    for (char c : headers(mail.data))
        QVERIFY2(static_cast<unsigned char>(c) < 0x80, "raw 8-bit byte in a transmitted header");
    QCOMPARE(decodedHeader(mail.data, "Subject"), QStringLiteral("Отчёт за март"));
    QVERIFY(decodedHeader(mail.data, "To").contains(QStringLiteral("Борис Иванов")));
    QVERIFY(decodedHeader(mail.data, "From").contains(QStringLiteral("Алиса")));
    QCOMPARE(decodedHeader(mail.data, "In-Reply-To"), QStringLiteral("<orig@velmo.test>"));
    // The reply's References are the original's References with its Message-Id appended: two
    // entries become three.
    QCOMPARE(decodedHeader(mail.data, "References").simplified(),
             QStringLiteral("<r1@velmo.test> <r2@velmo.test> <orig@velmo.test>"));
    // The lines starting with "." arrive as written (the server undid the dot-stuffing).
    QVERIFY(mail.data.contains(QStringLiteral("\r\n.точка в начале строки\r\n.\r\nконец").toUtf8()));
    // The non-ASCII attachment name is sent in the RFC 2231 percent-encoded form.
    QVERIFY(mail.data.contains("filename*=UTF-8''%D0%9E%D1%82%D1%87%D1%91%D1%82.pdf"));
    QVERIFY(mail.data.contains(pdf.toBase64().left(60)));

    // Delivered; the Sent copy waits 2 s on the sender's clock.
    QVERIFY(spinUntil([&] { return w->clock.pendingTimers() == 1; }));
    QVERIFY(!sending.isDone());
    // 1999 ms is one millisecond short of the 2 s delay. After spinning, neither the Sent copy nor
    // the \Answered flag may exist. The final 1 ms makes the total 2000 and fires the timer.
    w->clock.advance(1'999);
    spin(300);
    QVERIFY(_imap.uids(QStringLiteral("Sent")).isEmpty());
    QVERIFY(!test::serverFlags(_imap, QStringLiteral("INBOX"), original.ref.uid).contains(QStringLiteral("\\Answered")));
    w->clock.advance(1);
    await(finished(sending), 20000);

    // The Sent copy differs from what went over the wire: it keeps Bcc, shares the Message-Id and
    // is already marked \Seen.
    const QList<quint32> sent = _imap.uids(QStringLiteral("Sent"));
    QCOMPARE(sent.size(), 1);
    const QByteArray copy = test::serverMessage(_imap, QStringLiteral("Sent"), sent.first());
    QVERIFY2(copy.contains("hidden@example.org"), "the Sent copy keeps Bcc");
    QCOMPARE(decodedHeader(copy, "Message-Id"), decodedHeader(mail.data, "Message-Id"));
    QVERIFY(test::serverFlags(_imap, QStringLiteral("Sent"), sent.first()).contains(QStringLiteral("\\Seen")));
    QVERIFY(test::serverFlags(_imap, QStringLiteral("INBOX"), original.ref.uid).contains(QStringLiteral("\\Answered")));
    // The recipients became contacts, Bcc included.
    QStringList known;
    // An empty query lists every suggested contact, so every recipient should be among them.
    for (const MailContact &c : await(w->cache->suggestContacts(QString())))
        known << c.email();
    QVERIFY(known.contains(QStringLiteral("hidden@example.org")));
    QVERIFY(known.contains(QStringLiteral("bob@example.org")));
    QVERIFY(await(w->cache->knownCorrespondents()).contains(QStringLiteral("carol@example.org")));
}

// Each run starts a server that either advertises 8BITMIME or does not.
void TestMailSender::transferFollowsEightBitMime_data()
{
    QTest::addColumn<bool>("eightBitMime");
    QTest::newRow("8BITMIME") << true;
    QTest::newRow("7-bit server") << false;
}

void TestMailSender::transferFollowsEightBitMime()
{
    QFETCH(bool, eightBitMime);
    test::SmtpServer smtp;
    startSmtp(smtp, {.eightBitMime = eightBitMime});
    auto w = world(smtp);
    auto sender = w->container.get<MailSender>();
    Completion<> sending = share(sender->send(message(*w)));
    QVERIFY(smtp.waitForMessages(1, 20000));
    const test::RecordedMail mail = smtp.messages().first();
    // With 8BITMIME the body goes out as raw 8-bit with a matching Content-Transfer-Encoding.
    // Without it, not one byte of the data is at or above 0x80.
    QCOMPARE(mail.mailOptions.contains(QStringLiteral("BODY=8BITMIME")), eightBitMime);
    bool eightBitBytes = false;
    for (char c : mail.data)
        eightBitBytes = eightBitBytes || static_cast<unsigned char>(c) >= 0x80;
    QCOMPARE(eightBitBytes, eightBitMime);
    QCOMPARE(headers(mail.data).contains("Content-Transfer-Encoding: 8bit"), eightBitMime);
    QVERIFY(headers(mail.data).contains("Content-Type: text/plain; charset=utf-8"));
    // The Sent-copy timer still has to be advanced before the send can complete.
    QVERIFY(spinUntil([&] { return w->clock.pendingTimers() == 1; }));
    w->clock.advance(2'000);
    await(finished(sending), 20000);
}

void TestMailSender::providerKeepsSentMail()
{
    // Gmail files sent mail itself: no copy, but a reply still marks the original answered.
    auto w = world(_smtp, MailProvider::gmail);
    // Gmail is given as the provider, so no copy goes to Sent.
    const MessageItem original = w->deliver(QStringLiteral("INBOX"), test::simpleMessage(QStringLiteral("Q"), QStringLiteral("g1")));
    OutgoingMessage m = message(*w);
    m.original = original;
    await(w->container.get<MailSender>()->send(m), 20000);
    QCOMPARE(_smtp.messages().size(), 1);
    // No delay timer is ever started when there is no copy to file.
    QCOMPARE(w->clock.pendingTimers(), 0); // no 2 s wait without a copy to file
    QVERIFY(_imap.uids(QStringLiteral("Sent")).isEmpty());
    QVERIFY(test::serverFlags(_imap, QStringLiteral("INBOX"), original.ref.uid).contains(QStringLiteral("\\Answered")));
}

void TestMailSender::copyAlreadyFiledByServer()
{
    auto w = world(_smtp);
    auto sender = w->container.get<MailSender>();
    Completion<> sending = share(sender->send(message(*w)));
    QVERIFY(_smtp.waitForMessages(1, 20000));
    QVERIFY(spinUntil([&] { return w->clock.pendingTimers() == 1; }));
    // The server files the message within the 2 s, as some providers do.
    QVERIFY(_imap.append(QStringLiteral("Sent"), _smtp.messages().first().data, {QStringLiteral("\\Seen")}));
    w->clock.advance(2'000);
    await(finished(sending), 20000);
    QCOMPARE(_imap.uids(QStringLiteral("Sent")).size(), 1);
}

void TestMailSender::refusedDeliveryRecordsNothing_data()
{
    QTest::addColumn<bool>("rejectRecipient");
    QTest::newRow("recipient refused") << true;
    QTest::newRow("data refused") << false;
}

void TestMailSender::refusedDeliveryRecordsNothing()
{
    QFETCH(bool, rejectRecipient);
    test::SmtpServer smtp;
    test::SmtpOptions options;
    if (rejectRecipient)
        options.rejectRecipients = {QStringLiteral("carol@example.org")};
    else
        options.dataReply = QStringLiteral("554 5.7.1 Rejected as spam");
    startSmtp(smtp, options);
    auto w = world(smtp);
    try {
        await(w->container.get<MailSender>()->send(message(*w)), 20000);
        QFAIL("sending did not fail");
    } catch (const ServerResponseError &e) {
        QCOMPARE(e.protocol(), ServerProtocol::Smtp);
        QCOMPARE(e.status(), rejectRecipient ? QByteArray("550") : QByteArray("554"));
    }
    // An empty recording is checked only for the refused recipient.
    if (rejectRecipient)
        QVERIFY(smtp.messages().isEmpty());
    // A failed send leaves no trace: no contacts, no pending Sent-copy timer and, after a spin,
    // nothing in Sent.
    QVERIFY(await(w->cache->suggestContacts(QString())).isEmpty());
    QCOMPARE(w->clock.pendingTimers(), 0);
    spin(200);
    QVERIFY(_imap.uids(QStringLiteral("Sent")).isEmpty());
}

void TestMailSender::wrongPasswordIsAuthFailure()
{
    auto w = world(_smtp);
    // The stored password is replaced, so SMTP AUTH fails and surfaces as MailAuthException before
    // any message is recorded.
    w->storePassword(QStringLiteral("wrong"));
    QVERIFY_THROWS_EXCEPTION(MailAuthException, await(w->container.get<MailSender>()->send(message(*w)), 20000));
    QVERIFY(_smtp.messages().isEmpty());
    QVERIFY(await(w->cache->suggestContacts(QString())).isEmpty());
}

void TestMailSender::failuresAfterDeliveryOnlyLog()
{
    auto w = world(_smtp);
    // The cached Sent folder is gone on the server: the append fails after delivery.
    QList<MailFolder> folders = await(w->cache->mailboxes(w->account.id));
    for (MailFolder &f : folders) {
        if (f.role == MailboxRole::sent)
            f.path = QStringLiteral("Sent-missing");
    }
    await(w->cache->saveMailboxes(w->account.id, folders));
    auto sender = w->container.get<MailSender>();
    // QTest fails the test if this warning is never emitted, which proves the append failure is
    // logged rather than thrown.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^после отправки: ")));
    Completion<> sending = share(sender->send(message(*w)));
    QVERIFY(spinUntil([&] { return w->clock.pendingTimers() == 1; }, 20000));
    w->clock.advance(2'000);
    // The completion finishes without an exception even though filing the copy failed.
    await(finished(sending), 20000); // no failure: the message is sent
    QCOMPARE(_smtp.messages().size(), 1);
}

// An empty code means the relay accepts. mail_auth_failed becomes MailAuthException, carrying the
// relay's message or a fixed fallback text. Any other code surfaces as RelayError.
void TestMailSender::relay_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("relayMessage");
    QTest::addColumn<QString>("expected");
    QTest::newRow("accepted") << QString() << QString() << QString();
    QTest::newRow("auth failed, no message") << "mail_auth_failed" << QString() << "Ящик не принял вход";
    QTest::newRow("auth failed with message") << "mail_auth_failed" << "Пароль устарел" << "Пароль устарел";
    QTest::newRow("other relay error") << "mail_error" << "Сервер занят" << QString();
}

void TestMailSender::relay()
{
    QFETCH(QString, code);
    QFETCH(QString, relayMessage);
    QFETCH(QString, expected);
    auto w = world(_smtp);
    w->account.onRelay = true;
    w->account.provider = MailProvider::gmail; // keeps sent mail: nothing to file
    auto sender = w->container.get<MailSender>();
    QList<std::pair<QString, RelaySendRequest>> calls;
    // Replaces the sender's relay transport with a recorder that throws RelayError with status 400
    // whenever the row gives a code.
    sender->setRelaySend([&](QString accountId, RelaySendRequest request) -> QCoro::Task<> {
        calls.append({accountId, request});
        if (!code.isEmpty())
            throw RelayError(code, 400, relayMessage.isEmpty() ? std::nullopt : std::optional(relayMessage));
        co_return;
    });
    OutgoingMessage m = message(*w);
    m.account = w->account;
    std::exception_ptr failure;
    try {
        await(sender->send(m));
    } catch (...) {
        failure = std::current_exception();
    }
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls[0].first, w->account.id);
    // As with SMTP, the recipients list carries Bcc but the message bytes do not.
    QCOMPARE(calls[0].second.recipients, (QStringList{"bob@example.org", "carol@example.org", "hidden@example.org"}));
    QVERIFY(!calls[0].second.message.contains("hidden@example.org"));
    QVERIFY(_smtp.messages().isEmpty());
    if (code.isEmpty()) {
        QVERIFY(!failure);
        // A successful relay send records all three recipients as contacts.
        QCOMPARE(await(w->cache->suggestContacts(QString())).size(), 3);
    } else if (!expected.isEmpty()) {
        QVERIFY(test::failsWith<MailAuthException>(failure));
        try {
            // Rethrown only to read the exception's message.
            std::rethrow_exception(failure);
        } catch (const MailAuthException &e) {
            QCOMPARE(e.message(), expected);
        }
    } else {
        QVERIFY(test::failsWith<RelayError>(failure));
    }
}

void TestMailSender::relayOverHttp()
{
    // A local HTTP server that stands in for the relay and records each request.
    test::FakeRelay relay;
    QVERIFY2(relay.start(), qPrintable(relay.error()));
    auto w = world(_smtp, MailProvider::gmail); // keeps sent mail: nothing to file afterwards
    w->account.onRelay = true;
    // Unlike relay(), the flag is saved through AccountsController.
    await(w->container.get<AccountsController>()->update(w->account));
    auto endpoints = std::make_shared<ServiceEndpoints>(ServiceEndpoints::defaults());
    endpoints->relayBase = relay.baseUrl();
    // Allows plain HTTP to the loopback relay base URL.
    endpoints->allowPlainLoopback = true;
    w->container.override<ServiceEndpoints>(endpoints);
    provideRelayClient(w->container);
    provideRelayRegistrar(w->container);
    providePushKeyStore(w->container);
    provideNotificationSettings(w->container);
    // The relay is told about this account.
    QVERIFY(relay.setAccounts({QJsonObject{{"accountId", w->account.id}, {"email", w->account.email}}}));

    auto sender = w->container.get<MailSender>();
    OutgoingMessage m = message(*w);
    m.account = w->account;
    await(sender->send(m), 30000);
    // Filters the recorded requests by method and path prefix. Exactly one send is expected, at
    // /v1/accounts/<id>/send.
    const QList<test::RelayRequest> sends = relay.requests(QStringLiteral("POST"), QStringLiteral("/v1/accounts/"));
    QCOMPARE(sends.size(), 1);
    QCOMPARE(sends[0].path, QByteArray("/v1/accounts/") + w->account.id.toUtf8() + "/send");
    const QJsonObject body = sends[0].json().toObject();
    QCOMPARE(body.value(QStringLiteral("recipients")).toArray(),
             (QJsonArray{"bob@example.org", "carol@example.org", "hidden@example.org"}));
    // The raw message travels base64-encoded in the JSON body's "message" field.
    const QByteArray transmitted = QByteArray::fromBase64(body.value(QStringLiteral("message")).toString().toLatin1());
    QCOMPARE(decodedHeader(transmitted, "Subject"), QStringLiteral("Отчёт за март"));
    QVERIFY(!transmitted.contains("hidden@example.org"));
    QVERIFY(_smtp.messages().isEmpty());

    // The next relay POST answers 502 with mail_auth_failed and no message. That yields the same
    // fallback text as the relay() row with no message.
    QVERIFY(relay.inject({.method = QStringLiteral("POST"), .pathPrefix = QStringLiteral("/v1/accounts/"),
                          .status = 502, .json = QJsonObject{{"error", "mail_auth_failed"}}}));
    try {
        await(sender->send(m), 30000);
        QFAIL("no failure");
    } catch (const MailAuthException &e) {
        QCOMPARE(e.message(), QStringLiteral("Ящик не принял вход"));
    }
}

// The sender needs only an event loop, not a GUI application.
QTEST_GUILESS_MAIN(TestMailSender)
#include "test_mail_sender.moc"
