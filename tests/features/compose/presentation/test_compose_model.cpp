// GLib headers come before Qt's (see QT_NO_KEYWORDS).
#include <gmime/gmime.h>

// The compose screen's model against real parts: the accounts on temporary preferences, the mail
// cache, the loader over the harness Dovecot, the real outbox and sender on a fake clock delivering
// to the recording SMTP server, and a stand-in for the runner's file-picker channel.

#include "compose_support.h"
#include "features/accounts/data/accounts_controller.h"
#include "features/compose/data/outbox_controller.h"
#include "features/compose/presentation/compose_model.h"
#include "features/mail/data/imap_pool.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/message_loader.h"
#include "harness.h"
#include "quillbase/connection/connect.h"
#include "shared/domain/relative_date.h"
#include "sync_support.h"
#include "ui/navigation/route_extra.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace velmo;
using velmo::test::await;
using velmo::test::spin;
using velmo::test::spinUntil;

namespace {

// An array of [name, address] arrays: under clang QJsonArray{QJsonArray{…}} is a copy of the inner one.
QJsonArray pairs(std::initializer_list<QJsonArray> rows)
{
    // Appends each row as one element, giving [[name, address], …] in the shape mime_read.py
    // reports address headers.
    QJsonArray all;
    for (const QJsonArray &row : rows)
        all.append(row);
    return all;
}

// The body prefilled for acc-1: a blank line, then the signature; the expected texts below place
// it before any quote or forwarded block.
const QString kAliceSignature = QStringLiteral("\n\nС уважением,\nАлиса\n\nОтправлено из Velmo");
// A fixed date for the test original, so expected quote headers can be built with the same
// fullMailDate call.
const qint64 kDate = 1'765'000'000'000;

// "Имя <a@b>" or "a@b" per contact, joined with ", ".
QString show(const QList<MailContact> &contacts)
{
    // Like the reply-rule table's notation, but joined with ", " to match this file's
    // expectations.
    QStringList out;
    for (const MailContact &c : contacts)
        out << (c.name() ? *c.name() + QStringLiteral(" <") + c.email() + QLatin1Char('>') : c.email());
    return out.join(QStringLiteral(", "));
}

// An empty name becomes std::nullopt, so show() prints only the address.
MailContact contact(const QString &email, const QString &name = {})
{
    return MailContact(email, name.isEmpty() ? std::nullopt : std::optional(name));
}

// The own address and one other address appear in both To and Cc, and a third address only in Cc,
// so reply-to-all rows can check which lists each ends up in.
MessageItem original(const QString &subject, std::optional<MailContact> replyTo = std::nullopt)
{
    MessageItem item;
    item.ref = MessageRef(QStringLiteral("acc-1"), QStringLiteral("INBOX"), 7);
    item.summary.uid = 7;
    item.summary.messageId = QStringLiteral("<orig@example.org>");
    item.summary.from = contact(QStringLiteral("boris@example.org"), QStringLiteral("Борис"));
    item.summary.replyTo = replyTo;
    item.summary.to = {contact(QStringLiteral("alice@velmo.test"), QStringLiteral("Алиса")),
                       contact(QStringLiteral("anna@example.org"), QStringLiteral("Анна")),
                       contact(QStringLiteral("carl@example.org"))};
    item.summary.cc = {contact(QStringLiteral("alice@velmo.test")), contact(QStringLiteral("anna@example.org")),
                       contact(QStringLiteral("dora@example.org"))};
    item.summary.subject = subject;
    item.summary.date = kDate;
    return item;
}

// Always answers from acc-1; text is the original body the model quotes or forwards.
ComposeRequest answering(ComposeMode mode, const MessageItem &item, const QString &text)
{
    ComposeRequest r;
    r.mode = mode;
    r.original = item;
    r.originalText = text;
    r.accountId = QStringLiteral("acc-1");
    return r;
}

// The attribution line above a quote: two newlines, the date, ", ", the sender, then "
// написал(а):" and a newline; a message without a sender passes " <>".
QString quoteHeader(const QString &from = QStringLiteral("Борис <boris@example.org>"))
{
    return QStringLiteral("\n\n") + fullMailDate(kDate) + QStringLiteral(", ") + from
        + QStringLiteral(" написал(а):\n");
}

// A message with three attachments, the second and third with Cyrillic names.
QByteArray threeAttachments()
{
    // The parts are multipart/mixed on boundary "b"; the first is the plain-text body and is not
    // an attachment.
    QByteArray raw = "From: Boris <boris@example.org>\r\nTo: alice@velmo.test\r\nSubject: Files\r\n"
                     "Message-ID: <three@example.org>\r\nDate: Mon, 1 Dec 2025 10:00:00 +0000\r\n"
                     "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                     "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nSee attached.\r\n";
    // The second and third filenames are RFC 2047 base64 encoded words, so the loader has to
    // decode them to match the UTF-8 names checked later.
    const QList<std::pair<QByteArray, QByteArray>> files{
        {"a.txt", "first file"},
        {"=?utf-8?b?" + QStringLiteral("отчёт.pdf").toUtf8().toBase64() + "?=", "%PDF-1.4 x"},
        {"=?utf-8?b?" + QStringLiteral("фото.png").toUtf8().toBase64() + "?=", "\x89PNG..."}};
    // Each part body is base64 with its Content-Transfer-Encoding declared, so the fetched files
    // must come back as the exact bytes given here.
    for (const auto &[name, bytes] : files)
        raw += "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"" + name
            + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + bytes.toBase64() + "\r\n";
    // The closing boundary ends the multipart body.
    return raw + "--b--\r\n";
}

} // namespace

class TestComposeModel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void prefill_data();
    void prefill();
    void dirty_data();
    void dirty();
    void senderSwitch_data();
    void senderSwitch();
    void sendChecks_data();
    void sendChecks();
    void vanishedMailboxIsNotUsed();
    void pickerGivesPathsOnly_data();
    void pickerGivesPathsOnly();
    void droppedFilesAttachAsPicked();
    void guessMediaType_data();
    void guessMediaType();
    void sendsOnceAfterTheCountdown();
    void replyCarriesThreadHeaders();
    void forwardFetchesAttachmentsOneByOne();

