// GLib headers come before Qt's (see QT_NO_KEYWORDS).
#include <gmime/gmime.h>

// A forward waiting in the outbox keeps its attachments: its files live in offline storage, which
// trims itself 5 s after a save and can be cleared from the storage screen. Against the harness
// Dovecot (the forwarded message and its attachment) and the recording SMTP server, with the
// outbox, the storage and the sender on one fake clock.

#include "actions_world.h"
#include "features/accounts/data/accounts_controller.h"
#include "features/compose/data/outbox_controller.h"
#include "features/mail/data/mail_storage.h"
#include "features/mail/data/message_loader.h"
#include "quillbase/connection/connect.h"
#include "sample_messages.h"
#include "sync_support.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

using namespace velmo;
using velmo::test::await;
using velmo::test::spinUntil;

namespace {

// The decoded content of the part named `fileName` in a whole message.
QByteArray attachmentOf(const QByteArray &raw, const char *fileName)
{
    struct Search {
        const char *fileName;
        QByteArray bytes;
        int found = 0;
    } search{fileName, {}};
    GMimeStream *stream = g_mime_stream_mem_new_with_buffer(raw.constData(), size_t(raw.size()));
    GMimeParser *parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage *message = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    g_object_unref(stream);
    if (!message)
        return {};
    const auto visit = [](GMimeObject *, GMimeObject *part, gpointer data) {
        auto *s = static_cast<Search *>(data);
        if (!GMIME_IS_PART(part))
            return;
        const char *name = g_mime_part_get_filename(GMIME_PART(part));
        if (!name || std::strcmp(name, s->fileName) != 0)
            return;
        ++s->found;
        GMimeStream *out = g_mime_stream_mem_new();
        g_mime_data_wrapper_write_to_stream(g_mime_part_get_content(GMIME_PART(part)), out);
        const GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out));
        s->bytes = QByteArray(reinterpret_cast<const char *>(bytes->data), qsizetype(bytes->len));
        g_object_unref(out);
    };
    g_mime_message_foreach(message, visit, &search);
    g_object_unref(message);
    return search.found == 1 ? search.bytes : QByteArray();
}

} // namespace

class TestOutboxAttachments : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void forwardKeepsItsAttachment_data();
    void forwardKeepsItsAttachment();

private:
    test::SessionBus _bus;
    test::Dovecot _imap;
    test::SmtpServer _smtp;
};

void TestOutboxAttachments::initTestCase()
{
    g_mime_init();
    QVERIFY2(_bus.start(/*keyring*/ true, /*notifications*/ false), qPrintable(_bus.error()));
    QVERIFY2(_imap.start(), qPrintable(_imap.error()));
    test::SmtpOptions options;
    options.user = _imap.user();
    options.password = _imap.password();
    QVERIFY2(_smtp.start(options), qPrintable(_smtp.error()));
}

void TestOutboxAttachments::init()
{
    _smtp.clear();
}

void TestOutboxAttachments::forwardKeepsItsAttachment_data()
{
    QTest::addColumn<bool>("offline");
    QTest::addColumn<bool>("clear");
    // With a 1 MB limit the attachment alone is over it: the trim after its save evicts it.
    QTest::newRow("trim after the save") << true << false;
    QTest::newRow("storage cleared") << true << true;
    QTest::newRow("storage off, cleared") << false << true;
}

void TestOutboxAttachments::forwardKeepsItsAttachment()
{
    QFETCH(bool, offline);
    QFETCH(bool, clear);

    setTestTrustAnchors(_smtp.caCertificates());
    test::ActionsWorld w(_imap);
    // A provider that files sent mail itself: delivery is all that happens after the 30 s.
    w.account.provider = MailProvider::gmail;
    w.account.smtp = ServerEndpoint{_smtp.host(), _smtp.port(), ConnectionSecurity::starttls};
    await(w.container.get<AccountsController>()->update(w.account));
    w.storePassword(_imap.password());
    w.saveFolders();
    w.setOfflineStorage(offline, 1);

    // The message to forward, with its attachment downloaded as the compose screen does.
    const test::Sample sample = test::sized(1'700'000);
    const QByteArray original = sample.attachments.first().bytes;
    QVERIFY(original.size() > MailStorage::kMegabyte);
    const MessageItem item = w.deliver(QStringLiteral("INBOX"), sample.raw);
    auto loader = w.container.get<MessageLoader>();
    const AttachmentInfo info = await(loader->body(item)).attachments.first();
    const AttachmentFile file = await(loader->downloadAttachment(item, info));
    QVERIFY(QFile::exists(file.path));

    OutgoingMessage forward;
    forward.account = w.account;
    forward.to = {MailContact(QStringLiteral("bob@example.org"))};
    forward.subject = QStringLiteral("Fwd: ") + sample.subject;
    forward.text = QStringLiteral("Пересылаю.");
    forward.attachments = {OutgoingAttachment{file.path, info.fileName, file.mediaType, original.size()}};
    OutboxController outbox(w.container, w.clock);
    const int id = outbox.send(forward);

    auto storage = w.container.get<MailStorage>();
    if (clear) {
        await(storage->clear());
        QCOMPARE(await(storage->usage()).bodies, 0);
    } else {
        w.clock.advance(MailStorage::kTrimDelayMs);
        await(storage->trim()); // joins the one the timer started
    }
    QVERIFY2(QFile::exists(file.path), "the waiting forward's attachment was deleted");

    w.clock.advance(OutboxController::kDelayMs);
    // 1.7 MB through TLS under the sanitizers on a loaded machine: a minute at most.
    QVERIFY(_smtp.waitForMessages(1, 60000));
    QVERIFY(spinUntil([&] { return outbox.entry(id)->status() != OutboxStatus::sending; }, 60000));
    QCOMPARE(outbox.entry(id)->status(), OutboxStatus::sent);
    QCOMPARE(attachmentOf(_smtp.messages().first().data, "data.bin"), original);
    // "Sent" comes when the server took it; the delivery, and its hold on the files, ends with the
    // Sent copy (2 s on the sender's clock).
    QVERIFY(spinUntil(
        [&] {
            w.clock.advance(100);
            return !outbox.delivering();
        },
        20000));

    // Sent: the file is storage like any other again.
    if (clear)
        await(storage->clear());
    else
        await(storage->trim());
    QVERIFY(!QFile::exists(file.path));
}

QTEST_GUILESS_MAIN(TestOutboxAttachments)
#include "test_outbox_attachments.moc"
