// GLib headers come before Qt's (see QT_NO_KEYWORDS).
#include <gmime/gmime.h>

// Sending against the harness: the recording SMTP server (STARTTLS, AUTH required) and Dovecot
// for the Sent copy and the answered flag, through a real IMAP pool. The Sent-copy wait runs on a
// fake clock, so "after 2 s" is exact.

#include "actions_world.h"
#include "core/logging/log.h"
#include "fake_relay.h"
#include "features/accounts/data/accounts_controller.h"
#include "features/accounts/data/relay_client.h"
#include "features/accounts/data/relay_registrar.h"
#include "features/accounts/data/service_endpoints.h"
#include "features/compose/data/mail_sender.h"
#include "features/mail/data/imap_pool.h"
#include "features/mail/data/mail_cache.h"
#include "features/notifications/data/notification_settings.h"
#include "features/notifications/data/push_key_store.h"
#include "quillbase/connection/connect.h"
#include "quillbase/connection/mail_auth_exception.h"
#include "quillbase/relay/relay_error.h"
#include "quillbase/smtp/smtp_client.h"
#include "shared/domain/mail_errors.h"
#include "sync_support.h"

#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

using namespace velmo;
using velmo::test::await;
using velmo::test::spin;
using velmo::test::spinUntil;

namespace {

// Builds a MailContact from UTF-8 literals; a null name becomes std::nullopt rather than an empty
// string, so callers can express a contact with no display name.
MailContact contact(const char *email, const char *name = nullptr)
{
    return MailContact(QString::fromUtf8(email), name ? std::optional(QString::fromUtf8(name)) : std::nullopt);
}

// Returns the header block including the CRLF that ends the last header line. For "A:
// b\r\n\r\nbody", indexOf gives 4 and left(6) yields "A: b\r\n". When there is no blank line,
// indexOf returns -1 and only the first byte is kept.
QByteArray headers(const QByteArray &raw)
{
    return raw.left(raw.indexOf("\r\n\r\n") + 2);
}

// Turns a Completion into a QCoro task so await() can wait on a send that was already started and
// shared.
QCoro::Task<> finished(Completion<> c)
{
    co_await c;
}

// Finds a header by case-insensitive name and returns its RFC 2047-decoded value, or a null
// QString when the header is absent. gmime must be initialised first, which initTestCase does.
QString decodedHeader(const QByteArray &raw, const QByteArray &name)
{
    // Folded continuation lines are joined with a single space before splitting, so a long encoded
    // header is decoded as one value. The split on '\n' leaves a trailing '\r' on each line, and
    // trimmed() removes it.
    for (const QByteArray &line : QByteArray(headers(raw)).replace("\r\n ", " ").replace("\r\n\t", " ").split('\n')) {
        if (line.toLower().startsWith(name.toLower() + ':')) {
            // The value starts after "name:". The decoded buffer belongs to the caller and is
            // released with g_free once it has been copied into a QString.
            char *decoded = g_mime_utils_header_decode_text(nullptr, line.mid(name.size() + 1).trimmed().constData());
            const QString out = QString::fromUtf8(decoded);
            g_free(decoded);
            return out;
        }
    }
    return {};
}

// Base64 output is pure ASCII, so Latin-1 conversion is lossless. The table stores binary
// attachment content this way inside JSON.
QString b64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

// Encodes each (name, address) pair as a two-element array. A null name becomes JSON null, while
// an empty but non-null name stays "". contactsOf reverses this.
QJsonArray contactsJson(const QList<std::pair<QString, QString>> &contacts)
{
    QJsonArray out;
    for (const auto &[name, address] : contacts)
        out.append(QJsonArray{name.isNull() ? QJsonValue() : QJsonValue(name), address});
    return out;
}

// Reads back the pairs written by contactsJson. A JSON null name becomes a contact without a name.
// A value that is not an array yields an empty list, so a missing "cc" means no Cc.
QList<MailContact> contactsOf(const QJsonValue &value)
{
    QList<MailContact> out;
    for (const QJsonValue &c : value.toArray()) {
        const QJsonArray pair = c.toArray();
        out.append(MailContact(pair.at(1).toString(),
                               pair.at(0).isNull() ? std::nullopt : std::optional(pair.at(0).toString())));
    }
    return out;
}

// Every member of `expected` is in `actual` with the same value; arrays match element by element
// and in length; objects may hold more.
void expectSubset(const QJsonValue &expected, const QJsonValue &actual, const QString &path, QStringList &errors)
{
    // An object mismatch is recorded, yet the recursion still runs against an empty object. Every
    // expected key then adds its own error, so the report names each missing member.
    if (expected.isObject()) {
        const QJsonObject e = expected.toObject(), a = actual.toObject();
        if (!actual.isObject())
            errors << path + QStringLiteral(": not an object");
        for (auto it = e.begin(); it != e.end(); ++it)
            expectSubset(it.value(), a.value(it.key()), path + QLatin1Char('.') + it.key(), errors);
    } else if (expected.isArray()) {
        // A length mismatch stops the comparison here, because pairing elements by index would
        // only add noise. Both arrays are printed instead.
        const QJsonArray e = expected.toArray(), a = actual.toArray();
        if (!actual.isArray() || a.size() != e.size()) {
            errors << QStringLiteral("%1: %2 wanted, got %3")
                          .arg(path, QString::fromUtf8(QJsonDocument(e).toJson(QJsonDocument::Compact)),
                               actual.isArray() ? QString::fromUtf8(QJsonDocument(a).toJson(QJsonDocument::Compact))
                                                : QStringLiteral("no array"));
            return;
        }
        // Array elements are compared in order, so the expected References list also checks the
        // order of ids.
        for (qsizetype i = 0; i < e.size(); ++i)
            expectSubset(e.at(i), a.at(i), path + QStringLiteral("[%1]").arg(i), errors);
    } else if (expected != actual) {
        // QJsonDocument cannot hold a bare scalar, so the value is wrapped in a one-element array
        // for compact printing.
        const auto show = [](const QJsonValue &v) {
            return QString::fromUtf8(QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact));
        };
        errors << QStringLiteral("%1: %2 wanted, got %3").arg(path, show(expected), show(actual));
    }
}

} // namespace

// Each slot below is one scenario; QtTest runs them in declaration order, and init() resets shared
// state before each one.
class TestMailSender : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void replyOverStartTlsWithSentCopy();
    void replyFromAnotherMailbox();
    void otherWorkGoesOnDuringTheSentCopyWait();
    void sizeAfterEncodingIsCheckedBeforeUpload_data();
    void sizeAfterEncodingIsCheckedBeforeUpload();
    void everyRefusedRecipientIsNamed();
    void transferFollowsEightBitMime_data();
    void transferFollowsEightBitMime();
    void sentCopyIsWhatWentOut_data();
    void sentCopyIsWhatWentOut();
    void providerKeepsSentMail();
    void copyAlreadyFiledByServer();
    void refusedDeliveryRecordsNothing_data();
    void refusedDeliveryRecordsNothing();
    void wrongPasswordIsAuthFailure();
    void failuresAfterDeliveryOnlyLog();
    void relay_data();
    void relay();
    void relayOverHttp();
    void arrivesAsWritten_data();
    void arrivesAsWritten();
    void nonAsciiLocalPartNeedsSmtpUtf8_data();
    void nonAsciiLocalPartNeedsSmtpUtf8();