private:
    // Builds a fresh world for each test, wired to the shared servers, so accounts and outbox
    // state never carry over between tests.
    std::unique_ptr<test::ComposeWorld> world();
    // Adds a second mailbox sharing acc-1's server settings; name and signature may be unset or
    // empty, which selects different signature behaviour.
    EmailAccount addAccount(test::ComposeWorld &w, const QString &id, const QString &email, std::optional<QString> name,
                            std::optional<QString> signature);

    // Started once for the whole run with the keyring enabled, which storePassword needs.
    test::SessionBus _bus;
    test::Dovecot _imap;
    test::SmtpServer _smtp;
    // Shared by the file tests; picked and dropped files are written here, and a path inside it
    // that is never written serves as a missing file.
    QTemporaryDir _files;
};

void TestComposeModel::initTestCase()
{
    // GMime must be initialised before any MIME parsing happens.
    g_mime_init();
    QVERIFY2(_bus.start(/*keyring*/ true, /*notifications*/ false), qPrintable(_bus.error()));
    QVERIFY2(_imap.start(), qPrintable(_imap.error()));
    test::SmtpOptions options;
    options.user = _imap.user();
    options.password = _imap.password();
    // The SMTP server accepts the IMAP account's credentials, so the single stored password serves
    // for both sending and reading.
    QVERIFY2(_smtp.start(options), qPrintable(_smtp.error()));
}

void TestComposeModel::init()
{
    // Clears the recorded messages, so each test counts only what it sent itself.
    _smtp.clear();
}

std::unique_ptr<test::ComposeWorld> TestComposeModel::world()
{
    // Set before the account connects, so STARTTLS to the test server verifies against its own
    // certificates.
    setTestTrustAnchors(_smtp.caCertificates());
    auto w = std::make_unique<test::ComposeWorld>(_imap);
    w->world.account.smtp = ServerEndpoint{_smtp.host(), _smtp.port(), ConnectionSecurity::starttls};
    w->world.account.provider = MailProvider::gmail; // files sent mail itself: delivery is all
    // Awaited so the model built afterwards already sees the SMTP endpoint and provider.
    await(w->container().get<AccountsController>()->update(w->world.account));
    w->world.storePassword(_imap.password());
    w->world.saveFolders();
    return w;
}

EmailAccount TestComposeModel::addAccount(test::ComposeWorld &w, const QString &id, const QString &email,
                                          std::optional<QString> name, std::optional<QString> signature)
{
    // Starts from the main account, so the server settings and password carry over and only the
    // identity fields differ.
    EmailAccount a = w.world.account;
    a.id = id;
    a.email = email;
    a.username = email;
    a.senderName = std::move(name);
    a.signatureText = std::move(signature);
    // Returns the account as stored by the controller, so callers use the id it really has.
    return await(w.container().get<AccountsController>()->add(a));
}

// ---- prefill ----

void TestComposeModel::prefill_data()
{
    // Each row gives a request and what the screen should show right after it loads: title, the
    // three recipient lists as show() renders them, subject and body.
    QTest::addColumn<ComposeRequest>("request");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("cc");
    QTest::addColumn<QString>("bcc");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("text");

    // An empty request falls back to acc-1, and its body is only the signature.
    QTest::newRow("blank with signature") << ComposeRequest{} << "Новое письмо"
                                          << ""
                                          << ""
                                          << ""
                                          << "" << kAliceSignature;

    // The mailto address comes back lowercased and its body is placed above the signature.
    QTest::newRow("mailto with copies") << ComposeRequest::mailto(
        QUrl(QStringLiteral("mailto:Anna@Example.org?cc=c@d.ru&bcc=e@f.ru&subject=Встреча&body=Привет")))
                                        << "Новое письмо"
                                        << "anna@example.org"
                                        << "c@d.ru"
                                        << "e@f.ru"
                                        << "Встреча" << QStringLiteral("Привет") + kAliceSignature;

    // A subject that already has a prefix is kept; the original text is trimmed before quoting
    // (the leading spaces and trailing newline are gone) and each line gets "> ".
    QTest::newRow("reply to a re: subject")
        << answering(ComposeMode::reply, original(QStringLiteral("re: Планы")),
                     QStringLiteral("  строка 1\nстрока 2\n"))
        << "Ответ"
        << "Борис <boris@example.org>"
        << ""
        << ""
        << "re: Планы" << kAliceSignature + quoteHeader() + QStringLiteral("> строка 1\n> строка 2");

    // Reply-To decides who the reply goes to, but the quote header still names the From contact.
    QTest::newRow("reply to mail with a Reply-To") << answering(
        ComposeMode::reply,
        original(QStringLiteral("Планы"), contact(QStringLiteral("list@example.org"), QStringLiteral("Список"))),
        QStringLiteral("текст")) << "Ответ"
                                                   << "Список <list@example.org>"
                                                   << ""
                                                   << ""
                                                   << "Re: Планы"
                                                   << kAliceSignature + quoteHeader() + QStringLiteral("> текст");

    // The own address leaves both lists; an address in To and Cc stays in both.
    QTest::newRow("reply all") << answering(ComposeMode::replyAll, original(QStringLiteral("Планы")),
                                            QStringLiteral("текст"))
                               << "Ответ"
                               << "Борис <boris@example.org>, Анна <anna@example.org>, carl@example.org"
                               << "anna@example.org, dora@example.org"
                               << ""
                               << "Re: Планы" << kAliceSignature + quoteHeader() + QStringLiteral("> текст");

    // The request brings its own To; the forwarded block lists From, date, subject and only the
    // original To, and the surrounding newlines of the original text are trimmed.
    ComposeRequest forward =
        answering(ComposeMode::forward, original(QStringLiteral("Re: Планы")), QStringLiteral("\nисходный текст\n"));
    forward.to = {contact(QStringLiteral("eve@example.org"))};
    QTest::newRow("forward")
        << forward << "Пересылка"
        << "eve@example.org"
        << ""
        << ""
        << "Fwd: Re: Планы"
        << kAliceSignature
            + QStringLiteral("\n\n---------- Пересланное письмо ----------\nОт: Борис <boris@example.org>\nДата: ")
            + fullMailDate(kDate)
            + QStringLiteral(
                "\nТема: Re: Планы\nКому: alice@velmo.test, anna@example.org, carl@example.org\n\nисходный текст");

    // A send cancelled from the outbox comes back exactly as it was: no signature added, and Bcc
    // restored.
    OutgoingMessage cancelled;
    cancelled.to = {contact(QStringLiteral("bob@example.org"), QStringLiteral("Боб"))};
    cancelled.bcc = {contact(QStringLiteral("x@example.org"))};
    cancelled.subject = QStringLiteral("Черновик");
    cancelled.text = QStringLiteral("как было, без подписи");
    cancelled.account.id = QStringLiteral("acc-1");
    QTest::newRow("restore") << ComposeRequest::restoring(cancelled) << "Новое письмо"
                             << "Боб <bob@example.org>"
                             << ""
                             << "x@example.org"
                             << "Черновик"
                             << "как было, без подписи";

    // acc-plain has an empty signature, so the body stays empty, without even the blank lines.
    ComposeRequest plain;
    plain.accountId = QStringLiteral("acc-plain");
    QTest::newRow("sender without signature") << plain << "Новое письмо"
                                              << ""
                                              << ""
                                              << ""
                                              << ""
                                              << "";

    // Mail without a sender: nobody to answer, and no empty address to refuse 30 s later.
    MessageItem noSender = original(QStringLiteral("Без отправителя"));
    // An empty address means there is no sender: To stays empty, and the quote header shows " <>".
    noSender.summary.from = MailContact(QString());
    QTest::newRow("reply to mail without a sender")
        << answering(ComposeMode::reply, noSender, QStringLiteral("x")) << "Ответ"
        << ""
        << ""
        << ""
        << "Re: Без отправителя" << kAliceSignature + quoteHeader(QStringLiteral(" <>")) + QStringLiteral("> x");
}

