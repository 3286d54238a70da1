// The message screen's view model over the screens world (the real mail cache, the harness Dovecot,
// a fake clock), its native channels replaced by test objects: marking read as the server's
// command log shows it, the conversation around the message, the reply requests, links, attachment
// downloads and the app bar's removals.

#include "core/platform/app_paths.h"
#include "features/mail/data/mail_actions.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/presentation/message_screen_model.h"
#include "features/mail/presentation/reader_pane_scope.h"
#include "screens_world.h"
#include "sync_support.h"
#include "test_channels.h"
#include "ui/controls/snack_bar_messenger.h"
#include "ui/navigation/app_router.h"

#include <QFile>
#include <QFileInfo>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QTest>

using namespace velmo;
using velmo::test::await;
using velmo::test::spin;
using velmo::test::spinUntil;

namespace {

// Shared by every test function and data row and never reset. All tests deliver into the one
// Dovecot started in initTestCase, so each call to unique() needs a suffix no earlier test has
// used.
int serial = 0;

QString unique(const char *stem)
{
    // Returns the stem, a space and the next serial. For example, the first unique("m") gives "m
    // 1" and the next gives "m 2", so subjects and Message-ID stems never collide with mail left
    // by earlier tests.
    return QStringLiteral("%1 %2").arg(QLatin1String(stem)).arg(++serial);
}

// A plain message; `references` joins it to a conversation; `minute` orders the conversation.
QByteArray mail(const QString &subject, const QString &id, const QString &references = {}, int minute = 0,
                const QByteArray &to = "alice@velmo.test", const QByteArray &from = "Bob <bob@example.org>")
{
    QByteArray raw = "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + subject.toUtf8()
        + "\r\nDate: Mon, 01 Jan 2024 10:" + QByteArray::number(minute).rightJustified(2, '0')
        + ":00 +0000\r\nMessage-ID: <" + id.toUtf8() + "@velmo.test>\r\n";
    // References and In-Reply-To both name the same parent. In conversationAroundTheMessage every
    // reply therefore points straight at the root rather than forming a chain.
    if (!references.isEmpty())
        raw += "References: <" + references.toUtf8() + "@velmo.test>\r\nIn-Reply-To: <" + references.toUtf8()
            + "@velmo.test>\r\n";
    // The body is fixed, and it is the text pageStates reads back after trimming.
    raw += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nТекст.\r\n";
    return raw;
}

// Builds a two-part multipart/mixed message: a text part, then `bytes` base64-encoded as data.bin.
// The name appears in both the name and filename parameters, which is why
// runnableAttachmentIsOnlySaved can rename it with one replace.
QByteArray withAttachment(const QString &subject, const QByteArray &bytes)
{
    return "From: Bob <bob@example.org>\r\nTo: alice@velmo.test\r\nSubject: " + subject.toUtf8()
        + "\r\nDate: Mon, 01 Jan 2024 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
          "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
          "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nСм. вложение.\r\n"
          "--b1\r\nContent-Type: application/octet-stream; name=\"data.bin\"\r\n"
          "Content-Disposition: attachment; filename=\"data.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        + bytes.toBase64() + "\r\n--b1--\r\n";
}

// A header's words as an encoded word, so that any character survives the trip.
QByteArray encodedWord(const QString &text)
{
    // Builds a B-encoded word. For example, encodedWord("A") gives "=?utf-8?b?QQ==?=".
    return "=?utf-8?b?" + text.toUtf8().toBase64() + "?=";
}

// "+FLAGS" stores of \Seen in the commands since `before`.
int seenStores(const QByteArray &commands, const char *sign = "+")
{
    // Counts matching lines, not occurrences. A line counts only if it holds STORE, the sign
    // followed by FLAGS, and \SEEN. "+FLAGS.SILENT" matches too, and the \Flagged store made by
    // settle never does.
    int n = 0;
    for (const QByteArray &line : commands.split('\n')) {
        // Only the line is upper-cased, so the keywords checked below must be written in upper
        // case.
        const QByteArray l = line.toUpper();
        if (l.contains("STORE") && l.contains(QByteArray(sign) + "FLAGS") && l.contains("\\SEEN"))
            ++n;
    }
    return n;
}

// Counts lines containing `word`, so a line holding it twice still counts once. Only the line is
// upper-cased, so `word` must be given in upper case, as in " FETCH ", "MOVE" and "BODY.PEEK[".
int count(const QByteArray &commands, const QByteArray &word)
{
    int n = 0;
    for (const QByteArray &line : commands.split('\n'))
        n += line.toUpper().contains(word) ? 1 : 0;
    return n;
}

// One screen as the page makes it: in a QML engine (the channels live there), with the router.
class Screen {
public:
    // Members are built in declaration order: engine, then channels, which needs the engine, then
    // model. Reordering the fields would hand the channels an unbuilt engine.
    explicit Screen(test::ScreensWorld &world, const MessageRef &ref, ReaderPaneScope *pane = nullptr)
        : channels(&engine), model(new MessageScreenModel)
    {
        Q_UNUSED(world);
        // The model has no parent. This call ties it to the engine's root context, where the
        // channels were made, and it happens before the pane and reference are set.
        QQmlEngine::setContextForObject(model, engine.rootContext());
        model->setReaderPane(pane);
        model->setReference(ref);
    }
    // The destructor body runs before the members are destroyed. The model therefore goes first,
    // while its channels and engine still exist.
    ~Screen() { delete model; }
    bool content()
    {
        // Returns spinUntil's result, so callers wrap it in QVERIFY. The result is false if the
        // page never reaches the Content state.
        return spinUntil([&] { return model->pageState() == MessageScreenModel::PageState::Content; });
    }
    bool bodyLoaded()
    {
        // The body is optional, and having a value means it has loaded. The attachment and text
        // checks wait on this.
        return spinUntil([&] { return model->body().has_value(); });
    }