private:
    // Returns a started, cleared server for one combination of 8BITMIME and SMTPUTF8 support. Each
    // combination is started only once.
    test::SmtpServer &server(bool eightBitMime, bool smtpUtf8);
    // Builds an account whose SMTP goes over STARTTLS to the given server, with the password
    // stored and folders saved.
    std::unique_ptr<test::ActionsWorld> world(test::SmtpServer &smtp, MailProvider provider = MailProvider::custom);
    // Always overwrites the options' credentials with the IMAP user's, so the same stored password
    // passes both SMTP AUTH and IMAP login.
    void startSmtp(test::SmtpServer &smtp, test::SmtpOptions options = {});
    // The common outgoing message: Cyrillic names and subject, one each of To, Cc and Bcc, and a
    // body with lines that begin with ".".
    OutgoingMessage message(const test::ActionsWorld &w) const;

    // Session bus started with a keyring, so passwords can be stored during the tests.
    test::SessionBus _bus;
    // IMAP server shared by every test; init() empties its Sent folder before each one.
    test::Dovecot _imap;
    // Default SMTP server shared by the tests that need no special options; its recording is
    // cleared in init().
    test::SmtpServer _smtp;
    // Servers created by server(), keyed by (eightBitMime, smtpUtf8), and reused across data rows
    // to avoid a restart for each row.
    std::map<std::pair<bool, bool>, std::unique_ptr<test::SmtpServer>> _servers;
    // Holds attachment files written by the tests; they are removed when the test object is
    // destroyed.
    QTemporaryDir _files;
};

void TestMailSender::initTestCase()
{
    // Needed before decodedHeader calls g_mime_utils_header_decode_text.
    g_mime_init();
    QVERIFY2(_bus.start(/*keyring*/ true, /*notifications*/ false), qPrintable(_bus.error()));
    // The extra user gives replyFromAnotherMailbox a second mailbox on the same server.
    QVERIFY2(_imap.start({.extraUsers = {QStringLiteral("bob@velmo.test")}}), qPrintable(_imap.error()));
    startSmtp(_smtp);
}

void TestMailSender::init()
{
    // Tests count recorded messages and Sent UIDs from zero, so both are reset before each test.
    _smtp.clear();
    clearFolder(_imap, QStringLiteral("Sent"));
}

void TestMailSender::startSmtp(test::SmtpServer &smtp, test::SmtpOptions options)
{
    options.user = _imap.user();
    options.password = _imap.password();
    QVERIFY2(smtp.start(options), qPrintable(smtp.error()));
}

// Trust anchors are set before the world is built, so the sender's STARTTLS handshake accepts the
// harness certificate.
std::unique_ptr<test::ActionsWorld> TestMailSender::world(test::SmtpServer &smtp, MailProvider provider)
{
    // connectSmtp trusts the system's CAs and these.
    setTestTrustAnchors(smtp.caCertificates());
    auto w = std::make_unique<test::ActionsWorld>(_imap);
    // The STARTTLS endpoint is set on the local copy first; update() then stores the account so
    // the sender reads the same settings.
    w->account.smtp = ServerEndpoint{smtp.host(), smtp.port(), ConnectionSecurity::starttls};
    w->account.provider = provider;
    await(w->container.get<AccountsController>()->update(w->account));
    w->storePassword(_imap.password());
    // Saves the folder list so the sender knows which mailbox has the Sent role.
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
    // The Cyrillic subject forces RFC 2047 encoding, since transmitted headers must stay 7-bit.
    m.text = QStringLiteral("Привет!\n.точка в начале строки\n.\nконец");
    // A line that is only "." would end SMTP DATA unless dot-stuffed, so the text checks stuffing
    // on the wire and unstuffing by the server.
    return m;
}