void TestComposeModel::prefill()
{
    QFETCH(ComposeRequest, request);
    auto w = world();
    // Added before the model is built, so a request naming acc-plain can resolve.
    addAccount(*w, QStringLiteral("acc-plain"), QStringLiteral("plain@velmo.test"), QStringLiteral("Пётр"), QString());
    ComposeModel model;
    // Goes through the QVariant setter a page would use, rather than setUp.
    model.setRequest(QVariant::fromValue(request));
    QTEST(model.title(), "title");
    QTEST(show(model.to()), "to");
    QTEST(show(model.cc()), "cc");
    QTEST(show(model.bcc()), "bcc");
    QTEST(model.subject(), "subject");
    QTEST(model.text(), "text");
    // The To field controller shows the same chips the model holds.
    QCOMPARE(model.toField()->contacts(), model.to());
    // The copies row opens by itself whenever Cc or Bcc was prefilled.
    QCOMPARE(model.copiesShown(), !model.cc().isEmpty() || !model.bcc().isEmpty());
    // A message brought back from the outbox counts as changed: closing it asks.
    QCOMPARE(model.dirty(), request.restore.has_value());
    // A single typed character makes any prefill dirty.
    model.setText(model.text() + QLatin1Char('x'));
    QCOMPARE(model.dirty(), true);
}

// ---- leaving with changes ----

void TestComposeModel::dirty_data()
{
    // steps is ';'-separated; each step is a verb, optionally followed by a field and an address.
    QTest::addColumn<QString>("steps");
    QTest::addColumn<bool>("dirty");
    // Opened from "mailto:a@x.ru?cc=b@x.ru&bcc=c@x.ru"; steps run in order.
    QTest::newRow("nothing") << "" << false;
    QTest::newRow("one more recipient") << "add to d@x.ru" << true;
    QTest::newRow("one less") << "remove cc b@x.ru" << true;
    QTest::newRow("a recipient swapped") << "remove to a@x.ru;add to d@x.ru" << true;
    QTest::newRow("moved to Cc") << "remove to a@x.ru;add cc a@x.ru" << true;
    // Dirty compares the content with how it opened, not with the number of edits, so undoing a
    // removal counts as no change.
    QTest::newRow("removed and put back") << "remove bcc c@x.ru;add bcc c@x.ru" << false;
    QTest::newRow("text typed") << "text" << true;
    QTest::newRow("subject typed") << "subject" << true;
    // The row expects dirty to stay true after the picked file is taken out again.
    QTest::newRow("file picked, chip deleted") << "file;unfile" << true;
}