    QQmlEngine engine;
    test::TestChannels channels;
    MessageScreenModel *model;
};

// Every command started before it has reached the server: a flag change of `item`, awaited, goes
// over the same account's connection after them.
void settle(test::ScreensWorld &f, const MessageItem &item)
{
    // A short spin lets queued work start sending. The awaited flag change then travels on the
    // same connection after those commands. Once it returns, the command log holds them all.
    spin(20);
    await(f.actions().setFlagged(item, true));
}

} // namespace

// Each test builds its own ScreensWorld and cache over the single server held in _imap.
class TestMessageScreenModel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void marksOnce_data();
    void marksOnce();
    void conversationAroundTheMessage();
    void openedFromTheTrash();
    void threadSplit_data();
    void threadSplit();
    void replyRequest_data();
    void replyRequest();
    void pageStates();
    void mailLinkOpensCompose();
    void webLinkGoesToTheLauncher();
    void attachmentDownloadsOnce();
    void deceptiveNamesAreHeldIn();
    void runnableAttachmentIsOnlySaved();
    void removalClosesOnlyOnceDone();
    void doubleRemovalRemovesOnce();

private:
    // Started once in initTestCase and shared by every test. Mail from earlier tests stays on it,
    // hence unique().
    test::Dovecot _imap;
};

void TestMessageScreenModel::initTestCase()
{
    QVERIFY2(_imap.start({.extraUsers = {QStringLiteral("bob@velmo.test")}}), qPrintable(_imap.error()));
}

// Columns: whether the message starts unread, whether it is marked unread while the screen is
// open, and how many +FLAGS \Seen stores are expected after the snapshot.
void TestMessageScreenModel::marksOnce_data()
{
    QTest::addColumn<bool>("unread");
    QTest::addColumn<bool>("markUnreadWhileOpen");
    QTest::addColumn<int>("stores");
    QTest::newRow("unread: one store") << true << false << 1;
    QTest::newRow("read: none") << false << false << 0;
    // A single store from the opening, and the later mark-unread must not make the screen mark it
    // read again.
    QTest::newRow("unread, then marked unread while open: stays unread") << true << true << 1;
    QTest::newRow("read, then marked unread while open: stays unread") << false << true << 0;
}

