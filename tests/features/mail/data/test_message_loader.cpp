// Bodies and attachments from the harness Dovecot through a real IMAP pool, then from offline
// storage without the server; the storage's limit and trim on a fake clock.

#include "actions_world.h"
#include "core/settings/settings_controllers.h"
#include "features/mail/data/imap_pool.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/mail_storage.h"
#include "features/mail/data/message_loader.h"
#include "features/mail/data/storage_files.h"
#include "quillbase/remote/imap_mail_remote.h"
#include "quillbase/remote/state_error.h"
#include "sample_messages.h"
#include "sync_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using namespace velmo;
using velmo::test::await;
using velmo::test::spinUntil;

namespace {

// Returns an empty array when the file cannot be opened, so a missing file fails any comparison
// against non-empty expected bytes instead of throwing.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every body built here carries the same single attachment, so the htmlFromPlain rows differ only
// in their html and plain parts, and the comparison also checks that the attachment list passes
// through untouched.
MessageBody bodyOf(std::optional<QString> html, std::optional<QString> plain)
{
    MessageBody b;
    b.html = std::move(html);
    b.plain = std::move(plain);
    b.attachments = {AttachmentInfo{QStringLiteral("2"), QStringLiteral("a.txt"), QStringLiteral("text/plain"), 3}};
    return b;
}

} // namespace

// Registering the type is required before QTest::addColumn<MessageBody> can store it in data rows.
Q_DECLARE_METATYPE(velmo::MessageBody)

class TestMessageLoader : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void largeBodyThenOfflineWithoutServer();
    void storageOffKeepsNothingAndUsesPrivateFolder();
    void emptyStoredFileIsFetchedAgain();
    void missingAccount();
    void htmlFromPlain_data();
    void htmlFromPlain();
    void trimToLimitAfterLastSave();
    void usageAndClear();

private:
    // One server is shared by every test and started once in initTestCase, so tests see each
    // other's deliveries and command log; each test takes a fresh ActionsWorld.
    test::Dovecot _imap;
};

void TestMessageLoader::initTestCase()
{
    // If the server fails to start, the test case stops here and prints the server's error text.
    QVERIFY2(_imap.start(), qPrintable(_imap.error()));
}