void TestComposeModel::dirty()
{
    QFETCH(QString, steps);
    auto w = world();
    ComposeModel model;
    // setUp takes the request directly, skipping the QVariant path.
    model.setUp(ComposeRequest::mailto(QUrl(QStringLiteral("mailto:a@x.ru?cc=b@x.ru&bcc=c@x.ru"))));
    // Maps a step's field word to its controller.
    const std::map<QString, RecipientFieldController *> fields{{QStringLiteral("to"), model.toField()},
                                                               {QStringLiteral("cc"), model.ccField()},
                                                               {QStringLiteral("bcc"), model.bccField()}};
    // What the page's canPop reads: told at each flip, and only then.
    QList<bool> told;
    connect(&model, &ComposeModel::dirtyChanged, &model, [&] { told << model.dirty(); });
    // A real file on disk, so addFiles has something to attach.
    QFile file(_files.filePath(QStringLiteral("picked.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();
    for (const QString &step : steps.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList words = step.split(QLatin1Char(' '));
        // The trailing ',' is the separator that turns typed text into a chip.
        if (words[0] == QLatin1String("add"))
            fields.at(words[1])->onChanged(words[2] + QLatin1Char(','));
        else if (words[0] == QLatin1String("remove"))
            fields.at(words[1])->removeContact(words[2]);
        else if (words[0] == QLatin1String("text"))
            model.setText(model.text() + QLatin1Char('!'));
        else if (words[0] == QLatin1String("subject"))
            model.setSubject(model.subject() + QLatin1Char('!'));
        else if (words[0] == QLatin1String("file"))
            await(model.addFiles({file.fileName()}));
        else if (words[0] == QLatin1String("unfile"))
            model.removeAttachment(0);
    }
    QTEST(model.dirty(), "dirty");
    // Signals must alternate true, false, …, so each one reports a real flip and the first always
    // flips to dirty.
    for (qsizetype i = 0; i < told.size(); ++i)
        QCOMPARE(told[i], i % 2 == 0);
    // The last signal matches the final state; with no signal at all, the model must still be
    // clean.
    QCOMPARE(told.isEmpty() ? false : told.last(), model.dirty());
    // leave() asks the discard question only when there are changes; otherwise it closes without
    // one.
    QSignalSpy asked(&model, &ComposeModel::discardQuestion);
    model.leave();
    QCOMPARE(asked.size() == 1, model.dirty());
}

// ---- sender switch ----

void TestComposeModel::senderSwitch_data()
{
    // edit picks a change made before the switch; dirty is the state expected after the switch.
    QTest::addColumn<ComposeRequest>("request");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("edit"); // "" none, "drop-signature", "append", "header" (rewritten)
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("expected"); // the text after the switch
    QTest::addColumn<bool>("dirty");

    // The original itself ends in the default signature block, so the rows check that the quoted
    // copy of it is never treated as the screen's own block.
    const QString quoted = QStringLiteral("вопрос\n\nОтправлено из Velmo");
    const QString header = quoteHeader();
    ComposeRequest reply = answering(ComposeMode::reply, original(QStringLiteral("Планы")), quoted);
    reply.accountId = QStringLiteral("acc-1");
    // Once the quote header no longer matches, the model cannot tell where its block is and leaves
    // the text as it is.
    QTest::newRow("reply, header edited")
        << reply << "acc-1"
        << "header"
        << "acc-bare" << kAliceSignature + QStringLiteral("\n\nБорис писал:\n> вопрос\n> \n> Отправлено из Velmo")
        << true;
    // acc-bare has no signature set and gets the default block; an untouched reply swaps blocks
    // and stays clean.
    QTest::newRow("untouched reply") << reply << "acc-1"
                                     << ""
                                     << "acc-bare"
                                     << QStringLiteral("\n\nОтправлено из Velmo") + header
            + QStringLiteral("> вопрос\n> \n> Отправлено из Velmo")
                                     << false;
    ComposeRequest fromPlain = reply;
    fromPlain.accountId = QStringLiteral("acc-plain");
    // Switching from a mailbox with an empty signature adds none, so the text stays as it was and
    // no replacement is signalled.
    QTest::newRow("from a mailbox without signature")
        << fromPlain << "acc-plain"
        << ""
        << "acc-1" << header.mid(0) + QStringLiteral("> вопрос\n> \n> Отправлено из Velmo") << false;

    // The user's own signature is the shared default one; deleted, the forwarded copy keeps its own.
    ComposeRequest forward = answering(ComposeMode::forward, original(QStringLiteral("Планы")), quoted);
    forward.accountId = QStringLiteral("acc-bare");
    const QString forwarded =
        QStringLiteral("\n\n---------- Пересланное письмо ----------\nОт: Борис <boris@example.org>\nДата: ")
        + fullMailDate(kDate)
        + QStringLiteral("\nТема: Планы\nКому: alice@velmo.test, anna@example.org, carl@example.org\n\n") + quoted;
    // With the own block deleted, the block at the end of the forwarded copy is left alone.
    QTest::newRow("forward, own signature deleted") << forward << "acc-bare"
                                                    << "drop-signature"
                                                    << "acc-1" << forwarded << true;
    // When the own block is still in place, it is swapped for acc-1's signature.
    QTest::newRow("forward, signature kept") << forward << "acc-bare"
                                             << ""
                                             << "acc-1" << kAliceSignature + forwarded << false;

    // A cancelled send reopened: its own block stands above the header it was written with, never
    // the forwarded or quoted original's; a header the user changed leaves the text alone.
    const auto restoring = [](const QString &account, const QString &text, std::optional<MessageItem> answered) {
        OutgoingMessage m;
        m.account.id = account;
        m.to = {contact(QStringLiteral("bob@example.org"))};
        m.text = text;
        m.original = std::move(answered);
        return ComposeRequest::restoring(m);
    };
    const QString bare = QStringLiteral("\n\nОтправлено из Velmo");
    // Restored messages count as changed whatever the switch does.
    QTest::newRow("restored forward, own signature deleted")
        << restoring(QStringLiteral("acc-bare"), forwarded, std::nullopt) << "acc-bare"
        << ""
        << "acc-1" << forwarded << true;
    QTest::newRow("restored forward, signature kept")
        << restoring(QStringLiteral("acc-bare"), bare + forwarded, std::nullopt) << "acc-bare"
        << ""
        << "acc-1" << kAliceSignature + forwarded << true;
    const QString replied = QStringLiteral("> вопрос\n> \n> Отправлено из Velmo");
    const MessageItem planned = original(QStringLiteral("Планы"));
    // The own block above a recognised header is swapped.
    QTest::newRow("restored reply") << restoring(QStringLiteral("acc-bare"), bare + header + replied, planned)
                                    << "acc-bare"
                                    << ""
                                    << "acc-1" << kAliceSignature + header + replied << true;
    QTest::newRow("restored reply, own signature deleted")
        << restoring(QStringLiteral("acc-bare"), header + replied, planned) << "acc-bare"
        << ""
        << "acc-1" << header + replied << true;
    const QString edited = QStringLiteral("\n\nБорис писал:\n");
    // A header the user rewrote stops the swap.
    QTest::newRow("restored reply, header edited")
        << restoring(QStringLiteral("acc-bare"), edited + replied, planned) << "acc-bare"
        << ""
        << "acc-1" << edited + replied << true;

    // New mail: the block the screen wrote is the last one, not the one the user typed above it.
    ComposeRequest blank;
    blank.accountId = QStringLiteral("acc-bare");
    // The user types text ending in the same block above the screen's own; only the last block,
    // the screen's, is replaced.
    QTest::newRow("new mail quoting the signature")
        << blank << "acc-bare"
        << "append"
        << "acc-1" << QStringLiteral("цитата:\n\nОтправлено из Velmo") + kAliceSignature << true;
}

void TestComposeModel::senderSwitch()
{
    QFETCH(ComposeRequest, request);
    QFETCH(QString, edit);
    QFETCH(QString, to);
    auto w = world();
    // acc-plain has an empty signature and acc-bare has none at all; the rows rely on that
    // difference.
    addAccount(*w, QStringLiteral("acc-plain"), QStringLiteral("plain@velmo.test"), QStringLiteral("Пётр"), QString());
    addAccount(*w, QStringLiteral("acc-bare"), QStringLiteral("bare@velmo.test"), std::nullopt, std::nullopt);
    ComposeModel model;
    model.setUp(request);
    QTEST(model.accountId(), "from");
    // Edits are applied to a copy and set in one call, as typing would.
    QString text = model.text();
    if (edit == QLatin1String("drop-signature"))
        text.remove(0, QStringLiteral("\n\nОтправлено из Velmo").size());
    else if (edit == QLatin1String("append"))
        text.prepend(QStringLiteral("цитата:\n\nОтправлено из Velmo"));
    else if (edit == QLatin1String("header"))
        text.replace(quoteHeader(), QStringLiteral("\n\nБорис писал:\n"));
    model.setText(text);
    // Created after setText, so it only counts what the switch does.
    QSignalSpy replaced(&model, &ComposeModel::textReplaced);
    model.switchAccount(to);
    QTEST(model.text(), "expected");
    QCOMPARE(model.accountId(), to);
    QTEST(model.dirty(), "dirty");
    // The message field hears of a text changed here, and only then.
    QCOMPARE(replaced.size(), model.text() == text ? 0 : 1);
    if (!replaced.isEmpty())
        QCOMPARE(replaced.first().first().toString(), model.text());
}

// ---- checks before the hand-off ----

void TestComposeModel::sendChecks_data()
{
    // typedTo and typedCc are left in the fields without a separator, so send() has to take them
    // itself; sent is the expected number of outbox entries.
    QTest::addColumn<QString>("typedTo");
    QTest::addColumn<QString>("typedCc");
    QTest::addColumn<QString>("chip"); // a chip that came with the request
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("snack");
    QTest::addColumn<bool>("askedSubject");
    QTest::addColumn<int>("sent");

    // Typed text with no separator is still taken on send; the queued address checked below is
    // lowercased.
    QTest::newRow("typed address, no separator") << "Bob@Example.org"
                                                 << ""
                                                 << ""
                                                 << "Тема"
                                                 << "" << false << 1;
    QTest::newRow("typed text is no address") << "bob@"
                                              << ""
                                              << ""
                                              << "Тема"
                                              << "Проверьте адрес — в нём ошибка" << false << 0;
    // A bad address in Cc blocks the send even when To is valid.
    QTest::newRow("a later field refuses") << "bob@example.org"
                                           << "bad"
                                           << ""
                                           << "Тема"
                                           << "Проверьте адрес — в нём ошибка" << false << 0;
    QTest::newRow("nobody") << ""
                            << ""
                            << ""
                            << "Тема"
                            << "Добавьте адресата" << false << 0;
    // A subject of only spaces counts as empty and asks instead of sending.
    QTest::newRow("no subject asks") << "bob@example.org"
                                     << ""
                                     << ""
                                     << "  "
                                     << "" << true << 0;
    QTest::newRow("quotes in an address") << "\"bob\"@example.org"
                                          << ""
                                          << ""
                                          << "Тема"
                                          << "Проверьте адрес — в нём ошибка" << false << 0;
    QTest::newRow("colon in an address") << "bob:x@example.org"
                                         << ""
                                         << ""
                                         << "Тема"
                                         << "Проверьте адрес — в нём ошибка" << false << 0;
    QTest::newRow("no-break space") << QStringLiteral("bob\u00a0x@example.org") << ""
                                    << ""
                                    << "Тема"
                                    << "Проверьте адрес — в нём ошибка" << false << 0;
    // A chip that arrived with the request is checked as strictly as typed text.
    QTest::newRow("unsafe chip brought along") << ""
                                               << ""
                                               << "a(b)@example.org"
                                               << "Тема"
                                               << "Проверьте адрес — в нём ошибка" << false << 0;
}

void TestComposeModel::sendChecks()
{
    QFETCH(QString, typedTo);
    QFETCH(QString, typedCc);
    QFETCH(QString, chip);
    QFETCH(QString, subject);
    auto w = world();
    // Opening a restored send is how a chip gets into To before anything is typed.
    OutgoingMessage cancelled;
    cancelled.account = w->world.account;
    if (!chip.isEmpty())
        cancelled.to = {MailContact(chip)};
    ComposeModel model;
    model.setUp(ComposeRequest::restoring(cancelled));
    model.toField()->onChanged(typedTo);
    model.ccField()->onChanged(typedCc);
    QSignalSpy asked(&model, &ComposeModel::noSubjectQuestion);
    model.setSubject(subject);
    model.setText(QStringLiteral("текст"));
    model.send();
    // Empty when the send went through without a warning.
    QTEST(w->snackText(), "snack");
    QTEST(asked.size() == 1, "askedSubject");
    QTEST(int(w->outbox().state().size()), "sent");
    if (!w->outbox().state().isEmpty()) {
        // A successful send always carries the single To address, lowercased.
        QCOMPARE(show(w->outbox().state().first()->message().to), QStringLiteral("bob@example.org"));
    } else if (!typedTo.isEmpty() && w->snackText().startsWith(QStringLiteral("Проверьте"))) {
        // The text stays for correction.
        QVERIFY(model.toField()->text() == typedTo || model.ccField()->text() == typedCc);
    }
    if (asked.size() == 1) {
        // "Отправить" in the question sends as it is.
        model.send(true);
        QCOMPARE(w->outbox().state().size(), 1);
        QCOMPARE(w->outbox().state().first()->message().subject, QString());
    }
}

void TestComposeModel::vanishedMailboxIsNotUsed()
{
    auto w = world();
    // This mailbox has its own signature, which becomes the whole body on setUp.
    const EmailAccount relayed = addAccount(*w, QStringLiteral("acc-relay"), QStringLiteral("relay@velmo.test"),
                                            QStringLiteral("Рита"), QStringLiteral("Рита, отдел продаж"));
    ComposeRequest request;
    request.accountId = relayed.id;
    request.to = {contact(QStringLiteral("bob@example.org"))};
    ComposeModel model;
    model.setUp(request);
    QCOMPARE(model.accountId(), relayed.id);
    // The relay dropped the mailbox in the background.
    await(w->container().get<AccountsController>()->remove(relayed.id));
    QSignalSpy replaced(&model, &ComposeModel::textReplaced);
    model.setSubject(QStringLiteral("Тема"));
    // The send is refused with a snack, nothing is queued, and the model falls back to acc-1,
    // replacing a body that held only the old signature with acc-1's.
    model.send();
    QCOMPARE(w->snackText(), QStringLiteral("Ящик удалён"));
    QCOMPARE(w->outbox().state().size(), 0);
    QCOMPARE(model.accountId(), QStringLiteral("acc-1"));
    QCOMPARE(replaced.size(), 1);
    QCOMPARE(replaced.first().first().toString(), kAliceSignature);
    QCOMPARE(model.text(), kAliceSignature);
    // The next "Отправить" goes from the first mailbox.
    model.send();
    QCOMPARE(w->outbox().state().size(), 1);
    QCOMPARE(w->outbox().state().first()->message().account.id, QStringLiteral("acc-1"));
}

// ---- files ----

void TestComposeModel::pickerGivesPathsOnly_data()
{
    QTest::addColumn<QString>("failWith");
    QTest::addColumn<int>("attached");
    QTest::newRow("two files") << "" << 2;
    QTest::newRow("busy picker") << "busy" << 0;
}

void TestComposeModel::pickerGivesPathsOnly()
{
    QFETCH(QString, failWith);
    auto w = world();
    // An upper-case extension must still map to application/pdf.
    const QString doc = _files.filePath(QStringLiteral("Отчёт за март.PDF"));
    const QString other = _files.filePath(QStringLiteral("data.bin"));
    for (const QString &path : {doc, other}) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("12345");
    }
    // The third path is never written, so it is skipped and only two files attach.
    w->picker->paths = {doc, other, _files.filePath(QStringLiteral("gone.txt"))};
    w->picker->failWith = failWith;
    ComposeModel model;
    model.channelHost = &w->host;
    model.setUp({});
    model.pickFiles();
    // Waits for the call, then spins a little longer so the asynchronous file reads can finish.
    QVERIFY(spinUntil([&] { return w->picker->calls == 1; }));
    spin(50);
    QCOMPARE(w->picker->lastArguments.value(QStringLiteral("multiple")).toBool(), true);
    QCOMPARE(w->picker->lastArguments.value(QStringLiteral("images")).toBool(), false);
    QTEST(int(model.attachments().size()), "attached");
    // "Фото из галереи" asks the same picker for pictures only.
    w->picker->paths.clear();
    model.pickImages();
    QVERIFY(spinUntil([&] { return w->picker->calls == 2; }));
    QCOMPARE(w->picker->lastArguments.value(QStringLiteral("images")).toBool(), true);
    spin(50);
    // Attaching anything makes the screen dirty; a failed pick leaves it clean.
    QCOMPARE(model.dirty(), !model.attachments().isEmpty());
    if (model.attachments().size() == 2) {
        // The size is the five bytes written above.
        QCOMPARE(model.attachments()[0],
                 (OutgoingAttachment{doc, QStringLiteral("Отчёт за март.PDF"), QStringLiteral("application/pdf"), 5}));
        QCOMPARE(model.attachments()[1].mediaType, QStringLiteral("application/octet-stream"));
        // The chip label is the name, " · ", and the size.
        QCOMPARE(model.attachmentList().first().toMap().value(QStringLiteral("label")).toString(),
                 QStringLiteral("Отчёт за март.PDF · 5 Б"));
    }
}

// Files dropped on the page attach as the same files picked would; what is not a local file (a
// link dragged from a browser) is left out.
void TestComposeModel::droppedFilesAttachAsPicked()
{
    auto w = world();
    const QString doc = _files.filePath(QStringLiteral("Отчёт за март.PDF"));
    const QString other = _files.filePath(QStringLiteral("data.bin"));
    for (const QString &path : {doc, other}) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("12345");
    }
    w->picker->paths = {doc, other, _files.filePath(QStringLiteral("gone.txt"))};
    // A reference model filled through the picker, for the dropped one to be compared against.
    ComposeModel picked;
    picked.channelHost = &w->host;
    picked.setUp({});
    picked.pickFiles();
    QVERIFY(spinUntil([&] { return picked.attachments().size() == 2; }));

    ComposeModel dropped;
    dropped.setUp({});
    // The https link and the missing file are skipped; the two real files keep their drop order.
    dropped.addDroppedFiles({QUrl(QStringLiteral("https://example.org/report.pdf")), QUrl::fromLocalFile(doc),
                             QUrl::fromLocalFile(_files.filePath(QStringLiteral("gone.txt"))),
                             QUrl::fromLocalFile(other)});
    QVERIFY(spinUntil([&] { return dropped.attachments().size() == 2; }));
    spin(50);
    QCOMPARE(dropped.attachments(), picked.attachments());
    QCOMPARE(dropped.attachmentList().first().toMap().value(QStringLiteral("label")).toString(),
             QStringLiteral("Отчёт за март.PDF · 5 Б"));
    QVERIFY(dropped.dirty());

    // Nothing droppable: nothing changes.
    dropped.addDroppedFiles({QUrl(QStringLiteral("https://example.org/"))});
    // Gives any asynchronous work time to run before checking that nothing was added.
    spin(50);
    QCOMPARE(dropped.attachments().size(), 2);
}

void TestComposeModel::guessMediaType_data()
{
    // Only the extension of the last path part counts, matched regardless of case.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("type");
    QTest::newRow("jpeg") << "/a/photo.JPEG"
                          << "image/jpeg";
    QTest::newRow("jpg") << "/a/photo.jpg"
                         << "image/jpeg";
    QTest::newRow("heic") << "/a/x.heic"
                          << "image/heic";
    QTest::newRow("docx") << "/a/x.docx"
                          << "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
    QTest::newRow("xlsx") << "/a/x.XLSX"
                          << "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
    QTest::newRow("zip") << "/a/x.zip"
                         << "application/zip";
    QTest::newRow("none") << "/a/README"
                          << "application/octet-stream";
    // A dot in a folder name is no extension.
    QTest::newRow("dot in a folder") << "/a.pdf/README"
                                     << "application/octet-stream";
    QTest::newRow("unknown") << "/a/x.tar"
                             << "application/octet-stream";
}

void TestComposeModel::guessMediaType()
{
    QFETCH(QString, path);
    QTEST(ComposeModel::_guessMediaType(path), "type");
}

// ---- end to end ----

void TestComposeModel::sendsOnceAfterTheCountdown()
{
    auto w = world();
    // A provider that does not file sent mail: the sender puts the copy into Sent itself.
    w->world.account.provider = MailProvider::custom;
    await(w->container().get<AccountsController>()->update(w->world.account));
    // Emptied so that the Sent count checked later covers only this send.
    test::clearFolder(_imap, QStringLiteral("Sent"));
    // Records an earlier recipient, so typing part of the name yields a suggestion.
    await(w->world.cache->recordSentTo(
        {contact(QStringLiteral("anna.petrova@example.org"), QStringLiteral("Анна Петрова"))}, w->world.clock.nowMs()));
    // The length is given explicitly so the leading zero byte does not end the data.
    const QByteArray bytes("\x00\x01вложение\xff", 15);
    const QString path = _files.filePath(QStringLiteral("смета.xlsx"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    w->picker->paths = {path};

    ComposeModel model;
    model.channelHost = &w->host;
    model.setUp({});
    // A suggested recipient, taken by its name.
    model.toField()->onChanged(QStringLiteral("ан"));
    w->world.clock.advance(RecipientFieldController::kSuggestDelayMs);
    QVERIFY(spinUntil([&] { return !model.toField()->suggestions().isEmpty(); }));
    // Moves the highlight one step, then accepts the highlighted suggestion as a chip.
    model.toField()->moveHighlight(1);
    model.toField()->accept();
    // Opens the copies row before Cc and Bcc are filled.
    model.showCopies();
    model.ccField()->onChanged(QStringLiteral("Carol@Example.org"));
    model.bccField()->onChanged(QStringLiteral("hidden@example.org"));
    model.pickFiles();
    QVERIFY(spinUntil([&] { return model.attachments().size() == 1; }));

    // The typed text goes above the prefilled signature.
    const QString text = QStringLiteral("Добрый день!\n\nСмета во вложении.") + model.text();
    model.setSubject(QStringLiteral("Смета на апрель"));
    model.setText(text);
    model.send();
    // The second send is ignored: still one entry, and sending stays disabled.
    model.send(); // a double click
    QCOMPARE(w->outbox().state().size(), 1);
    QVERIFY(!model.canSend());

    // One second short of the countdown, nothing has reached the server.
    w->world.clock.advance(OutboxController::kDelayMs - 1000);
    spin(300);
    QCOMPARE(_smtp.messages().size(), 0);
    // The final second starts delivery.
    w->world.clock.advance(1000);
    QVERIFY(_smtp.waitForMessages(1));
    // Sent as soon as the server took it; the Sent copy follows after 2 s on the sender's clock.
    QVERIFY(spinUntil(
        [&] { return w->outbox().state().isEmpty() || w->outbox().state().first()->status() == OutboxStatus::sent; }));
    // Steps the fake clock 100 ms at a time until delivery, including the Sent copy, has finished.
    QVERIFY(spinUntil([&] {
        w->world.clock.advance(100);
        return !w->outbox().delivering();
    }));
    // A short wait to catch any second delivery.
    spin(200);
    QCOMPARE(_smtp.messages().size(), 1);

    const test::RecordedMail mail = _smtp.messages().first();
    // Envelope recipients are To, Cc, then Bcc, with the Cc address lowercased.
    QCOMPARE(mail.rcptTo,
             (QStringList{QStringLiteral("anna.petrova@example.org"), QStringLiteral("carol@example.org"),
                          QStringLiteral("hidden@example.org")}));
    const QJsonObject parsed = test::runScript(QStringLiteral("mime_read.py"), {}, mail.data);
    QVERIFY2(parsed.value(QStringLiteral("ok")).toBool(), qPrintable(parsed.value(QStringLiteral("error")).toString()));
    QCOMPARE(parsed.value(QStringLiteral("subject")).toString(), QStringLiteral("Смета на апрель"));
    QCOMPARE(parsed.value(QStringLiteral("to")).toArray(),
             (pairs({QJsonArray{QStringLiteral("Анна Петрова"), QStringLiteral("anna.petrova@example.org")}})));
    QCOMPARE(parsed.value(QStringLiteral("cc")).toArray(),
             (pairs({QJsonArray{QString(), QStringLiteral("carol@example.org")}})));
    // Bcc only reaches the envelope; the delivered headers carry no Bcc line.
    QCOMPARE(parsed.value(QStringLiteral("bcc")).toArray(), QJsonArray());
    QVERIFY(!mail.data.toLower().contains("\nbcc:"));
    QCOMPARE(parsed.value(QStringLiteral("from")).toArray(),
             (pairs({QJsonArray{QStringLiteral("Алиса"), QStringLiteral("alice@velmo.test")}})));
    const QJsonArray parts = parsed.value(QStringLiteral("parts")).toArray();
    QCOMPARE(parts.size(), 2);
    const QString sentText = parts[0]
                                 .toObject()
                                 .value(QStringLiteral("text"))
                                 .toString()
                                 .replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Line endings are normalised before comparing.
    QCOMPARE(sentText, text + QLatin1Char('\n')); // the part ends with a line break
    QCOMPARE(parts[1].toObject().value(QStringLiteral("filename")).toString(), QStringLiteral("смета.xlsx"));
    QCOMPARE(parts[1].toObject().value(QStringLiteral("type")).toString(),
             QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"));
    QCOMPARE(QByteArray::fromBase64(parts[1].toObject().value(QStringLiteral("data_b64")).toString().toLatin1()),
             bytes);

    // The Sent copy keeps the Bcc.
    QCOMPARE(_imap.uids(QStringLiteral("Sent")).size(), 1);
    // Read straight from the server's Sent folder.
    const QByteArray copy =
        test::serverMessage(_imap, QStringLiteral("Sent"), _imap.uids(QStringLiteral("Sent")).first());
    QVERIFY(copy.contains("hidden@example.org"));
}

void TestComposeModel::replyCarriesThreadHeaders()
{
    auto w = world();
    // The delivered message's Message-ID is derived from the "q1" argument.
    const MessageItem item =
        w->world.deliver(QStringLiteral("INBOX"), test::simpleMessage(QStringLiteral("Вопрос"), QStringLiteral("q1")));
    ComposeRequest request = answering(ComposeMode::reply, item, QStringLiteral("Вопрос?"));
    ComposeModel model;
    model.setUp(request);
    QCOMPARE(model.to().size(), 1);
    model.setText(QStringLiteral("Ответ.") + model.text());
    model.send();
    // The full countdown passes at once; delivery is then awaited on the real server.
    w->world.clock.advance(OutboxController::kDelayMs);
    QVERIFY(_smtp.waitForMessages(1));
    const QJsonObject parsed = test::runScript(QStringLiteral("mime_read.py"), {}, _smtp.messages().first().data);
    // In-Reply-To and References both name the original's Message-ID.
    QCOMPARE(parsed.value(QStringLiteral("in_reply_to")).toString(), QStringLiteral("<q1@velmo.test>"));
    QCOMPARE(parsed.value(QStringLiteral("references")).toArray(), (QJsonArray{QStringLiteral("<q1@velmo.test>")}));
    QCOMPARE(parsed.value(QStringLiteral("subject")).toString(), QStringLiteral("Re: Вопрос"));
}

void TestComposeModel::forwardFetchesAttachmentsOneByOne()
{
    auto w = world();
    const MessageItem item = w->world.deliver(QStringLiteral("INBOX"), threeAttachments());
    QList<AttachmentInfo> infos = await(w->container().get<MessageLoader>()->body(item)).attachments;
    QCOMPARE(infos.size(), 3);
    // The failing fetch must drop only that one attachment, not the whole forward.
    infos[1].fetchId = QStringLiteral("9.9"); // a part the server does not have
    // The connection that loaded the body (and holds the message) has closed: each part comes
    // from the server.
    await(w->world.pool->closeAll());
    ComposeRequest request = answering(ComposeMode::forward, item, QStringLiteral("See attached."));
    request.originalAttachments = infos;
    request.to = {contact(QStringLiteral("eve@example.org"))};
    ComposeModel model;
    model.setUp(request);
    // fetching() counts the downloads in flight; sending is blocked until it falls to zero.
    QCOMPARE(model.fetching(), 1);
    QVERIFY(!model.canSend());
    int most = 0;
    // Records the highest count seen, to prove the fetches never overlap.
    connect(&model, &ComposeModel::fetchingChanged, &model, [&] { most = std::max(most, model.fetching()); });
    QVERIFY(spinUntil([&] { return model.fetching() == 0; }, 30000));
    QCOMPARE(most, 1); // one at a time
    QVERIFY(model.canSend());
    // The failed second part is left out; the others keep their order and decoded names.
    QCOMPARE(model.attachments().size(), 2);
    QCOMPARE(model.attachments()[0].fileName, QStringLiteral("a.txt"));
    QCOMPARE(model.attachments()[1].fileName, QStringLiteral("фото.png"));
    QFile fetched(model.attachments()[1].path);
    QVERIFY(fetched.open(QIODevice::ReadOnly));
    QCOMPARE(fetched.readAll(), QByteArray("\x89PNG..."));
    // The size is the byte count of the fetched file.
    QCOMPARE(model.attachments()[1].size, 7);
    // A forward is no answer and keeps its attachments unasked; taking one out is a change.
    QVERIFY(!model.dirty());
    model.removeAttachment(1);
    QVERIFY(model.dirty());
    model.send();
    QCOMPARE(w->outbox().state().size(), 1);
    QCOMPARE(w->outbox().state().first()->message().attachments.size(), 1);
    // A forward is queued without the original, so it carries no reply threading.
    QVERIFY(!w->outbox().state().first()->message().original.has_value());
}

// QTEST_MAIN here, unlike the reply-rule test: the model and the controllers need a running
// application object.
QTEST_MAIN(TestComposeModel)
#include "test_compose_model.moc"