void TestMessageScreenModel::marksOnce()
{
    QFETCH(bool, unread);
    QFETCH(bool, markUnreadWhileOpen);
    QFETCH(int, stores);
    test::ScreensWorld f(_imap);
    f.world.saveFolders();
    MessageItem item = f.world.deliver(QStringLiteral("INBOX"), mail(unique("метка"), unique("m")));
    // For the read rows, the message is marked seen before the log snapshot, so that store is not
    // counted. The item is re-read so its summary shows seen.
    if (!unread) {
        await(f.actions().setSeen(item, true));
        item = *f.world.cached(item.ref);
    }
    // Commands before this point are excluded by commandsSince below.
    const QByteArray before = _imap.commandLog();

    Screen s(f, item.ref);
    QVERIFY(s.content());
    // Only an unread message produces a mark to wait for. A read one has nothing to change.
    if (unread)
        QVERIFY(spinUntil([&] { return f.world.cached(item.ref)->summary.seen; }));
    if (markUnreadWhileOpen) {
        // Takes the current cached item, now seen, so setSeen(false) acts on its present flags.
        const MessageItem now = *f.world.cached(item.ref);
        await(f.actions().setSeen(now, false));
        // Waits until the model's own item shows unread, proving the screen took in the change
        // before the extra spin.
        QVERIFY(spinUntil([&] { return s.model->item() && !s.model->item()->summary.seen; }));
        spin(50); // a frame or two for a wrong second mark
    }
    // Passes the current cached item, whose flags may have changed since delivery.
    settle(f, *f.world.cached(item.ref));

    const QByteArray commands = test::commandsSince(_imap, before);
    QCOMPARE(seenStores(commands), stores);
    // Trace of the rows: unread and not re-marked gives true, read and not re-marked gives true,
    // and both re-marked rows give false. The expected seen state is therefore just
    // !markUnreadWhileOpen.
    const bool seenAtEnd = unread && !markUnreadWhileOpen;
    QCOMPARE(f.world.cached(item.ref)->summary.seen, seenAtEnd || (!unread && !markUnreadWhileOpen));
    // The server's flags for the UID must agree with the cache either way.
    QVERIFY(test::serverFlags(_imap, QStringLiteral("INBOX"), item.ref.uid).contains(QStringLiteral("\\Seen"))
            == f.world.cached(item.ref)->summary.seen);
}

void TestMessageScreenModel::conversationAroundTheMessage()
{
    test::ScreensWorld f(_imap);
    f.world.saveFolders();
    const QString root = unique("root");
    QList<MessageItem> thread;
    // Index 0 is the root, with id `root` and no references. Indices 1 to 4 get fresh ids,
    // reference the root and have minutes 1 to 4, so they sort in delivery order.
    for (int i = 0; i < 5; ++i)
        thread << f.world.deliver(QStringLiteral("INBOX"),
                                  mail(unique("нить"), i == 0 ? root : unique("r"), i == 0 ? QString() : root, i));
    // The second is read already.
    await(f.actions().setSeen(thread[1], true));
    // thread[1] was marked before this snapshot, so its store is not among those counted below.
    const QByteArray before = _imap.commandLog();

    // Opens the middle message, index 2. Two messages lie on each side of it.
    Screen s(f, thread[2].ref);
    QVERIFY(s.content());
    // Cards come in date order: earlier holds indices 0 and 1, later holds 3 and 4.
    QVERIFY(spinUntil([&] { return s.model->earlier()->count() == 2 && s.model->later()->count() == 2; }));
    QCOMPARE(s.model->earlier()->keys(), (QStringList{thread[0].ref.key(), thread[1].ref.key()}));
    QCOMPARE(s.model->later()->keys(), (QStringList{thread[3].ref.key(), thread[4].ref.key()}));
    // Every message in the conversation ends up seen, not only the one opened.
    QVERIFY(spinUntil([&] {
        return std::all_of(thread.cbegin(), thread.cend(),
                           [&](const MessageItem &m) { return f.world.cached(m.ref)->summary.seen; });
    }));

    // Mail arriving in the conversation while the screen is open is shown, and left unread.
    const MessageItem late = f.world.deliver(QStringLiteral("INBOX"), mail(unique("поздно"), unique("r"), root, 9));
    // Minute 9 is later than every other message, so the new card lands last.
    QVERIFY(spinUntil([&] { return s.model->later()->count() == 3; }));
    QCOMPARE(s.model->later()->keys().last(), late.ref.key());
    settle(f, thread[2]);
    // The four stores are for thread[2], thread[0], thread[3] and thread[4]. thread[1] was seen
    // before the snapshot, and the late message is not marked.
    QCOMPARE(seenStores(test::commandsSince(_imap, before)), 4); // the opened one and three others
    QVERIFY(!f.world.cached(late.ref)->summary.seen);
}

void TestMessageScreenModel::openedFromTheTrash()
{
    test::ScreensWorld f(_imap);
    f.world.saveFolders();
    const QString root = unique("root");
    // The root lives in INBOX at minute 1. Its reply is delivered straight into Trash at minute 2.
    const MessageItem first = f.world.deliver(QStringLiteral("INBOX"), mail(unique("корень"), root, {}, 1));
    const MessageItem trashed =
        f.world.deliver(QStringLiteral("Trash"), mail(unique("в корзине"), unique("t"), root, 2));

    Screen s(f, trashed.ref);
    QVERIFY(s.content());
    // A message opened from Trash reports true here.
    QVERIFY(s.model->inArchiveOrTrash());
    // The conversation's other unread mail is still marked; the trash has no cards.
    QVERIFY(spinUntil(
        [&] { return f.world.cached(first.ref)->summary.seen && f.world.cached(trashed.ref)->summary.seen; }));
    QCOMPARE(s.model->earlier()->count(), 0);
    QCOMPARE(s.model->later()->count(), 0);
}