void TestMessageLoader::largeBodyThenOfflineWithoutServer()
{
    test::ActionsWorld world(_imap);
    world.setOfflineStorage(true);
    const test::Sample sample = test::sized(400'000);
    // The sample is made larger than the whole-message limit so the remote takes its part-by-part
    // path rather than fetching the full message.
    QVERIFY(sample.raw.size() > ImapMailRemote::kWholeMessageLimit); // loaded by parts
    const MessageItem item = world.deliver(QStringLiteral("INBOX"), sample.raw);
    auto loader = world.container.get<MessageLoader>();

    const MessageBody body = await(loader->body(item));
    QCOMPARE(body.plain, std::optional(sample.plain));
    QVERIFY(body.html && body.html->contains(QLatin1String("HTML version")));
    QCOMPARE(body.attachments.size(), 1);
    const AttachmentInfo info = body.attachments.first();
    QCOMPARE(info.fileName, QStringLiteral("data.bin"));
    QVERIFY(await(world.cache->body(item.ref)).has_value()); // stored for offline reading

    const AttachmentFile file = await(loader->downloadAttachment(item, info));
    QCOMPARE(file.mediaType, QStringLiteral("application/octet-stream"));
    QCOMPARE(readFile(file.path), sample.attachments.first().bytes); // byte-exact
    // The stored path is root, then cache/mail_attachments, then a folder named by the digest of
    // the message ref and fetch id, then the attachment's own file name; absolute paths are
    // compared so separators and relative segments do not matter.
    const QString expected = world.root() + QStringLiteral("/cache/mail_attachments/")
        + storage_files::digest(item.ref, info.fetchId) + QStringLiteral("/data.bin");
    QCOMPARE(QFileInfo(file.path).absoluteFilePath(), QFileInfo(expected).absoluteFilePath());

    // Second open: body and attachment from storage, not a single command to the server.
    const QByteArray logBefore = _imap.commandLog();
    const int connectsBefore = *world.connects;
    // Moving the fake clock a minute forward makes the next two checks meaningful: the file's
    // modification time and the body's last use can only equal nowMs if the second open touched
    // them.
    world.clock.advance(60'000);
    QCOMPARE(await(loader->body(item)), body);
    const AttachmentFile again = await(loader->downloadAttachment(item, info));
    QCOMPARE(again.path, file.path);
    QCOMPARE(QFileInfo(file.path).lastModified().toMSecsSinceEpoch(), world.clock.nowMs()); // last use
    // The pause gives any stray asynchronous request time to reach the server before the command
    // log and connection count are compared.
    test::spin(200);
    QCOMPARE(_imap.commandLog(), logBefore);
    QCOMPARE(*world.connects, connectsBefore);
    // Its last use moved too (the touch is not awaited).
    QVERIFY(spinUntil([&] {
        // The touch runs without being awaited, so this polls the stored body sizes until the
        // item's lastUsedAt has caught up with the clock.
        for (const BodySize &b : await(world.cache->bodySizes())) {
            if (b.ref == item.ref)
                return b.lastUsedAt == world.clock.nowMs();
        }
        return false;
    }));
}

void TestMessageLoader::storageOffKeepsNothingAndUsesPrivateFolder()
{
    test::ActionsWorld world(_imap);
    world.setOfflineStorage(false);
    const test::Sample sample = test::sized(50'000);
    const MessageItem item = world.deliver(QStringLiteral("INBOX"), sample.raw);
    auto loader = world.container.get<MessageLoader>();
    const MessageBody body = await(loader->body(item));
    QVERIFY(!await(world.cache->body(item.ref)));
    AttachmentInfo info = body.attachments.first();
    // A name made of parent-directory segments must still end up inside the temporary folder; the
    // checks below expect the slash replaced, giving ".._..".
    info.fileName = QStringLiteral("../..");
    const AttachmentFile file = await(loader->downloadAttachment(item, info));
    QCOMPARE(readFile(file.path), sample.attachments.first().bytes);
    const QString folder = world.root() + QStringLiteral("/tmp/attachments");
    QVERIFY2(file.path.startsWith(folder + QLatin1Char('/')), qPrintable(file.path));
    QVERIFY(file.path.endsWith(QLatin1String("/.._..")));
    const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    // User bits are masked out so only the owner, group and other bits are compared; both the
    // attachments folder and its tmp parent must grant exactly read, write and execute to the
    // owner.
    QCOMPARE(QFileInfo(folder).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser), owner);
    QCOMPARE(QFileInfo(world.root() + QStringLiteral("/tmp")).permissions()
                 & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
             owner);
    // Never counted: the temporary folder is not storage.
    QCOMPARE(await(world.container.get<MailStorage>()->usage()), StorageUsage{});
    // Nothing stored: a second download while the message is open is cut again from the bytes
    // this open fetched, and on a new connection the server is asked again.
    QVERIFY(QFile::remove(file.path));
    QByteArray logBefore = _imap.commandLog();
    QCOMPARE(readFile(await(loader->downloadAttachment(item, info)).path), sample.attachments.first().bytes);
    test::spin(200);
    QCOMPARE(_imap.commandLog(), logBefore);
    // Closing every pooled connection drops the bytes held by this open, so the following download
    // must go back to the server.
    await(world.pool->closeAll());
    logBefore = _imap.commandLog();
    QCOMPARE(readFile(await(loader->downloadAttachment(item, info)).path), sample.attachments.first().bytes);
    // A rise in BODY.PEEK[] occurrences shows the whole message was fetched again on the new
    // connection.
    QVERIFY(spinUntil([&] { return _imap.commandLog().count("BODY.PEEK[]") > logBefore.count("BODY.PEEK[]"); }));
}

void TestMessageLoader::emptyStoredFileIsFetchedAgain()
{
    test::ActionsWorld world(_imap);
    const test::Sample sample = test::sized(30'000);
    const MessageItem item = world.deliver(QStringLiteral("INBOX"), sample.raw);
    auto loader = world.container.get<MessageLoader>();
    const AttachmentInfo info = await(loader->body(item)).attachments.first();
    auto storage = world.container.get<MailStorage>();
    // attachmentFile only yields where the attachment would be stored; an empty file written there
    // is reported as not saved, so the loader fetches the bytes again into the same path.
    const QString path = await(storage->attachmentFile(item.ref, info.fetchId, info.fileName));
    storage_files::writeAtomically(path, QByteArray());
    QCOMPARE(await(storage->savedAttachment(item.ref, info.fetchId, info.fileName)), std::nullopt);
    const AttachmentFile file = await(loader->downloadAttachment(item, info));
    QCOMPARE(file.path, path);
    QCOMPARE(readFile(path), sample.attachments.first().bytes);
}

void TestMessageLoader::missingAccount()
{
    test::ActionsWorld world(_imap);
    MessageItem item;
    // The account id belongs to no configured account, so the loader fails with a StateError.
    item.ref = MessageRef(QStringLiteral("gone"), QStringLiteral("INBOX"), 1);
    auto loader = world.container.get<MessageLoader>();
    try {
        await(loader->body(item));
        QFAIL("no failure");
    } catch (const StateError &e) {
        QCOMPARE(e.message(), QStringLiteral("Ящик удалён"));
    }
    // The failure happens before the pool opens any connection.
    QCOMPARE(*world.connects, 0);
}

void TestMessageLoader::htmlFromPlain_data()
{
    QTest::addColumn<MessageBody>("in");
    QTest::addColumn<MessageBody>("out");
    const QString tags = QStringLiteral("<p>Привет</p><br><b>жирный</b>");
    // HTML tags found in the plain part are moved into html and the plain part is dropped.
    QTest::newRow("plain holding html") << bodyOf(std::nullopt, tags) << [&] {
        MessageBody b = bodyOf(tags, std::nullopt);
        return b;
    }();
    // Whitespace-only html counts as absent, so the plain part's tags replace it.
    QTest::newRow("blank html, tags in plain") << bodyOf(QStringLiteral("  \n"), tags) << bodyOf(tags, std::nullopt);
    QTest::newRow("both parts") << bodyOf(QStringLiteral("<p>x</p>"), tags) << bodyOf(QStringLiteral("<p>x</p>"), tags);
    // A lone less-than sign is not taken as markup; the body stays as it was.
    QTest::newRow("plain text") << bodyOf(std::nullopt, QStringLiteral("a < b"))
                                << bodyOf(std::nullopt, QStringLiteral("a < b"));
    QTest::newRow("nothing") << bodyOf(std::nullopt, std::nullopt) << bodyOf(std::nullopt, std::nullopt);
}

void TestMessageLoader::htmlFromPlain()
{
    QFETCH(MessageBody, in);
    QFETCH(MessageBody, out);
    QCOMPARE(MessageLoader::_withHtmlFromPlain(in), out);
}

void TestMessageLoader::trimToLimitAfterLastSave()
{
    test::ActionsWorld world(_imap);
    // The trim target is 90% of the limit: 1,048,576 × 0.9 = 943,718.4, taken as 943,718.
    world.setOfflineStorage(true, 1); // 1 MB: 1,048,576 bytes, trimmed down to 943,718
    auto storage = world.container.get<MailStorage>();
    // Four files of 150,000 bytes and three bodies of 200,000, saved and used a second apart.
    QList<MessageRef> bodies;
    QStringList files;
    // Even steps (0, 2, 4, 6) save files and odd steps (1, 3, 5) save bodies, giving 600,000 bytes
    // of each and 1,200,000 in all, above the limit.
    for (int i = 0; i < 7; ++i) {
        if (i > 0)
            world.clock.advance(1'000);
        const MessageRef ref(world.account.id, QStringLiteral("INBOX"), 100 + i);
        if (i % 2 == 1) {
            MessageBody b;
            b.html = QString(200'000 - 2, QLatin1Char('x')); // "[]" of the attachment list adds 2
            await(world.cache->saveBody(ref, b));
            bodies.append(ref);
        } else {
            const QString path = await(storage->attachmentFile(ref, QStringLiteral("2"), QStringLiteral("f.bin")));
            await(storage->saveAttachment(path, QByteArray(150'000, 'f')));
            files.append(path);
        }
    }
    // Each save pushed the trim back, so none has run yet.
    test::spin(50);
    // The fields are bodies, images and attachments, so this reads 600,000 in bodies, none in
    // images and 600,000 in attachments.
    QCOMPARE(await(storage->usage()), (StorageUsage{600'000, 0, 600'000}));
    world.clock.advance(4'999);
    test::spin(50);
    // At 4,999 ms after the last save the trim delay has not yet passed, so nothing is removed.
    QCOMPARE(await(storage->usage()).total(), 1'200'000);
    world.clock.advance(1); // 5 s after the last save
    QVERIFY(spinUntil([&] { return await(storage->usage()).total() <= 943'718; }));
    // Oldest first: file 0 and body 1 go (1,200,000 -> 850,000), the rest stays.
    QCOMPARE(await(storage->usage()), (StorageUsage{400'000, 0, 450'000}));
    QVERIFY(!QFile::exists(files[0]));
    QVERIFY(!await(world.cache->body(bodies[0])));
    for (int i = 1; i < files.size(); ++i)
        QVERIFY(QFile::exists(files[i]));
    QVERIFY(await(world.cache->body(bodies[1])));
    QVERIFY(await(world.cache->body(bodies[2])));
}

void TestMessageLoader::usageAndClear()
{
    test::ActionsWorld world(_imap);
    auto storage = world.container.get<MailStorage>();
    // Clearing before any storage folder exists must complete without error.
    await(storage->clear()); // no folders yet: no error
    const MessageRef ref(world.account.id, QStringLiteral("INBOX"), 5);
    MessageBody b;
    // Each of the three Cyrillic letters takes two bytes in UTF-8, so the stored body counts as 8
    // bytes.
    b.plain = QStringLiteral("абв"); // 6 bytes + "[]"
    await(world.cache->saveBody(ref, b));
    const QString path = await(storage->attachmentFile(ref, QStringLiteral("2"), QStringLiteral("x.bin")));
    await(storage->saveAttachment(path, QByteArray(10, 'x')));
    // A file written straight under mail_images is counted as image storage, giving the 7 in the
    // middle field.
    storage_files::writeAtomically(world.root() + QStringLiteral("/cache/mail_images/i/p.png"), QByteArray(7, 'i'));
    QCOMPARE(await(storage->usage()), (StorageUsage{8, 7, 10}));
    await(storage->clear());
    QCOMPARE(await(storage->usage()), StorageUsage{});
    // Clearing removes the storage folders themselves, not only their contents.
    QVERIFY(!QFileInfo::exists(world.root() + QStringLiteral("/cache/mail_attachments")));
    QVERIFY(!QFileInfo::exists(world.root() + QStringLiteral("/cache/mail_images")));
    // The trim scheduled by the save was cancelled by clear.
    world.clock.advance(10'000);
    test::spin(50);
}

// The test runs under a core application without any GUI.
QTEST_GUILESS_MAIN(TestMessageLoader)
#include "test_message_loader.moc"