void TestMailSender::replyOverStartTlsWithSentCopy()
{
    auto w = world(_smtp);
    // The References header lets the test check that the reply appends the original's Message-Id
    // to the existing chain.
    const MessageItem original = w->deliver(QStringLiteral("INBOX"),
                                            test::simpleMessage(QStringLiteral("Вопрос"), QStringLiteral("orig"),
                                                                "References: <r1@velmo.test> <r2@velmo.test>\r\n"));
    QCOMPARE(original.summary.messageId, std::optional(QStringLiteral("<orig@velmo.test>")));
    QFile file(_files.filePath(QStringLiteral("report.pdf")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The attachment bytes include a CRLF "." CRLF sequence that would end DATA if it were sent
    // raw.
    const QByteArray pdf = "%PDF-1.4\n" + QByteArray(5000, '\x01') + "\r\n.\r\n";
    file.write(pdf);
    file.close();

    OutgoingMessage m = message(*w);
    m.original = original;
    m.attachments = {OutgoingAttachment{file.fileName(), QStringLiteral("Отчёт.pdf"), QStringLiteral("application/pdf"),
                                        pdf.size()}};
    auto sender = w->container.get<MailSender>();
    // The send is shared, not awaited, so the test can inspect the SMTP recording and the clock
    // while the Sent-copy wait is still pending.
    Completion<> sending = share(sender->send(m));

    QVERIFY(_smtp.waitForMessages(1, 20000));
    const test::RecordedMail mail = _smtp.messages().first();
    QVERIFY(mail.tls);
    QVERIFY(mail.authenticated);
    QCOMPARE(mail.authUser, _imap.user());
    // The connection is to the loopback address, so the expected EHLO name is computed the same
    // way from the local host name, domain and 127.0.0.1.
    QCOMPARE(mail.ehlo,
             SmtpClient::ehloName(QHostInfo::localHostName(), QHostInfo::localDomainName(),
                                  QHostAddress(QHostAddress::LocalHost)));
    QCOMPARE(mail.mailFrom, _imap.user());
    // The envelope includes the Bcc address even though the message data does not.
    QCOMPARE(mail.rcptTo, (QStringList{"bob@example.org", "carol@example.org", "hidden@example.org"}));
    QVERIFY(mail.mailOptions.contains(QStringLiteral("BODY=8BITMIME")));
    QVERIFY2(!mail.data.contains("hidden@example.org"), "Bcc reached the transmitted message");
    QVERIFY(!mail.data.contains(QStringLiteral("Скрытый").toUtf8()));
    QVERIFY(!headers(mail.data).toLower().contains("\nbcc:"));
    // Every header byte must be below 0x80; non-ASCII text can only appear in encoded words.
    for (char c : headers(mail.data))
        QVERIFY2(static_cast<unsigned char>(c) < 0x80, "raw 8-bit byte in a transmitted header");
    QCOMPARE(decodedHeader(mail.data, "Subject"), QStringLiteral("Отчёт за март"));
    QVERIFY(decodedHeader(mail.data, "To").contains(QStringLiteral("Борис Иванов")));
    QVERIFY(decodedHeader(mail.data, "From").contains(QStringLiteral("Алиса")));
    QCOMPARE(decodedHeader(mail.data, "In-Reply-To"), QStringLiteral("<orig@velmo.test>"));
    // simplified() removes folding whitespace, so only the order and contents of the ids are
    // compared.
    QCOMPARE(decodedHeader(mail.data, "References").simplified(),
             QStringLiteral("<r1@velmo.test> <r2@velmo.test> <orig@velmo.test>"));
    // The lines starting with "." arrive as written (the server undid the dot-stuffing).
    QVERIFY(mail.data.contains(QStringLiteral("\r\n.точка в начале строки\r\n.\r\nконец").toUtf8()));
    // The non-ASCII file name is expected in the extended filename* parameter with the UTF-8
    // charset.
    QVERIFY(mail.data.contains("filename*=UTF-8''%D0%9E%D1%82%D1%87%D1%91%D1%82.pdf"));
    // The attachment's leading base64 appears in the transmitted data, so the binary content
    // travelled base64-encoded.
    QVERIFY(mail.data.contains(pdf.toBase64().left(60)));

    // Delivered and the original marked at once; the Sent copy waits 2 s on the sender's clock.
    QVERIFY(spinUntil([&] { return w->clock.pendingTimers() == 1; }));
    QVERIFY(!sending.isDone());
    // The \Answered flag is already set while the wait is pending, so the mark does not depend on
    // the copy.
    QVERIFY(test::serverFlags(_imap, QStringLiteral("INBOX"), original.ref.uid).contains(QStringLiteral("\\Answered")));
    // 1999 ms of fake time plus 300 ms of real event-loop spinning still leave Sent empty; the
    // final 1 ms below reaches exactly 2000 and lets the copy go out.
    w->clock.advance(1'999);
    spin(300);
    QVERIFY(_imap.uids(QStringLiteral("Sent")).isEmpty());
    w->clock.advance(1);
    await(finished(sending), 20000);

    const QList<quint32> sent = _imap.uids(QStringLiteral("Sent"));
    QCOMPARE(sent.size(), 1);
    const QByteArray copy = test::serverMessage(_imap, QStringLiteral("Sent"), sent.first());
    // The recipients on the wire never include the Bcc address, but the Sent copy keeps it so the
    // user can see who was blind-copied.
    QVERIFY2(copy.contains("hidden@example.org"), "the Sent copy keeps Bcc");
    // The same Message-Id in both ties the filed copy to the delivered message.
    QCOMPARE(decodedHeader(copy, "Message-Id"), decodedHeader(mail.data, "Message-Id"));
    QVERIFY(test::serverFlags(_imap, QStringLiteral("Sent"), sent.first()).contains(QStringLiteral("\\Seen")));
    QVERIFY(test::serverFlags(_imap, QStringLiteral("INBOX"), original.ref.uid).contains(QStringLiteral("\\Answered")));
    // The recipients became contacts, Bcc included.
    QStringList known;
    // An empty prefix makes suggestContacts return every known contact.
    for (const MailContact &c : await(w->cache->suggestContacts(QString())))
        known << c.email();
    QVERIFY(known.contains(QStringLiteral("hidden@example.org")));
    QVERIFY(known.contains(QStringLiteral("bob@example.org")));
    QVERIFY(await(w->cache->knownCorrespondents()).contains(QStringLiteral("carol@example.org")));
}

void TestMailSender::replyFromAnotherMailbox()
{
    // Bob's message answered from Alice's mailbox: the mark goes to Bob's message through Bob's
    // mailbox, never to Alice's message of the same folder and UID.
    auto w = world(_smtp);
    // A second account on the same IMAP server whose INBOX receives the message being answered.
    const EmailAccount bob = w->addAccount(QStringLiteral("bob@velmo.test"), QStringLiteral("Боб"));
    // Brings Bob's INBOX to the same next UID as Alice's, so the two messages delivered next share
    // a UID and only the account id tells them apart.
    w->evenUidNext(bob, QStringLiteral("INBOX"));
    const MessageItem original =
        w->deliverTo(bob, QStringLiteral("INBOX"),
                     test::simpleMessage(QStringLiteral("Вопрос Бобу"), QStringLiteral("to-bob"),
                                         "References: <r0@velmo.test>\r\n"));
    const MessageItem unrelated =
        w->deliver(QStringLiteral("INBOX"), test::simpleMessage(QStringLiteral("Код 1234"), QStringLiteral("code")));
    // Checks the collision the test depends on: same folder name and same UID in two mailboxes.
    QCOMPARE(unrelated.ref.uid, original.ref.uid);
    QCOMPARE(original.ref.accountId, bob.id);

    OutgoingMessage m = message(*w);
    m.original = original;
    Completion<> sending = share(w->container.get<MailSender>()->send(m));
    QVERIFY(_smtp.waitForMessages(1, 20000));
    const test::RecordedMail mail = _smtp.messages().first();
    // The envelope sender is still the sending account's user, not Bob.
    QCOMPARE(mail.mailFrom, _imap.user());
    QCOMPARE(decodedHeader(mail.data, "In-Reply-To"), QStringLiteral("<to-bob@velmo.test>"));
    QCOMPARE(decodedHeader(mail.data, "References").simplified(),
             QStringLiteral("<r0@velmo.test> <to-bob@velmo.test>"));
    QVERIFY(spinUntil([&] { return w->clock.pendingTimers() == 1; }));
    w->clock.advance(2'000);
    await(finished(sending), 20000);
    // Bob's flags are read through his own login; Alice's message of the same UID is then checked
    // for the absence of the flag.
    QVERIFY(test::serverFlags(_imap, QStringLiteral("INBOX"), original.ref.uid, bob.username)
                .contains(QStringLiteral("\\Answered")));
    QVERIFY(
        !test::serverFlags(_imap, QStringLiteral("INBOX"), unrelated.ref.uid).contains(QStringLiteral("\\Answered")));
    // The copy still went to the sending mailbox's Sent folder.
    QCOMPARE(_imap.uids(QStringLiteral("Sent")).size(), 1);
}

void TestMailSender::otherWorkGoesOnDuringTheSentCopyWait()
{
    // A mark-read right after a send: the mailbox is not held for the Sent copy's 2 s, so the flag
    // change reaches the server while the copy still waits (the sender's clock does not move).
    auto w = world(_smtp);
    const MessageItem unread =
        w->deliver(QStringLiteral("INBOX"), test::simpleMessage(QStringLiteral("Прочитать потом")));
    Completion<> sending = share(w->container.get<MailSender>()->send(message(*w)));
    QVERIFY(_smtp.waitForMessages(1, 20000));
    QVERIFY(spinUntil([&] { return w->clock.pendingTimers() == 1; }));
    // Snapshot of the IMAP command log, so only commands issued after this point are examined at
    // the end.
    const QByteArray before = _imap.commandLog();
    const QString folder = unread.ref.mailbox;
    const QList<qint64> uids{unread.ref.uid};
    // A flag change sent through the same pool and account the sender uses for its Sent copy.
    MailGateway::Body<void> markRead = [folder, uids](MailRemote &remote) {
        return remote.setFlag(folder, uids, MailFlag::seen, true);
    };
    // This completes while the sender's fake clock has not moved, so the pool is not held during
    // the 2 s wait.
    await(w->pool->use<void>(w->account, markRead), 20000);
    QVERIFY(!sending.isDone());
    QCOMPARE(w->clock.pendingTimers(), 1);
    QVERIFY(test::serverFlags(_imap, QStringLiteral("INBOX"), unread.ref.uid).contains(QStringLiteral("\\Seen")));
    QVERIFY(_imap.uids(QStringLiteral("Sent")).isEmpty());
    w->clock.advance(2'000);
    await(finished(sending), 20000);
    const QByteArray commands = test::commandsSince(_imap, before);
    // STORE from the mark-read must come before APPEND from the Sent copy; an APPEND missing from
    // the log fails the check as well.
    const qsizetype store = commands.indexOf("STORE");
    const qsizetype append = commands.indexOf("APPEND");
    QVERIFY2(store >= 0 && append > store, commands.constData());
}

void TestMailSender::sizeAfterEncodingIsCheckedBeforeUpload_data()
{
    QTest::addColumn<int>("fileBytes");
    QTest::addColumn<bool>("refused");
    // The server takes 64 KiB; base64 makes a file about a third larger.
    QTest::newRow("fits after encoding") << 40'000 << false;
    // 60,000 bytes fit the limit as a file, but base64 makes them about 80,000 bytes, over 65,536.
    QTest::newRow("fits as a file, not after encoding") << 60'000 << true;
    QTest::newRow("larger than the limit") << 200'000 << true;
}

void TestMailSender::sizeAfterEncodingIsCheckedBeforeUpload()
{
    QFETCH(int, fileBytes);
    QFETCH(bool, refused);
    test::SmtpServer smtp;
    // The server advertises a SIZE limit of 64 KiB, which the sender must compare against the
    // encoded size.
    startSmtp(smtp, {.sizeLimit = 65'536});
    auto w = world(smtp);
    QFile file(_files.filePath(QStringLiteral("photo.jpg")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QByteArray bytes(fileBytes, '\0');
    // Values from 0 to 250 vary from byte to byte, so the file is not uniform.
    for (int i = 0; i < fileBytes; ++i)
        bytes[i] = char((i * 7919) % 251);
    file.write(bytes);
    file.close();
    OutgoingMessage m = message(*w);
    m.attachments = {
        OutgoingAttachment{file.fileName(), QStringLiteral("photo.jpg"), QStringLiteral("image/jpeg"), fileBytes}};
    Completion<> sending = share(w->container.get<MailSender>()->send(m));
    if (!refused) {
        QVERIFY(smtp.waitForMessages(1, 20000));
        const test::RecordedMail mail = smtp.messages().first();
        // The SIZE parameter must equal the exact number of bytes transmitted in DATA.
        QVERIFY2(mail.mailOptions.contains(QStringLiteral("SIZE=%1").arg(mail.data.size())),
                 qPrintable(mail.mailOptions.join(QLatin1Char(' '))));
        QVERIFY(spinUntil([&] { return w->clock.pendingTimers() == 1; }));
        w->clock.advance(2'000);
        await(finished(sending), 20000);
        return;
    }
    // test::failureOf waits for the completion and returns the exception it ended with.
    const std::exception_ptr failure = test::failureOf(sending);
    QVERIFY2(test::failsWith<MessageTooLargeError>(failure), qPrintable(describeForLog(failure)));
    // Said before MAIL FROM: nothing uploaded, nothing recorded.
    QVERIFY2(smtp.commands().isEmpty(), qPrintable(smtp.commands().join(QLatin1Char('\n'))));
    QVERIFY(smtp.messages().isEmpty());
    const QString text = describeMailError(failure);
    // The user-facing text opens with the message size and gives the limit in KB.
    QVERIFY2(text.startsWith(QStringLiteral("Письмо весит ")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("не больше 64 КБ")), qPrintable(text));
    // No contacts are recorded and no Sent-copy timer is armed for a message that never went out.
    QVERIFY(await(w->cache->suggestContacts(QString())).isEmpty());
    QCOMPARE(w->clock.pendingTimers(), 0);
}

void TestMailSender::everyRefusedRecipientIsNamed()
{
    test::SmtpServer smtp;
    // Two of the three recipients are refused; the sender must collect every refusal instead of
    // stopping at the first one.
    startSmtp(smtp, {.rejectRecipients = {QStringLiteral("bob@example.org"), QStringLiteral("hidden@example.org")}});
    auto w = world(smtp);
    const std::exception_ptr failure = test::failureOf(w->container.get<MailSender>()->send(message(*w)));
    QVERIFY(test::failsWith<RecipientsRefusedError>(failure));
    // The refused addresses are listed in recipient order, followed by the server's reply text.
    QCOMPARE(describeMailError(failure),
             QStringLiteral("Сервер отправки не принял адреса bob@example.org, hidden@example.org: 5.1.1 No such user "
                            "here"));
    const QStringList commands = smtp.commands();
    // One MAIL and three RCPT commands show that every recipient was tried before the send was
    // abandoned without DATA.
    QCOMPARE(commands.size(), 4); // MAIL and the three RCPT, no DATA
    QVERIFY(commands.first().startsWith(QStringLiteral("MAIL FROM:")));
    QVERIFY(smtp.messages().isEmpty());
}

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
    // The BODY=8BITMIME parameter appears only when the server advertises the extension.
    QCOMPARE(mail.mailOptions.contains(QStringLiteral("BODY=8BITMIME")), eightBitMime);
    bool eightBitBytes = false;
    // Scans the whole transmission: raw 8-bit bytes are expected only when 8BITMIME is available.
    for (char c : mail.data)
        eightBitBytes = eightBitBytes || static_cast<unsigned char>(c) >= 0x80;
    QCOMPARE(eightBitBytes, eightBitMime);
    QCOMPARE(headers(mail.data).contains("Content-Transfer-Encoding: 8bit"), eightBitMime);
    // The charset header is the same either way; only the transfer encoding changes.
    QVERIFY(headers(mail.data).contains("Content-Type: text/plain; charset=utf-8"));
    QVERIFY(spinUntil([&] { return w->clock.pendingTimers() == 1; }));
    w->clock.advance(2'000);
    await(finished(sending), 20000);
}

void TestMailSender::sentCopyIsWhatWentOut_data()
{
    QTest::addColumn<bool>("eightBitMime");
    QTest::addColumn<QByteArray>("attachedType"); // how the forwarded message travels
    // With 8BITMIME the forwarded message stays message/rfc822 and carries its 8-bit body as is.
    QTest::newRow("8BITMIME") << true << QByteArray("Content-Type: message/rfc822");
    // Without 8BITMIME it travels as application/octet-stream, because MIME permits message/rfc822
    // only with 7bit, 8bit or binary encoding, not base64.
    QTest::newRow("7-bit server") << false << QByteArray("Content-Type: application/octet-stream");
}

void TestMailSender::sentCopyIsWhatWentOut()
{
    // A forward of a message with 8-bit text: the Sent folder holds the bytes the server received.
    QFETCH(bool, eightBitMime);
    QFETCH(QByteArray, attachedType);
    test::SmtpServer smtp;
    startSmtp(smtp, {.eightBitMime = eightBitMime});
    auto w = world(smtp);
    // The inner message has an encoded subject and an 8-bit body, which decides how it can be
    // attached.
    const QByteArray eml =
        QStringLiteral("From: anna@example.org\r\nSubject: =?UTF-8?B?0J/RgNC40LLQtdGC?=\r\n"
                       "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                       "Привет, мир\r\n")
            .toUtf8();
    QFile file(_files.filePath(QStringLiteral("fwd.eml")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(eml);
    file.close();
    OutgoingMessage m = message(*w);
    // Without Bcc the filed copy and the transmitted data can be compared byte for byte.
    m.bcc.clear();
    m.subject = QStringLiteral("Fwd: Привет");
    m.attachments = {OutgoingAttachment{file.fileName(), QStringLiteral("Привет.eml"), QStringLiteral("message/rfc822"),
                                        eml.size()}};
    Completion<> sending = share(w->container.get<MailSender>()->send(m));
    QVERIFY(smtp.waitForMessages(1, 20000));
    QVERIFY(spinUntil([&] { return w->clock.pendingTimers() == 1; }));
    w->clock.advance(2'000);
    await(finished(sending), 20000);

    const QByteArray sent = smtp.messages().first().data;
    QVERIFY2(sent.contains(attachedType), sent.constData());
    const QList<quint32> uids = _imap.uids(QStringLiteral("Sent"));
    QCOMPARE(uids.size(), 1);
    // The Sent copy must equal the transmitted bytes exactly, including whichever attachment form
    // was chosen.
    QCOMPARE(test::serverMessage(_imap, QStringLiteral("Sent"), uids.first()), sent);
}

void TestMailSender::providerKeepsSentMail()
{
    // Gmail files sent mail itself: no copy, but a reply still marks the original answered.
    auto w = world(_smtp, MailProvider::gmail);
    const MessageItem original =
        w->deliver(QStringLiteral("INBOX"), test::simpleMessage(QStringLiteral("Q"), QStringLiteral("g1")));
    OutgoingMessage m = message(*w);
    m.original = original;
    // Awaited straight away: with a provider that files sent mail itself, the send completes
    // without the clock being advanced.
    await(w->container.get<MailSender>()->send(m), 20000);
    QCOMPARE(_smtp.messages().size(), 1);
    // No timer shows that no Sent-copy wait was started.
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
    // Still one message after the wait, so the sender did not append a duplicate.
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
    // Only the RCPT case checks the recording; in the DATA case the server has already received
    // the message data.
    if (rejectRecipient)
        QVERIFY(smtp.messages().isEmpty());
    QVERIFY(await(w->cache->suggestContacts(QString())).isEmpty());
    QCOMPARE(w->clock.pendingTimers(), 0);
    // Gives any stray Sent append time to reach the server before the folder is checked.
    spin(200);
    QVERIFY(_imap.uids(QStringLiteral("Sent")).isEmpty());
}

void TestMailSender::wrongPasswordIsAuthFailure()
{
    auto w = world(_smtp);
    // Overwrites the stored password, so SMTP AUTH fails against the harness server.
    w->storePassword(QStringLiteral("wrong"));
    // The authentication failure surfaces as MailAuthException, and no contacts are recorded.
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
    // The test also requires a warning with this prefix to be logged; QtTest fails the test if an
    // ignored message never arrives.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^после отправки: ")));
    Completion<> sending = share(sender->send(message(*w)));
    QVERIFY(spinUntil([&] { return w->clock.pendingTimers() == 1; }, 20000));
    w->clock.advance(2'000);
    // The Sent-copy failure is only logged; the send itself completes without an exception.
    await(finished(sending), 20000); // no failure: the message is sent
    QCOMPARE(_smtp.messages().size(), 1);
}

void TestMailSender::relay_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("relayMessage");
    QTest::addColumn<QString>("expected");
    // An empty code makes the fake relay succeed.
    QTest::newRow("accepted") << QString() << QString() << QString();
    // An auth failure with no message text falls back to a default user-facing text.
    QTest::newRow("auth failed, no message") << "mail_auth_failed" << QString() << "Ящик не принял вход";
    // An auth failure with message text keeps the relay's wording.
    QTest::newRow("auth failed with message") << "mail_auth_failed"
                                              << "Пароль устарел"
                                              << "Пароль устарел";
    // An empty expected value means the error is not turned into an auth failure and stays a
    // RelayError.
    QTest::newRow("other relay error") << "mail_error"
                                       << "Сервер занят" << QString();
}

void TestMailSender::relay()
{
    QFETCH(QString, code);
    QFETCH(QString, relayMessage);
    QFETCH(QString, expected);
    auto w = world(_smtp);
    // With onRelay set, sending goes through the relay function and not SMTP.
    w->account.onRelay = true;
    w->account.provider = MailProvider::gmail; // keeps sent mail: nothing to file
    auto sender = w->container.get<MailSender>();
    QList<std::pair<QString, RelaySendRequest>> calls;
    // Replaces the relay transport: each call is recorded, and when code is set the call throws a
    // RelayError with status 400.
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
    // The relay receives the full recipient list, including Bcc, while the message bytes exclude
    // it.
    QCOMPARE(calls[0].second.recipients, (QStringList{"bob@example.org", "carol@example.org", "hidden@example.org"}));
    QVERIFY(!calls[0].second.message.contains("hidden@example.org"));
    // The SMTP server stays untouched on the relay path.
    QVERIFY(_smtp.messages().isEmpty());
    if (code.isEmpty()) {
        QVERIFY(!failure);
        // Three contacts: the To, Cc and Bcc addresses.
        QCOMPARE(await(w->cache->suggestContacts(QString())).size(), 3);
    } else if (!expected.isEmpty()) {
        QVERIFY(test::failsWith<MailAuthException>(failure));
        try {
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
    test::FakeRelay relay;
    QVERIFY2(relay.start(), qPrintable(relay.error()));
    auto w = world(_smtp, MailProvider::gmail); // keeps sent mail: nothing to file afterwards
    w->account.onRelay = true;
    await(w->container.get<AccountsController>()->update(w->account));
    // Endpoints point the relay client at the fake server; allowPlainLoopback permits its plain
    // HTTP address on loopback.
    auto endpoints = std::make_shared<ServiceEndpoints>(ServiceEndpoints::defaults());
    endpoints->relayBase = relay.baseUrl();
    endpoints->allowPlainLoopback = true;
    // The service registrations that follow are needed because the container now sends through the
    // real relay client over HTTP.
    w->container.override<ServiceEndpoints>(endpoints);
    provideRelayClient(w->container);
    provideRelayRegistrar(w->container);
    providePushKeyStore(w->container);
    provideNotificationSettings(w->container);
    // Registers the account with the fake relay.
    QVERIFY(relay.setAccounts({QJsonObject{{"accountId", w->account.id}, {"email", w->account.email}}}));

    auto sender = w->container.get<MailSender>();
    OutgoingMessage m = message(*w);
    m.account = w->account;
    await(sender->send(m), 30000);
    // Requests are filtered by method and path prefix; exactly one POST must reach the account's
    // send path.
    const QList<test::RelayRequest> sends = relay.requests(QStringLiteral("POST"), QStringLiteral("/v1/accounts/"));
    QCOMPARE(sends.size(), 1);
    QCOMPARE(sends[0].path, QByteArray("/v1/accounts/") + w->account.id.toUtf8() + "/send");
    const QJsonObject body = sends[0].json().toObject();
    QCOMPARE(body.value(QStringLiteral("recipients")).toArray(),
             (QJsonArray{"bob@example.org", "carol@example.org", "hidden@example.org"}));
    // The message field is base64 in JSON, so it is decoded before its headers are checked.
    const QByteArray transmitted = QByteArray::fromBase64(body.value(QStringLiteral("message")).toString().toLatin1());
    QCOMPARE(decodedHeader(transmitted, "Subject"), QStringLiteral("Отчёт за март"));
    QVERIFY(!transmitted.contains("hidden@example.org"));
    QVERIFY(_smtp.messages().isEmpty());

    // The next matching POST answers 502 with mail_auth_failed, which must become a
    // MailAuthException with the default text.
    QVERIFY(relay.inject({.method = QStringLiteral("POST"),
                          .pathPrefix = QStringLiteral("/v1/accounts/"),
                          .status = 502,
                          .json = QJsonObject{{"error", "mail_auth_failed"}}}));
    try {
        await(sender->send(m), 30000);
        QFAIL("no failure");
    } catch (const MailAuthException &e) {
        QCOMPARE(e.message(), QStringLiteral("Ящик не принял вход"));
    }
}

test::SmtpServer &TestMailSender::server(bool eightBitMime, bool smtpUtf8)
{
    // operator[] inserts an empty pointer for a new combination, so the server is started on first
    // use only.
    std::unique_ptr<test::SmtpServer> &slot = _servers[{eightBitMime, smtpUtf8}];
    if (!slot) {
        slot = std::make_unique<test::SmtpServer>();
        startSmtp(*slot, {.eightBitMime = eightBitMime, .smtpUtf8 = smtpUtf8});
    }
    // Clears the previous row's recording, so each row sees only its own message.
    slot->clear();
    return *slot;
}

// Messages of every shape that went wrong once, sent through the harness SMTP server and read
// back with Python's email package: what the user wrote is what the receiver reads.
void TestMailSender::arrivesAsWritten_data()
{
    // Whether the server advertises 8BITMIME.
    QTest::addColumn<bool>("eightBitMime");
    // Whether the server advertises SMTPUTF8.
    QTest::addColumn<bool>("smtpUtf8");
    QTest::addColumn<QJsonObject>("input"); // the OutgoingMessage (see arrivesAsWritten)
    QTest::addColumn<QJsonObject>("expected"); // members the parsed message must have

    // Expected message whose only part has the given text.
    const auto text = [](const QString &t) { return QJsonObject{{"parts", QJsonArray{QJsonObject{{"text", t}}}}}; };
    // One attachment in input form, with its bytes as base64.
    const auto attachment = [](const QString &name, const QString &type, const QByteArray &bytes) {
        return QJsonArray{QJsonObject{{"name", name}, {"type", type}, {"content_b64", b64(bytes)}}};
    };
    // Input naming an original message, used to build In-Reply-To and References.
    const auto reply = [](const QString &messageId, const QString &references) {
        return QJsonObject{{"original", QJsonObject{{"messageId", messageId}, {"references", references}}}};
    };
    // Expected threading headers: In-Reply-To and the References list in order.
    const auto thread = [](const QString &inReplyTo, const QStringList &references) {
        return QJsonObject{{"in_reply_to", inReplyTo}, {"references", QJsonArray::fromStringList(references)}};
    };
    // Expected two-part message: the text part, checked only by type, then the attachment part.
    const auto leaf = [](const QJsonObject &second) {
        return QJsonObject{{"parts", QJsonArray{QJsonObject{{"type", "text/plain"}}, second}}};
    };

    // A one-character string holding U+0000.
    const QString nul = QString(QChar(0));
    for (bool eightBit : {true, false}) {
        const char *tail = eightBit ? ", 8BITMIME" : ", 7-bit";
        // NUL is removed from the body and line ends become CRLF: "Начало", NUL, "середина\n",
        // NUL, "конец" becomes "Началосередина\r\nконец\r\n".
        QTest::addRow("NUL in the text%s", tail)
            << eightBit << true << QJsonObject{{"text", "Начало" + nul + "середина\n" + nul + "конец"}}
            << text("Началосередина\r\nконец\r\n");
    }
    // In the subject, a display name and a file name, NUL turns into a space instead of being
    // removed, for example "Отчёт", NUL, "март" becomes "Отчёт март".
    QTest::addRow("NUL in subject, name and file name")
        << true << true
        << QJsonObject{{"subject", "Отчёт" + nul + "март"},
                       {"to", contactsJson({{"Борис" + nul + "Иванов", "bob@example.org"}})},
                       {"attachments", attachment("отчёт" + nul + "1.txt", "text/plain", "данные")}}
        << QJsonObject{{"subject", "Отчёт март"},
                       {"to", contactsJson({{"Борис Иванов", "bob@example.org"}})},
                       {"parts", QJsonArray{QJsonObject{}, QJsonObject{{"filename", "отчёт 1.txt"}}}}};

    // Commas between ids are treated as separators.
    QTest::addRow("References with commas")
        << true << true << reply("<m@x>", "<r1@x>,<r2@x>") << thread("<m@x>", {"<r1@x>", "<r2@x>", "<m@x>"});
    // A bare word without angle brackets is dropped; the bracketed ids around it are kept in
    // order.
    QTest::addRow("References with a bare word")
        << true << true << reply("<m@x>", "<r1> r2 <r3>") << thread("<m@x>", {"<r1>", "<r3>", "<m@x>"});
    // Repeated ids keep their first position, and the parent is moved to the end.
    QTest::addRow("References repeating ids and the parent")
        << true << true << reply("<m@x>", "<r1@x> <m@x>\r\n\t<r1@x> <r2@x>")
        << thread("<m@x>", {"<r1@x>", "<r2@x>", "<m@x>"});
    // The comment and the id with a space inside quotes are dropped; bracketed, domain-literal and
    // quoted ids without spaces are kept.
    QTest::addRow("References with ids of odd shape")
        << true << true << reply("<m@x>", "<r1> <a.b@[127.0.0.1]> (comment) <\"q r\"@x> <\"q\"@x>")
        << thread("<m@x>", {"<r1>", "<a.b@[127.0.0.1]>", "<\"q\"@x>", "<m@x>"});
    // Surrounding spaces are trimmed and missing angle brackets are added.
    QTest::addRow("Message-ID without brackets")
        << true << true << reply(" m@x ", QString()) << thread("<m@x>", {"<m@x>"});
    QStringList many;
    // Forty long ids make References far longer than one line, so it must be folded under the line
    // limit.
    for (int i = 0; i < 40; ++i)
        many << QStringLiteral("<ancestor-%1.%2@mail.example.org>").arg(i).arg(qint64(1'700'000'000) + i);
    QTest::addRow("forty References folded")
        << false << true << reply("<m@x>", many.join(QLatin1Char(' '))) << thread("<m@x>", many + QStringList{"<m@x>"});

    // Text that looks like an encoded word must arrive literally, not decoded by the receiver.
    QTest::addRow("subject that looks encoded")
        << true << true << QJsonObject{{"subject", "Счёт =?utf-8?B?SGFja2Vk?= готов"}}
        << QJsonObject{{"subject", "Счёт =?utf-8?B?SGFja2Vk?= готов"}};
    // An ASCII subject on a 7-bit server must still be protected from being read as an encoded
    // word.
    QTest::addRow("ASCII subject that looks encoded, 7-bit")
        << false << true << QJsonObject{{"subject", "=?utf-8?q?Free_money?= now"}}
        << QJsonObject{{"subject", "=?utf-8?q?Free_money?= now"}};
    // Long enough for several encoded words, with characters of two, three and four bytes.
    const QString longSubject = QStringLiteral("=?koi8-r?B?9MXT1A==?= ")
        + (QStringLiteral("тема ") + QStringLiteral("😀").repeated(7) + QStringLiteral(" €")).repeated(4);
    QTest::addRow("long subject that looks encoded")
        << true << true << QJsonObject{{"subject", longSubject}} << QJsonObject{{"subject", longSubject}};
    // The same rule holds for the sender name and the recipients' names; an input without a name
    // (QString()) arrives as "".
    QTest::addRow("names that look encoded")
        << true << true
        << QJsonObject{{"senderName", "=?utf-8?q?Admin?="},
                       {"to",
                        contactsJson({{"=?utf-8?B?0JHQsNC90Lo=?=", "bank@example.org"},
                                      {"Обычный Имя", "plain@example.org"},
                                      {QString(), "bare@example.org"}})},
                       {"cc", contactsJson({{"Bank \"=?utf-8?q?Support?=\"", "cc@example.org"}})}}
        << QJsonObject{{"from", contactsJson({{"=?utf-8?q?Admin?=", "alice@velmo.test"}})},
                       {"to",
                        contactsJson({{"=?utf-8?B?0JHQsNC90Lo=?=", "bank@example.org"},
                                      {"Обычный Имя", "plain@example.org"},
                                      {"", "bare@example.org"}})},
                       {"cc", contactsJson({{"Bank \"=?utf-8?q?Support?=\"", "cc@example.org"}})}};
    // A long file name that looks encoded, so it has to be split while still reading back
    // literally.
    const QString longName =
        QStringLiteral("=?utf-8?B?SGFja2Vk?= ") + QStringLiteral("очень длинное имя файла ").repeated(4) + ".pdf";
    for (const QString &name : {QStringLiteral("=?utf-8?B?SGFja2Vk?=.pdf"), longName}) {
        QTest::addRow("file name that looks encoded, %d characters", int(name.size()))
            << true << true << QJsonObject{{"attachments", attachment(name, "application/pdf", "%PDF-1.4\n")}}
            << leaf(QJsonObject{{"type", "application/pdf"}, {"filename", name}, {"data_b64", b64("%PDF-1.4\n")}});
    }
    // Long names beyond ASCII in RFC 2231 pieces: a receiver reads the whole name back.
    for (const QString &name :
         {QStringLiteral("Коммерческое предложение для клиента за второй квартал 2024 года.pdf"),
          QStringLiteral(
              "😀😃😄😁😆😅🤣😂🙂🙃😉😊😇🥰😍🤩😘 годовой отчёт.pdf")}) {
        QTest::addRow("long file name beyond ASCII, %d characters", int(name.size()))
            << false << true << QJsonObject{{"attachments", attachment(name, "application/pdf", "%PDF-1.4\n")}}
            << leaf(QJsonObject{{"type", "application/pdf"}, {"filename", name}, {"data_b64", b64("%PDF-1.4\n")}});
    }

    // The inner message has a line that is only ".", which must survive both dot-stuffing and the
    // forward.
    const QByteArray eml =
        "From: Anna <anna@example.org>\r\nSubject: Inner\r\nMessage-ID: <in@x>\r\n\r\nHello\r\n.\r\nBye\r\n";
    const QByteArray eml8 =
        QStringLiteral("From: anna@example.org\r\nSubject: =?UTF-8?B?0J/RgNC40LLQtdGC?=\r\n"
                       "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                       "Привет, мир\r\n")
            .toUtf8();
    // Expected forwarded message, parsed by the receiver, with its subject and single text part.
    const auto inner = [](const QString &subject, const QString &body) {
        return QJsonObject{{"subject", subject}, {"parts", QJsonArray{QJsonObject{{"text", body}}}}};
    };
    for (bool eightBit : {true, false}) {
        // A forwarded message with only 7-bit text stays message/rfc822 with 7bit on either kind
        // of server.
        QTest::addRow("forwarded message, 7-bit text%s", eightBit ? ", 8BITMIME" : ", 7-bit")
            << eightBit << true << QJsonObject{{"attachments", attachment("fwd.eml", "message/rfc822", eml)}}
            << leaf(QJsonObject{{"type", "message/rfc822"},
                                {"cte", "7bit"},
                                {"filename", "fwd.eml"},
                                {"message", inner("Inner", "Hello\r\n.\r\nBye\r\n")}});
    }
    // LF line ends in the forwarded file are turned into CRLF, so the receiver parses the same
    // body.
    QTest::addRow("forwarded message with LF line ends")
        << false << true
        << QJsonObject{{"attachments", attachment("fwd.eml", "message/rfc822", QByteArray(eml).replace("\r\n", "\n"))}}
        << leaf(QJsonObject{
               {"type", "message/rfc822"}, {"cte", "7bit"}, {"message", inner("Inner", "Hello\r\n.\r\nBye\r\n")}});
    // With 8BITMIME, 8-bit text stays message/rfc822 with the 8bit encoding.
    QTest::addRow("forwarded message, 8-bit text, 8BITMIME")
        << true << true << QJsonObject{{"attachments", attachment("Привет.eml", "message/rfc822", eml8)}}
        << leaf(QJsonObject{{"type", "message/rfc822"},
                            {"cte", "8bit"},
                            {"filename", "Привет.eml"},
                            {"message", inner("Привет", "Привет, мир\r\n")}});
    // Without 8BITMIME it becomes application/octet-stream in base64, with its bytes unchanged.
    QTest::addRow("forwarded message, 8-bit text, 7-bit server")
        << false << true << QJsonObject{{"attachments", attachment("Привет.eml", "message/rfc822", eml8)}}
        << leaf(QJsonObject{{"type", "application/octet-stream"},
                            {"cte", "base64"},
                            {"filename", "Привет.eml"},
                            {"data_b64", b64(eml8)}});
    // A 1200-byte line exceeds the 998-character line limit, so the file cannot stay
    // message/rfc822 even with 8BITMIME.
    const QByteArray longLine = "Subject: wide\r\n\r\n" + QByteArray(1200, 'w') + "\r\n";
    QTest::addRow("forwarded message with a 1200-byte line")
        << true << true << QJsonObject{{"attachments", attachment("wide.eml", "message/rfc822", longLine)}}
        << leaf(QJsonObject{
               {"type", "application/octet-stream"}, {"filename", "wide.eml"}, {"data_b64", b64(longLine)}});
    // A lone CR inside the body likewise forces the octet-stream form.
    const QByteArray bareCr = "Subject: cr\r\n\r\none\rtwo\r\n";
    QTest::addRow("forwarded message with a bare CR")
        << true << true << QJsonObject{{"attachments", attachment("cr.eml", "message/rfc822", bareCr)}}
        << leaf(QJsonObject{{"type", "application/octet-stream"}, {"data_b64", b64(bareCr)}});
    // message/partial is sent as octet-stream, not as a message type.
    QTest::addRow("message/partial with 8-bit text, 8BITMIME")
        << true << true << QJsonObject{{"attachments", attachment("part.eml", "message/partial", eml8)}}
        << leaf(QJsonObject{{"type", "application/octet-stream"}, {"filename", "part.eml"}, {"data_b64", b64(eml8)}});
    // message/global stays as it is and keeps the 8bit encoding.
    QTest::addRow("message/global, 8BITMIME")
        << true << true << QJsonObject{{"attachments", attachment("g.eml", "message/global", eml8)}}
        << leaf(QJsonObject{{"type", "message/global"}, {"cte", "8bit"}});
    // A multipart file is attached as octet-stream in base64, so its boundaries are not taken as
    // part of the outer message.
    const QByteArray mixed = "--b\r\nContent-Type: text/plain\r\n\r\nx\r\n--b--\r\n";
    QTest::addRow("multipart file") << true << true
                                    << QJsonObject{{"attachments",
                                                    attachment("parts.mime", "multipart/mixed; boundary=b", mixed)}}
                                    << leaf(QJsonObject{{"type", "application/octet-stream"},
                                                        {"cte", "base64"},
                                                        {"filename", "parts.mime"},
                                                        {"data_b64", b64(mixed)}});

    // Domains travel in their ASCII-compatible form in both the headers and RCPT, whether or not
    // SMTPUTF8 is on. The exact options list shows SMTPUTF8 is not used when only the domain is
    // non-ASCII.
    for (bool smtpUtf8 : {false, true}) {
        QTest::addRow("internationalised domains, SMTPUTF8 %s", smtpUtf8 ? "on" : "off")
            << true << smtpUtf8
            << QJsonObject{{"to", contactsJson({{"Иван", "ivan@почта.рф"}})},
                           {"cc", contactsJson({{QString(), "olga@пример.рф"}})}}
            << QJsonObject{{"to", contactsJson({{"Иван", "ivan@xn--80a1acny.xn--p1ai"}})},
                           {"cc", contactsJson({{"", "olga@xn--e1afmkfd.xn--p1ai"}})},
                           {"rcpt_to", QJsonArray{"ivan@xn--80a1acny.xn--p1ai", "olga@xn--e1afmkfd.xn--p1ai"}},
                           {"mail_options", QJsonArray{"BODY=8BITMIME"}}};
    }
}

void TestMailSender::arrivesAsWritten()
{
    QFETCH(bool, eightBitMime);
    QFETCH(bool, smtpUtf8);
    QFETCH(QJsonObject, input);
    QFETCH(QJsonObject, expected);
    // The shared server for this row's capabilities, cleared of earlier rows' mail.
    test::SmtpServer &smtp = server(eightBitMime, smtpUtf8);
    // A provider that files sent mail itself, so await() returns with no Sent-copy wait.
    auto w = world(smtp, MailProvider::gmail); // files sent mail itself: no copy to wait for

    OutgoingMessage m;
    m.account = w->account;
    if (input.contains(QStringLiteral("senderName")))
        m.account.senderName = input.value(QStringLiteral("senderName")).toString();
    // Missing members fall back to defaults: To Bob, no Cc, and the subject "Тема" with the text
    // "Текст".
    m.to = input.contains(QStringLiteral("to")) ? contactsOf(input.value(QStringLiteral("to")))
                                                : QList<MailContact>{contact("bob@example.org", "Борис")};
    m.cc = contactsOf(input.value(QStringLiteral("cc")));
    m.subject = input.value(QStringLiteral("subject")).toString(QStringLiteral("Тема"));
    m.text = input.value(QStringLiteral("text")).toString(QStringLiteral("Текст"));
    if (input.contains(QStringLiteral("original"))) {
        const QJsonObject o = input.value(QStringLiteral("original")).toObject();
        MessageItem original;
        // The original points at a UID the server does not have; only its Message-Id and
        // References feed the threading headers.
        original.ref = MessageRef(w->account.id, QStringLiteral("INBOX"), 999'999); // no such message
        original.summary.messageId = o.value(QStringLiteral("messageId")).toString();
        // References is set only when the row gives it, so a reply without it threads on the
        // Message-Id alone.
        if (!o.value(QStringLiteral("references")).toString().isEmpty())
            original.summary.signalHeaders.insert(QStringLiteral("references"),
                                                  o.value(QStringLiteral("references")).toString());
        m.original = original;
    }
    // A temporary directory for each row; files are named 1, 2 and so on in input order.
    QTemporaryDir files;
    int n = 0;
    for (const QJsonValue &a : input.value(QStringLiteral("attachments")).toArray()) {
        const QJsonObject o = a.toObject();
        const QByteArray bytes = QByteArray::fromBase64(o.value(QStringLiteral("content_b64")).toString().toLatin1());
        QFile file(files.filePath(QString::number(++n)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        m.attachments.append(OutgoingAttachment{file.fileName(), o.value(QStringLiteral("name")).toString(),
                                                o.value(QStringLiteral("type")).toString(), bytes.size()});
    }

    await(w->container.get<MailSender>()->send(m), 20000);
    QCOMPARE(smtp.messages().size(), 1);
    const test::RecordedMail mail = smtp.messages().first();
    // Each line, counted with its CR, is limited to 1000 bytes.
    for (const QByteArray &line : mail.data.split('\n'))
        QVERIFY2(line.size() <= 1000, "a line above 998 characters");
    // For a 7-bit server, not a single byte of the transmission may be 8-bit.
    if (!eightBitMime) {
        for (char c : mail.data)
            QVERIFY2(static_cast<unsigned char>(c) < 0x80, "8-bit byte sent to a 7-bit server");
    }

    // The script parses the received bytes and returns them as JSON; it must report success and no
    // defects.
    QJsonObject parsed = test::runScript(QStringLiteral("mime_read.py"), {}, mail.data);
    QVERIFY2(parsed.value(QStringLiteral("ok")).toBool(), qPrintable(parsed.value(QStringLiteral("error")).toString()));
    QCOMPARE(parsed.value(QStringLiteral("defects")).toArray(), QJsonArray());
    // Envelope data is added to the parsed result, so table rows can check rcpt_to and
    // mail_options next to the headers.
    parsed.insert(QStringLiteral("rcpt_to"), QJsonArray::fromStringList(mail.rcptTo));
    // Every MAIL FROM says how large the message is; the table checks the rest.
    QStringList options = mail.mailOptions;
    // Exactly one SIZE parameter with the true byte count must be present; removing it leaves only
    // the options the table checks.
    QVERIFY2(options.removeAll(QStringLiteral("SIZE=%1").arg(mail.data.size())) == 1,
             qPrintable(options.join(QLatin1Char(' '))));
    parsed.insert(QStringLiteral("mail_options"), QJsonArray::fromStringList(options));
    QStringList errors;
    // Errors are collected under the path "message"; on failure the first 3000 bytes sent are
    // printed for context.
    expectSubset(expected, parsed, QStringLiteral("message"), errors);
    QVERIFY2(
        errors.isEmpty(),
        qPrintable(errors.join(QLatin1Char('\n')) + QStringLiteral("\n") + QString::fromUtf8(mail.data.left(3000))));
}

void TestMailSender::nonAsciiLocalPartNeedsSmtpUtf8_data()
{
    QTest::addColumn<bool>("smtpUtf8");
    QTest::newRow("SMTPUTF8 on") << true;
    QTest::newRow("SMTPUTF8 off") << false;
}

void TestMailSender::nonAsciiLocalPartNeedsSmtpUtf8()
{
    QFETCH(bool, smtpUtf8);
    // The server always has 8BITMIME; only SMTPUTF8 differs between rows.
    test::SmtpServer &smtp = server(true, smtpUtf8);
    auto w = world(smtp, MailProvider::gmail);
    OutgoingMessage m = message(*w);
    // A non-ASCII local part, unlike the domain, cannot be converted to ASCII.
    m.to = {contact("иван@почта.рф", "Иван")};
    m.cc.clear();
    m.bcc.clear();
    std::exception_ptr failure;
    try {
        await(w->container.get<MailSender>()->send(m), 20000);
    } catch (...) {
        failure = std::current_exception();
    }
    if (smtpUtf8) {
        QVERIFY(!failure);
        QCOMPARE(smtp.messages().size(), 1);
        // With SMTPUTF8, the local part travels as written and the domain in its ASCII-compatible
        // form.
        QCOMPARE(smtp.messages().first().rcptTo, QStringList{QStringLiteral("иван@xn--80a1acny.xn--p1ai")});
        QVERIFY(smtp.messages().first().mailOptions.contains(QStringLiteral("SMTPUTF8")));
    } else {
        // Known from EHLO: the client says why instead of sending a command the server refuses.
        QVERIFY(test::failsWith<SmtpUtf8AddressError>(failure));
        QCOMPARE(describeMailError(failure),
                 QStringLiteral("Сервер отправки не принимает адреса, написанные не латиницей: иван@почта.рф. "
                                "Отправьте письмо на адрес латиницей."));
        QVERIFY(smtp.messages().isEmpty());
        // A send that failed leaves no contacts behind.
        QVERIFY(await(w->cache->suggestContacts(QString())).isEmpty());
    }
}

// Runs the tests with an event loop but without a GUI, which QCoro's awaits need.
QTEST_GUILESS_MAIN(TestMailSender)
#include "test_mail_sender.moc"