void TestMessageScreenModel::threadSplit_data()
{
    // Thread lists and the opened message are given as UIDs in INBOX of account "a". Expected
    // splits are compared as UID lists.
    QTest::addColumn<QList<int>>("thread");
    QTest::addColumn<int>("opened");
    QTest::addColumn<QList<int>>("earlier");
    QTest::addColumn<QList<int>>("later");
    QTest::newRow("third of five") << QList<int>{1, 2, 3, 4, 5} << 3 << QList<int>{1, 2} << QList<int>{4, 5};
    QTest::newRow("first") << QList<int>{1, 2} << 1 << QList<int>{} << QList<int>{2};
    QTest::newRow("alone") << QList<int>{7} << 7 << QList<int>{} << QList<int>{};
    QTest::newRow("not loaded") << QList<int>{} << 3 << QList<int>{} << QList<int>{};
    // The opened UID 3 is absent from the list, so both sides are empty rather than the whole list
    // falling on one side.
    QTest::newRow("not in the list (trash)") << QList<int>{1, 2} << 3 << QList<int>{} << QList<int>{};
}

// Exercises splitThread directly, with no server or screen.
void TestMessageScreenModel::threadSplit()
{
    QFETCH(QList<int>, thread);
    QFETCH(int, opened);
    QFETCH(QList<int>, earlier);
    QFETCH(QList<int>, later);
    // Each item carries only a ref. Everything else in it stays default.
    auto items = [](const QList<int> &uids) {
        QList<MessageItem> out;
        for (int uid : uids) {
            MessageItem m;
            m.ref = MessageRef(QStringLiteral("a"), QStringLiteral("INBOX"), uid);
            out << m;
        }
        return out;
    };
    // Turns the split back into UIDs so QCOMPARE can show differences as numbers.
    auto uids = [](const QList<MessageItem> &list) {
        QList<int> out;
        for (const MessageItem &m : list)
            out << int(m.ref.uid);
        return out;
    };
    const ThreadSplit split =
        splitThread(items(thread), MessageRef(QStringLiteral("a"), QStringLiteral("INBOX"), opened));
    QCOMPARE(uids(split.earlier), earlier);
    QCOMPARE(uids(split.later), later);
}

// Expected quoting: plain text wins when it has content, whitespace-only plain falls back to the
// HTML's text, and with no body nothing is quoted. The attachment count is 1 only when a body with
// its one part exists.
void TestMessageScreenModel::replyRequest_data()
{
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<std::optional<QString>>("plain");
    QTest::addColumn<std::optional<QString>>("html");
    QTest::addColumn<QString>("quoted");
    QTest::addColumn<int>("attachments");
    const std::optional<QString> none;
    QTest::newRow("plain") << true << std::optional<QString>("Привет\n") << std::optional<QString>("<p>другое</p>")
                           << "Привет\n"
                           << 1;
    QTest::newRow("blank plain, HTML") << true << std::optional<QString>(" \n ")
                                       << std::optional<QString>("<p>Из HTML</p>") << "Из HTML" << 1;
    QTest::newRow("neither") << true << none << none << "" << 1;
    QTest::newRow("not loaded yet") << false << none << none << "" << 0;
}

void TestMessageScreenModel::replyRequest()
{
    QFETCH(bool, loaded);
    QFETCH(std::optional<QString>, plain);
    QFETCH(std::optional<QString>, html);
    QFETCH(QString, quoted);
    QFETCH(int, attachments);
    MessageItem item;
    item.ref = MessageRef(QStringLiteral("acc"), QStringLiteral("INBOX"), 4);
    std::optional<MessageBody> body;
    // One attachment part "2", a.pdf, application/pdf, 10, present only when the body is loaded.
    if (loaded)
        body = MessageBody{
            html,
            plain,
            {AttachmentInfo{QStringLiteral("2"), QStringLiteral("a.pdf"), QStringLiteral("application/pdf"), 10}}};
    // Every mode gets the same request. It carries the mode, the original item, the quoted text,
    // the original attachments and the account. Recipients, subject, body and new attachments stay
    // empty.
    for (ComposeMode mode : {ComposeMode::reply, ComposeMode::replyAll, ComposeMode::forward}) {
        const ComposeRequest r = velmo::replyRequest(mode, item, body);
        QCOMPARE(r.mode, mode);
        QCOMPARE(r.original, std::optional(item));
        QCOMPARE(r.originalText.value_or(QStringLiteral("<none>")).trimmed(), quoted.trimmed());
        QCOMPARE(int(r.originalAttachments.size()), attachments);
        QCOMPARE(r.accountId, std::optional(QStringLiteral("acc")));
        QVERIFY(r.to.isEmpty() && r.cc.isEmpty() && r.bcc.isEmpty() && r.attachments.isEmpty());
        QVERIFY(!r.subject && !r.body);
    }
    // What the page shows is what is quoted.
    QCOMPARE(messageText(body).value_or(QString()).trimmed(), quoted.trimmed());
}

void TestMessageScreenModel::pageStates()
{
    test::ScreensWorld f(_imap);
    f.world.saveFolders();
    // Empty subject, with two addresses in To and no display names.
    const MessageItem item =
        f.world.deliver(QStringLiteral("INBOX"), mail(QString(), unique("s"), {}, 0, "a@x.org, b@y.org"));
    Screen s(f, item.ref);
    QVERIFY(s.content());
    // An empty subject is shown with the placeholder.
    QCOMPARE(s.model->subject(), QStringLiteral("(без темы)"));
    // Two recipients allow reply-all.
    QVERIFY(s.model->canReplyAll());
    QCOMPARE(s.model->recipientsLine(), QStringLiteral("кому: a, b"));
    QVERIFY(s.bodyLoaded());
    QCOMPARE(s.model->text().trimmed(), QStringLiteral("Текст."));

    // Removed elsewhere: "Письма больше нет".
    test::clearFolder(_imap, QStringLiteral("INBOX"));
    // Both the server and the cache lose the message. The wait below then sees the page switch to
    // Missing.
    await(f.world.cache->deleteMessages(item.ref.accountId, item.ref.mailbox, {item.ref.uid}));
    QVERIFY(spinUntil([&] { return s.model->pageState() == MessageScreenModel::PageState::Missing; }));
}

void TestMessageScreenModel::mailLinkOpensCompose()
{
    test::ScreensWorld f(_imap);
    // Swaps in a router before the screen is made, so the compose route can be read back from it.
    provideAppRouter(f.container(), [](ServiceContainer &) { return std::make_shared<AppRouter>(true); });
    f.world.saveFolders();
    const MessageItem item = f.world.deliver(QStringLiteral("INBOX"), mail(unique("ссылка"), unique("l")));
    Screen s(f, item.ref);
    QVERIFY(s.content());
    auto router = f.container().get<AppRouter>();
    // A mailto link with a percent-encoded subject and an attach parameter naming a local file.
    // The expected request keeps the recipient and the decoded subject, drops the attachment, and
    // never touches the launcher.
    s.model->openLink(
        QStringLiteral("mailto:ivan@example.org?subject=%D0%92%D0%BE%D0%BF%D1%80%D0%BE%D1%81&attach=/etc/passwd"));
    // Checked right after openLink with no spin, so the route is pushed synchronously.
    QCOMPARE(router->location(), QStringLiteral("/compose"));
    // The compose request is read back from the top page's "request" property.
    const auto request = router->top()->properties().value("request").value<ComposeRequest>();
    QCOMPARE(request.to, (QList<MailContact>{MailContact(QStringLiteral("ivan@example.org"))}));
    QCOMPARE(request.subject, std::optional(QStringLiteral("Вопрос")));
    QVERIFY(request.attachments.isEmpty());
    QVERIFY(s.channels.launcher->methods.isEmpty());
}

void TestMessageScreenModel::webLinkGoesToTheLauncher()
{
    test::ScreensWorld f(_imap);
    f.world.saveFolders();
    const MessageItem item = f.world.deliver(QStringLiteral("INBOX"), mail(unique("ссылка"), unique("w")));
    Screen s(f, item.ref);
    QVERIFY(s.content());
    s.model->openLink(QStringLiteral("https://www.example.com"));
    // The web link goes to the launcher channel as a "launch" call with the URL as its "url"
    // argument.
    QVERIFY(spinUntil([&] { return s.channels.launcher->methods.size() == 1; }));
    QCOMPARE(s.channels.launcher->methods.first(), QStringLiteral("launch"));
    QCOMPARE(s.channels.launcher->arguments.first().value("url").toString(), QStringLiteral("https://www.example.com"));

    // A refusal is shown with the channel's text.
    s.channels.launcher->failCode = QStringLiteral("refused");
    // Once set, the fake channel fails later calls with this code and text.
    s.channels.launcher->failMessage = QStringLiteral("такую ссылку открыть нельзя");
    s.model->openLink(QStringLiteral("https://www.example.com/x"));
    // A nonzero current id means a snack bar is showing.
    QVERIFY(spinUntil([&] { return f.messenger().currentId() != 0; }));
    QVERIFY2(f.messenger().text().contains(QStringLiteral("такую ссылку открыть нельзя")),
             qPrintable(f.messenger().text()));
}

void TestMessageScreenModel::attachmentDownloadsOnce()
{
    test::ScreensWorld f(_imap);
    f.world.saveFolders();
    QByteArray bytes;
    // 70,000 bytes of varying values, compared byte for byte after the base64 round trip.
    for (int i = 0; i < 70'000; ++i)
        bytes += char((i * 7919) % 256);
    const MessageItem item = f.world.deliver(QStringLiteral("INBOX"), withAttachment(unique("файл"), bytes));
    Screen s(f, item.ref);
    QTemporaryDir saveTo;
    // Where the fake share channel saves copies. Clearing it later stands for the user dismissing
    // the dialog.
    s.channels.share->saveFolder = saveTo.path();
    QVERIFY(s.content());
    QVERIFY(s.bodyLoaded());
    QCOMPARE(s.model->attachments().size(), 1);
    const QVariantMap attachment = s.model->attachments().first().toMap();
    QCOMPARE(attachment.value("fileName").toString(), QStringLiteral("data.bin"));
    // Taken after the body has loaded, so the body's own fetch is not counted.
    const QByteArray before = _imap.commandLog();

    s.model->openAttachment(item.ref.key(), QVariant(), attachment);
    s.model->openAttachment(item.ref.key(), QVariant(), attachment); // while it downloads: ignored
    // Checked synchronously right after both calls: only one download is in progress.
    QCOMPARE(s.model->downloading().size(), 1);
    QVERIFY(spinUntil([&] { return s.model->downloading().isEmpty(); }));
    const QByteArray fetches = test::commandsSince(_imap, before);
    // One download, cut from the message as its body was loaded: not a command to the server.
    QVERIFY2(count(fetches, " FETCH ") == 0, fetches.constData());
    // A click opens the file, which keeps its own name in the app's cache folder.
    QCOMPARE(s.channels.share->methods, QStringList{QStringLiteral("openFile")});
    QCOMPARE(s.channels.share->opened.size(), 1);
    const QFileInfo file(s.channels.share->opened.first());
    QCOMPARE(file.fileName(), QStringLiteral("data.bin"));
    // The slash is appended so that a sibling folder whose path merely begins with the cache path
    // does not pass.
    QVERIFY2(file.absoluteFilePath().startsWith(AppPaths::cacheDir() + QLatin1Char('/')),
             qPrintable(file.absoluteFilePath()));
    QFile opened(file.absoluteFilePath());
    QVERIFY(opened.open(QIODevice::ReadOnly));
    QCOMPARE(opened.readAll(), bytes);

    // "Сохранить копию": the stored file, no second download, saved where the user chose.
    const QByteArray beforeSave = _imap.commandLog();
    s.model->saveAttachment(item.ref.key(), QVariant(), attachment);
    // The second share call is awaited: openFile, then shareFile.
    QVERIFY(spinUntil([&] { return s.model->downloading().isEmpty() && s.channels.share->methods.size() == 2; }));
    QCOMPARE(s.channels.share->methods.last(), QStringLiteral("shareFile"));
    // A saved copy makes no body fetch from the server. The file already in the cache is reused.
    QCOMPARE(count(test::commandsSince(_imap, beforeSave), "BODY.PEEK["), 0);
    QCOMPARE(s.channels.share->saved.size(), 1);
    QFile saved(s.channels.share->saved.first());
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), bytes);

    // Dismissed is no error; the card can be used again.
    s.channels.share->saveFolder.clear();
    // Save is tried with no folder, as if the user dismissed the dialog.
    s.model->saveAttachment(item.ref.key(), QVariant(), attachment);
    QVERIFY(spinUntil([&] { return s.model->downloading().isEmpty() && s.channels.share->methods.size() == 3; }));
    // No snack bar appears, so a dismissal is not treated as an error.
    QCOMPARE(f.messenger().currentId(), 0);
}

// A message whose names and attachment carry bidirectional controls: what the page reads of them
// cannot turn what stands beside them around, and the attachment's name shows and saves without them.
void TestMessageScreenModel::deceptiveNamesAreHeldIn()
{
    test::ScreensWorld f(_imap);
    f.world.saveFolders();
    // U+202E, the right-to-left override.
    const QString rlo = QStringLiteral("\u202E");
    const QString subject = QStringLiteral("Счёт") + rlo + QStringLiteral("fdp.exe");
    // The sender's and first recipient's names end in the override, and so does the subject. The
    // attachment name uses the filename* parameter with a percent-encoded UTF-8 name.
    const QByteArray raw = "From: " + encodedWord(QStringLiteral("Банк") + rlo)
        + " <bank@example.org>\r\nTo: " + encodedWord(QStringLiteral("Иван") + rlo)
        + " <ivan@example.org>, petr@example.org\r\nSubject: " + encodedWord(subject)
        + "\r\nDate: Mon, 01 Jan 2024 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
          "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
          "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nСчёт во вложении.\r\n"
          "--b1\r\nContent-Type: application/pdf\r\n"
          "Content-Disposition: attachment; filename*=utf-8''invoice%E2%80%AEfdp.exe\r\n"
          "Content-Transfer-Encoding: base64\r\n\r\n"
        + QByteArray("%PDF-1.4 счёт").toBase64() + "\r\n--b1--\r\n";
    const MessageItem item = f.world.deliver(QStringLiteral("INBOX"), raw);
    QCOMPARE(item.summary.subject, subject); // stored as it came
    Screen s(f, item.ref);
    QVERIFY(s.content());
    // Display text is wrapped in U+2068 (first strong isolate) before and U+202C then U+2069
    // after. This ends the override and then the isolate, so neither reaches the text beside it.
    const QString fsi = QStringLiteral("\u2068");
    const QString closed = QStringLiteral("\u202C\u2069");
    QCOMPARE(s.model->subject(), fsi + subject + closed);
    // Only the name carrying the control is wrapped. The plain address stays bare.
    QCOMPARE(s.model->recipientsLine(),
             QStringLiteral("кому: ") + fsi + QStringLiteral("Иван") + rlo + closed + QStringLiteral(", petr"));
    // The full "Кому:" line keeps the addresses, with the same wrapping applied to the name only.
    QCOMPARE(s.model->fieldLines().first(),
             QStringLiteral("Кому: ") + fsi + QStringLiteral("Иван") + rlo + closed
                 + QStringLiteral(" <ivan@example.org>, petr@example.org"));

    QVERIFY(s.bodyLoaded());
    const QVariantMap attachment = s.model->attachments().first().toMap();
    // In the file name the control is removed rather than wrapped. The opened file bears the same
    // cleaned name.
    QCOMPARE(attachment.value("fileName").toString(), QStringLiteral("invoicefdp.exe"));
    s.model->openAttachment(item.ref.key(), QVariant(), attachment);
    QVERIFY(spinUntil([&] { return s.model->downloading().isEmpty(); }));
    QCOMPARE(s.channels.share->opened.size(), 1);
    QCOMPARE(QFileInfo(s.channels.share->opened.first()).fileName(), QStringLiteral("invoicefdp.exe"));
}

// With nothing to ask the user first, a file that would run is not opened but offered for saving,
// with a word on why.
void TestMessageScreenModel::runnableAttachmentIsOnlySaved()
{
    test::ScreensWorld f(_imap);
    f.world.saveFolders();
    QByteArray raw = withAttachment(unique("скрипт"), "#!/bin/sh\necho hi\n");
    // Renames both the name and filename parameters, since both use the literal data.bin.
    raw.replace("data.bin", "run.sh");
    const MessageItem item = f.world.deliver(QStringLiteral("INBOX"), raw);
    Screen s(f, item.ref);
    QTemporaryDir saveTo;
    s.channels.share->saveFolder = saveTo.path();
    // The fake openFile reports a refusal. The model then calls shareFile with the same downloaded
    // path and explains why in a snack bar.
    s.channels.share->openStatus = QStringLiteral("refused");
    QVERIFY(s.content());
    QVERIFY(s.bodyLoaded());
    const QVariantMap attachment = s.model->attachments().first().toMap();
    s.model->openAttachment(item.ref.key(), QVariant(), attachment);
    QVERIFY(spinUntil([&] { return s.model->downloading().isEmpty(); }));
    QCOMPARE(s.channels.share->methods, (QStringList{QStringLiteral("openFile"), QStringLiteral("shareFile")}));
    // Both calls use one path, so the refused file is not downloaded again.
    QCOMPARE(s.channels.share->arguments[1].value("path"), s.channels.share->arguments[0].value("path"));
    QCOMPARE(s.channels.share->saved.size(), 1);
    QCOMPARE(f.messenger().text(),
             QStringLiteral("Такие файлы запускают программы, поэтому Velmo их не открывает. "
                            "Сохраните копию, если доверяете отправителю."));

    // A file the channel opened is left at that.
    s.channels.share->openStatus = QStringLiteral("opened");
    s.model->openAttachment(item.ref.key(), QVariant(), attachment);
    QVERIFY(spinUntil([&] { return s.model->downloading().isEmpty() && s.channels.share->methods.size() == 3; }));
    // Gives a wrongly chained shareFile time to appear before the count is checked.
    spin(20);
    QCOMPARE(s.channels.share->methods.last(), QStringLiteral("openFile"));
    QCOMPARE(s.channels.share->methods.size(), 3);
}

void TestMessageScreenModel::removalClosesOnlyOnceDone()
{
    test::ScreensWorld f(_imap);
    f.world.saveFolders();
    // Bob's cached folders have no inbox: his archived message cannot go back there.
    const EmailAccount bob = f.addAccount(QStringLiteral("acc-bob"), QStringLiteral("bob@velmo.test"));
    // Bob's cached folders are only Trash and Archive.
    f.saveFolders(bob.id, {QStringLiteral("Trash"), QStringLiteral("Archive")});
    const MessageItem stuck = f.deliver(bob, QStringLiteral("Archive"), mail(unique("назад"), unique("b")));
    ReaderPaneScope pane;
    pane.open(stuck.ref);
    {
        // Scoped so this screen is destroyed before the second one is built on the same pane.
        Screen s(f, stuck.ref, &pane);
        QVERIFY(s.content());
        s.model->archiveOrRestore(); // "Во «Входящие»"
        QVERIFY(spinUntil([&] { return f.messenger().currentId() != 0; }));
        QCOMPARE(f.messenger().text(), QStringLiteral("У ящика нет папки «Входящие»"));
        // Time for a wrong close of the pane to happen before it is checked.
        spin(50);
        QCOMPARE(pane.openKey(), stuck.ref.key()); // still open, under the error
        // The failed restore leaves the message in the cache.
        QVERIFY(f.world.cached(stuck.ref));
    }

    // A removal that works: the pane closes once the message has left the cache, with its undo bar.
    const MessageItem item = f.world.deliver(QStringLiteral("INBOX"), mail(unique("в архив"), unique("a")));
    pane.open(item.ref);
    Screen s(f, item.ref, &pane);
    QVERIFY(s.content());
    bool goneWhenClosed = false;
    QString barWhenClosed;
    // Records state only at the first close, while barWhenClosed is still empty. It notes whether
    // the message had already left the cache at that instant and what the bar said then.
    connect(&pane, &ReaderPaneScope::openChanged, this, [&] {
        if (pane.openKey().isEmpty() && barWhenClosed.isEmpty()) {
            goneWhenClosed = !f.world.cached(item.ref).has_value();
            barWhenClosed = f.messenger().text();
        }
    });
    s.model->archiveOrRestore();
    QVERIFY(spinUntil([&] { return pane.openKey().isEmpty(); }));
    QVERIFY(goneWhenClosed);
    QCOMPARE(barWhenClosed, QStringLiteral("Письмо в архиве"));
    QCOMPARE(f.messenger().actionText(), QStringLiteral("Отменить"));
}

void TestMessageScreenModel::doubleRemovalRemovesOnce()
{
    test::ScreensWorld f(_imap);
    f.world.saveFolders();
    const MessageItem item = f.world.deliver(QStringLiteral("INBOX"), mail(unique("удалить"), unique("d")));
    ReaderPaneScope pane;
    pane.open(item.ref);
    Screen s(f, item.ref, &pane);
    QVERIFY(s.content());
    // The screen knows it is shown in the pane given to it.
    QVERIFY(s.model->inPane());
    const QByteArray before = _imap.commandLog();

    // A second trash right after the first must not start another removal.
    s.model->trash();
    s.model->trash();
    QVERIFY(spinUntil([&] { return f.messenger().actionText() == QStringLiteral("Отменить"); }));
    QCOMPARE(pane.openKey(), QString()); // the pane closed
    // Moves the fake clock on by 5,000 ms, past the undo time, so the queued removal is sent.
    f.world.clock.advance(5'000); // the undo time ran out: the removal commits
    QVERIFY(spinUntil([&] { return count(test::commandsSince(_imap, before), "MOVE") >= 1; }));
    // Waits after the first MOVE, giving a second one time to appear before the count is checked.
    spin(100);
    QCOMPARE(count(test::commandsSince(_imap, before), "MOVE"), 1);
}

// The test class is declared in this .cpp file with Q_OBJECT, so the moc output is included here.
// QTEST_MAIN runs every private slot in order.
QTEST_MAIN(TestMessageScreenModel)
#include "test_message_screen_model.moc"
