// The message page on a real offscreen window over the screens world (the harness Dovecot), driven
// with real mouse and key events, the native channels replaced by test objects under their names:
// "В архив" in the actions sheet closes the pane before the message is archived, a "www." link
// reaches the url launcher as https, an attachment clicked twice is fetched once and saved
// byte-exact, and in the pane Esc closes the pane. A long text is laid out only near what is shown,
// End and Home reach its ends, a link far down still opens, and text selected with the mouse is
// copied with Ctrl+C. With VELMO_SCREENSHOTS set to a folder, the page
// is also saved there, light and dark, wide and narrow.

#include "features/mail/data/mail_cache.h"
#include "features/mail/presentation/message_screen_model.h"
#include "features/mail/presentation/reader_pane_scope.h"
#include "qml_window.h"
#include "quillbase/remote/imap_mail_remote.h"
#include "screens_world.h"
#include "sync_support.h"
#include "test_channels.h"
#include "ui/controls/snack_bar_messenger.h"

#include <QAccessible>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

#include <functional>

using namespace velmo;
using velmo::test::await;
using velmo::test::spin;
using velmo::test::spinUntil;

namespace {

const QByteArray kHost = R"(
import QtQuick
import Velmo

Item {
    property alias screen: screen
    property alias pane: pane
    ReaderPaneScope { id: pane }
    MessageScreen {
        id: screen
        anchors.fill: parent
    }
}
)";

// Shared by every test in the process. The IMAP server started once in initTestCase keeps all
// earlier deliveries, so each subject and thread id gets a number no other test has used.
int serial = 0;
// Appends the next serial after a space. For example, the first call unique("архив") gives "архив
// 1" and the next call to any stem ends in 2. longThreadMakesCardsWhereShown turns the space into
// a hyphen so the result can sit inside a Message-ID.
QString unique(const char *stem)
{
    return QStringLiteral("%1 %2").arg(QLatin1String(stem)).arg(++serial);
}

QByteArray message(const QString &subject, const QByteArray &text, const QString &id = {},
                   const QString &references = {})
{
    QByteArray raw = "From: Anna Petrova <anna@example.org>\r\nTo: alice@velmo.test, bob@velmo.test\r\nSubject: "
        + subject.toUtf8() + "\r\nDate: Mon, 01 Jan 2024 10:00:00 +0000\r\n";
    if (!id.isEmpty())
        raw += "Message-ID: <" + id.toUtf8() + "@velmo.test>\r\n";
    if (!references.isEmpty())
        raw += "References: <" + references.toUtf8() + "@velmo.test>\r\n";
    return raw + "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + text;
}

// Builds a two-part multipart/mixed message: a short text part, then the bytes as a base64
// application/pdf attachment named report.pdf. The subject is RFC 2047 B-encoded so that a
// Cyrillic subject travels in an ASCII header.
QByteArray withAttachment(const QString &subject, const QByteArray &bytes)
{
    return "From: Bob <bob@example.org>\r\nTo: alice@velmo.test\r\nSubject: =?UTF-8?B?" + subject.toUtf8().toBase64()
        + "?=\r\nDate: Mon, 01 Jan 2024 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
          "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
          "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nОтчёт во вложении.\r\n"
          "--b1\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\n"
          "Content-Disposition: attachment; filename=\"report.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        + bytes.toBase64() + "\r\n--b1--\r\n";
}

// Counts lines, not occurrences: a line holding the word twice adds one. Each line is upper-cased
// but the word is not, so the word must be passed in upper case. For example, "a5 UID FETCH 9
// (body.peek[2])" counts once for "BODY.PEEK[".
int count(const QByteArray &commands, const QByteArray &word)
{
    int n = 0;
    for (const QByteArray &line : commands.split('\n'))
        n += line.toUpper().contains(word) ? 1 : 0;
    return n;
}

// Walks depth-first and collects every visible item with the objectName, item itself included. A
// hidden item is left out, but its children are still searched. The tests use the size of the
// result as the number of delegates actually made, not the number of rows in a model.
QList<QQuickItem *> allIn(QQuickItem *item, const QString &name)
{
    QList<QQuickItem *> found;
    if (item->objectName() == name && item->isVisible())
        found << item;
    for (QQuickItem *child : item->childItems())
        found += allIn(child, name);
    return found;
}

// Same walk as allIn, but it stops at the first visible match in pre-order, parent before
// children. It returns nullptr when nothing matches, so "absent" and "hidden" read the same to
// callers.
QQuickItem *findIn(QQuickItem *item, const QString &name)
{
    if (item->objectName() == name && item->isVisible())
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findIn(child, name))
            return found;
    return nullptr;
}

// One loaded host window per test. The window's engine gets TestChannels, which record what the
// page asks of the native side. Members are destroyed in reverse order of declaration, so _window
// goes before channels.
class Page {
public:
    // Order matters: the host must load before channels can be made on its engine, and a failed
    // load stops the run because nothing later could work. In the pane case the ref is opened in
    // the pane and readerPane is set before mailbox, uid and accountId. uid is passed as a double,
    // the QML number type. A window that is never exposed only warns, and the test then fails on
    // its own checks.
    Page(const MessageRef &ref, bool inPane, QSize size = {760, 720}) : channels(nullptr)
    {
        if (!_window.load(kHost, size))
            qFatal("host: %s", qPrintable(_window.error()));
        channels = std::make_unique<test::TestChannels>(&_window.engine());
        QObject *screen = this->screen();
        if (inPane) {
            pane()->open(ref);
            screen->setProperty("readerPane", QVariant::fromValue<QObject *>(pane()));
        }
        screen->setProperty("mailbox", ref.mailbox);
        screen->setProperty("uid", double(ref.uid));
        screen->setProperty("accountId", ref.accountId);
        if (!QTest::qWaitForWindowExposed(window()))
            qWarning("message page: the window was not exposed");
    }
    QQuickWindow *window() { return _window.window(); }
    QObject *screen() { return _window.root()->property("screen").value<QObject *>(); }
    ReaderPaneScope *pane()
    {
        return qobject_cast<ReaderPaneScope *>(_window.root()->property("pane").value<QObject *>());
    }
    MessageScreenModel *model() { return screen()->property("model").value<MessageScreenModel *>(); }
    QQuickItem *find(const QString &name) { return findIn(window()->contentItem(), name); }
    // True once a visible item of that name appears; false if spinUntil gives up first.
    bool shows(const QString &name)
    {
        return spinUntil([&] { return find(name) != nullptr; });
    }
    // Waits until the model reports the Content state and has a body, then spins 50 ms more for
    // layout. The comma expression makes the result that of spinUntil alone.
    bool content()
    {
        return spinUntil(
                   [&] { return model()->pageState() == MessageScreenModel::PageState::Content && model()->body(); })
            && (spin(50), true);
    }
    void click(QQuickItem *item) { QTest::mouseClick(window(), Qt::LeftButton, {}, test::QmlWindow::centre(item)); }
    void click(QPoint at) { QTest::mouseClick(window(), Qt::LeftButton, {}, at); }
    // Does nothing unless VELMO_SCREENSHOTS is set. It creates the folder and writes one PNG per
    // theme: for example, "message_screen_420" becomes message_screen_420_light.png and
    // message_screen_420_dark.png. It spins 100 ms after each switch so the grab shows the new
    // theme, and it leaves the window light.
    void shoot(const QString &name)
    {
        const QString dir = qEnvironmentVariable("VELMO_SCREENSHOTS");
        if (dir.isEmpty())
            return;
        QDir().mkpath(dir);
        for (bool dark : {false, true}) {
            _window.setDark(dark);
            spin(100);
            _window.grab().save(dir + QLatin1Char('/') + name
                                + (dark ? QStringLiteral("_dark") : QStringLiteral("_light")) + QStringLiteral(".png"));
        }
        _window.setDark(false);
    }
    test::QmlWindow &host() { return _window; }
    // Public so tests can read the launcher's and share's recorded calls directly. It is null
    // until the constructor body runs, because the engine it needs exists only after the host
    // loads.
    std::unique_ptr<test::TestChannels> channels;

private:
    test::QmlWindow _window;
};

} // namespace

// Each test builds its own ScreensWorld and Page over the one IMAP server, so a test never sees
// another test's window, only its mail.
class TestMessageScreenWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void sheetArchiveClosesThePaneFirst();
    void wwwLinkReachesTheLauncher();
    void eachParagraphTakesItsOwnDirection_data();
    void eachParagraphTakesItsOwnDirection();
    void attachmentClickedTwiceIsFetchedOnce();
    void longTextIsLaidOutWhereShown();
    void longThreadMakesCardsWhereShown();
    void selectionIsCopied();
    void selectionRunsAcrossBlocks();
    void ownMailShowsNoCategory();
    void escapeClosesThePane();
    void screenshots();

private:
    // Started in initTestCase and never restarted. Its commandLog grows across tests, which is why
    // the attachment test takes a snapshot before it acts.
    test::Dovecot _imap;
};

void TestMessageScreenWindow::initTestCase()
{
    QVERIFY2(_imap.start(), qPrintable(_imap.error()));
}

void TestMessageScreenWindow::sheetArchiveClosesThePaneFirst()
{
    test::ScreensWorld f(_imap);
    f.world.saveFolders();
    const MessageItem item = f.world.deliver(QStringLiteral("INBOX"), message(unique("архив"), "Текст.\r\n"));
    Page p(item.ref, true);
    QVERIFY(p.content());

    // Set from the openChanged handler, so it records whether the message was still cached at the
    // moment the pane closed. If the archive had already removed it from the cache, this would be
    // false.
    bool cachedWhenClosed = false;
    QObject::connect(p.pane(), &ReaderPaneScope::openChanged, p.pane(),
                     [&] { cachedWhenClosed = f.world.cached(item.ref).has_value(); });
    // The archive action is reached through the more button's sheet, not a direct button, and only
    // becomes findable once the sheet shows it.
    p.click(p.find(QStringLiteral("moreButton")));
    QVERIFY(p.shows(QStringLiteral("action-archive")));
    spin(400); // the sheet has risen
    p.click(p.find(QStringLiteral("action-archive")));
    QVERIFY(spinUntil([&] { return p.pane()->openKey().isEmpty(); }));
    QVERIFY(cachedWhenClosed); // closed before the archive touched the cache
    // Only after the pane has closed does the test wait for the archive to drop the message from
    // the cache.
    QVERIFY(spinUntil([&] { return !f.world.cached(item.ref); }));
    // The snack bar offers undo after archiving.
    QCOMPARE(f.messenger().actionText(), QStringLiteral("Отменить"));
}

void TestMessageScreenWindow::wwwLinkReachesTheLauncher()
{
    test::ScreensWorld f(_imap);
    f.world.saveFolders();
    const MessageItem item =
        f.world.deliver(QStringLiteral("INBOX"), message(unique("ссылка"), "Сайт: www.example.com. Пока\r\n"));
    Page p(item.ref, false);
    QVERIFY(p.content());
    auto *text = p.find(QStringLiteral("messageText"));
    QVERIFY(text);
    // The middle of the link, from the text edit's own geometry.
    const QString shown = text->property("text").toString();
    const int at = int(shown.indexOf(QStringLiteral("example")));
    QVERIFY(at > 0);
    QRectF r;
    // positionToRectangle gives the cursor rectangle at that offset in the item's coordinates. Its
    // centre is mapped to the scene so the mouse lands on that character.
    QMetaObject::invokeMethod(text, "positionToRectangle", Q_RETURN_ARG(QRectF, r), Q_ARG(int, at));
    p.click(text->mapToScene(r.center()).toPoint());
    QVERIFY(spinUntil([&] { return !p.channels->launcher->methods.isEmpty(); }));
    QCOMPARE(p.channels->launcher->arguments.first().value("url").toString(),
             QStringLiteral("https://www.example.com"));

    // The full stop after it is text: a click there opens nothing.
    const int stop = int(shown.indexOf(QStringLiteral(". Пока")));
    // stop is the offset of the full stop, so stop + 3 falls on the second letter of "Пока", plain
    // text after the link. The launcher's call count must stay at 1.
    QMetaObject::invokeMethod(text, "positionToRectangle", Q_RETURN_ARG(QRectF, r), Q_ARG(int, stop + 3));
    p.click(text->mapToScene(r.center()).toPoint());
    spin(50);
    QCOMPARE(p.channels->launcher->methods.size(), 1);
}

void TestMessageScreenWindow::eachParagraphTakesItsOwnDirection_data()
{
    QTest::addColumn<QString>("text");
    // One flag per newline-separated line, in order. The test checks that the two lists have the
    // same length.
    QTest::addColumn<QList<bool>>("rightToLeft"); // of each line
    QTest::newRow("English under Arabic")
        << QStringLiteral("مرحبا أليس، الملاحظات مرفقة\nHi Alice, notes attached.") << QList<bool>{true, false};
    QTest::newRow("Hebrew under Russian")
        << QStringLiteral("Добрый день!\nשלום, הקבצים מצורפים.") << QList<bool>{false, true};
    QTest::newRow("English, Arabic, English")
        << QStringLiteral("Hi Alice,\nمرحبا أليس\nnotes attached.") << QList<bool>{false, true, false};
}

// A paragraph reads in its own direction whatever the one before it: its first letter stands at
// its own start (left for English, right for Arabic and Hebrew), its full stop at its end.
void TestMessageScreenWindow::eachParagraphTakesItsOwnDirection()
{
    QFETCH(QString, text);
    QFETCH(QList<bool>, rightToLeft);
    test::ScreensWorld f(_imap);
    f.world.saveFolders();
    QByteArray body = text.toUtf8();
    // Only the delivered body gets CRLF. The lines are measured from the original text, which uses
    // single '\n' separators.
    body.replace("\n", "\r\n");
    const MessageItem item = f.world.deliver(QStringLiteral("INBOX"), message(unique("направление"), body + "\r\n"));
    Page p(item.ref, false);
    QVERIFY(p.content());
    QQuickItem *edit = p.find(QStringLiteral("messageText"));
    QVERIFY(edit);
    const QString shown = edit->property("text").toString();
    const QStringList lines = text.split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), rightToLeft.size());
    // The x of the cursor rectangle at an offset. This offset-to-x mapping is what reveals the
    // paragraph direction.
    const auto xAt = [&](int position) {
        QRectF r;
        QMetaObject::invokeMethod(edit, "positionToRectangle", Q_RETURN_ARG(QRectF, r), Q_ARG(int, position));
        return r.x();
    };
    int start = 0;
    for (int i = 0; i < lines.size(); ++i) {
        const int length = int(lines[i].size());
        // Just after the first letter, and just before the last character.
        const double first = xAt(start + 1);
        const double last = xAt(start + length - 1);
        // In a left-to-right line, offsets grow to the right, so first < last. In a right-to-left
        // line they grow to the left, so first > last, whatever the direction of the line before.
        QVERIFY2(rightToLeft[i] ? first > last : first < last,
                 qPrintable(QStringLiteral("line %1: first at %2, last at %3").arg(i).arg(first).arg(last)));
        start += length + 1;
    }
    // After the loop, start - 1 equals the original text's length, so the shown text holds at
    // least every measured line.
    QVERIFY(shown.size() >= start - 1);
}

void TestMessageScreenWindow::attachmentClickedTwiceIsFetchedOnce()
{
    test::ScreensWorld f(_imap);
    f.world.saveFolders();
    // Above the size loaded whole: the download goes to the server, under way at the second click.
    QByteArray bytes;
    // The pattern (i*31 + 7) % 256 starts 7, 38, 69. Since 31 and 256 have no common factor, every
    // byte value occurs in each run of 256, so any text or line-end conversion on the way would
    // change the saved file.
    for (int i = 0; i < 160'000; ++i)
        bytes += char((i * 31 + 7) % 256);
    const MessageItem item = f.world.deliver(QStringLiteral("INBOX"), withAttachment(unique("файл"), bytes));
    // Guards the premise in the comment above. Below the limit, the whole message could arrive
    // with the body, and the fetch count would say nothing.
    QVERIFY(item.summary.size > ImapMailRemote::kWholeMessageLimit);
    Page p(item.ref, false);
    QTemporaryDir saveTo;
    // The share channel saves its files into a temporary folder that is removed when the test
    // ends.
    p.channels->share->saveFolder = saveTo.path();
    QVERIFY(p.content());
    QVERIFY(p.shows(QStringLiteral("attachment0")));
    // The log before the clicks, so commandsSince returns only what the two clicks caused.
    const QByteArray before = _imap.commandLog();

    QQuickItem *card = p.find(QStringLiteral("attachment0"));
    p.click(card);
    // The second click comes at once, while the first download is still running, not after it.
    p.click(card);
    // Done when exactly one file was opened and the model lists no download in progress.
    QVERIFY(spinUntil([&] { return p.channels->share->opened.size() == 1 && p.model()->downloading().isEmpty(); }));
    spin(50);
    const QByteArray commands = test::commandsSince(_imap, before);
    // Exactly one line of the log fetches a body part, so the second click joined the running
    // download instead of starting another. On failure, the commands are printed.
    QVERIFY2(count(commands, "BODY.PEEK[") == 1, commands.constData());
    QCOMPARE(p.channels->share->methods, QStringList{QStringLiteral("openFile")});
    QFile opened(p.channels->share->opened.first());
    QVERIFY(opened.open(QIODevice::ReadOnly));
    QCOMPARE(opened.readAll(), bytes);

    // The card's second button saves a copy instead.
    QQuickItem *save = p.find(QStringLiteral("attachmentSave0"));
    QVERIFY(save && save->isVisible());
    QCOMPARE(save->property("tooltip").toString(), QStringLiteral("Сохранить копию"));
    p.click(save);
    QVERIFY(spinUntil([&] { return p.channels->share->saved.size() == 1 && p.model()->downloading().isEmpty(); }));
    // share records calls in order. Saving a copy goes through shareFile and does not reopen the
    // file.
    QCOMPARE(p.channels->share->methods, (QStringList{QStringLiteral("openFile"), QStringLiteral("shareFile")}));
    QFile saved(p.channels->share->saved.first());
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), bytes);
}

void TestMessageScreenWindow::longTextIsLaidOutWhereShown()
{
    test::ScreensWorld f(_imap);
    f.world.saveFolders();
    QByteArray text;
    for (int i = 0; i < 3000; ++i)
        text += "Строка " + QByteArray::number(i) + " длинного письма с обычными словами, цифрами и знаками.\r\n";
    text += "Последняя строка: www.example.com/end.\r\n";
    const MessageItem item = f.world.deliver(QStringLiteral("INBOX"), message(unique("длинное"), text));
    Page p(item.ref, false);
    QVERIFY(p.content());
    p.window()->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(p.window()));
    QQuickItem *view = p.find(QStringLiteral("plainMessageView"));
    QVERIFY(view);
    auto *flick = p.find(QStringLiteral("messageContent"));
    QVERIFY(flick);
    auto *blocks = view->property("bodyBlocks").value<QObject *>();
    const int count = blocks->property("count").toInt();
    // The text is cut into many blocks; this count is how many exist, not how many are laid out.
    QVERIFY2(count > 50, qPrintable(QString::number(count)));
    const int first = view->property("laidOutBlocks").toInt();
    // At opening, only the blocks near the top are laid out: between 1 and 5 of them.
    QVERIFY2(first > 0 && first < 6, qPrintable(QString::number(first)));

    // End reaches the last block, laid out now and showing its link, which opens.
    QTest::keyClick(p.window(), Qt::Key_End);
    QQuickItem *last = nullptr;
    QVERIFY(spinUntil([&] {
        QTest::keyClick(p.window(), Qt::Key_End); // again, once the blocks there have their height
        last = nullptr;
        // Depth-first over the view. Because it keeps the last match, a second block containing
        // "Последняя" would win over the first.
        std::function<void(QQuickItem *)> walk = [&](QQuickItem *i) {
            if (i->objectName() == QLatin1String("messageBlock")
                && i->property("text").toString().contains(QStringLiteral("Последняя")))
                last = i;
            for (QQuickItem *c : i->childItems())
                walk(c);
        };
        walk(view);
        if (!last)
            return false;
        const QPointF top = last->mapToItem(flick, QPointF(0, 0));
        // The block's bottom must lie within the flickable's height, with 1 px of slack, and below
        // its top edge, so the end of the text is on screen.
        return top.y() + last->height() <= flick->height() + 1 && top.y() + last->height() > 0;
    }));
    // Even at the end, fewer than half the blocks were ever laid out, so the jump skipped laying
    // out the middle.
    QVERIFY(view->property("laidOutBlocks").toInt() < count / 2);
    const QString shown = last->property("text").toString();
    QRectF r;
    QMetaObject::invokeMethod(last, "positionToRectangle", Q_RETURN_ARG(QRectF, r),
                              Q_ARG(int, int(shown.indexOf(QStringLiteral("example")))));
    p.click(last->mapToScene(r.center()).toPoint());
    QVERIFY(spinUntil([&] { return !p.channels->launcher->methods.isEmpty(); }));
    QCOMPARE(p.channels->launcher->arguments.first().value("url").toString(),
             QStringLiteral("https://www.example.com/end"));

    // The clicked text has the focus now and the keys still scroll the page: Home to the top, Down a
    // line, Space and PageDown most of a page, PageUp back.
    QTest::keyClick(p.window(), Qt::Key_Home);
    QCOMPARE(flick->property("contentY").toReal(), 0.0);
    QTest::keyClick(p.window(), Qt::Key_Down);
    // Down scrolls by exactly 40.
    QCOMPARE(flick->property("contentY").toReal(), 40.0);
    QTest::keyClick(p.window(), Qt::Key_Space);
    QVERIFY(flick->property("contentY").toReal() > flick->height() * 0.8);
    QTest::keyClick(p.window(), Qt::Key_PageDown);
    QVERIFY(flick->property("contentY").toReal() > flick->height() * 1.6);
    QTest::keyClick(p.window(), Qt::Key_PageUp);
    QTest::keyClick(p.window(), Qt::Key_PageUp);
    // Two PageUp presses return to 40 only if Space, PageDown and PageUp each move by the same
    // step s and nothing is clamped: 40 → 40+s → 40+2s → 40.
    QCOMPARE(flick->property("contentY").toReal(), 40.0);
}

// A conversation of thirty: only the cards near the visible part are made at opening; Tab still walks
// every earlier card in order, each made and scrolled into view as it takes the focus, then the
// sender; the end of the page makes the last card, which Enter expands.
void TestMessageScreenWindow::longThreadMakesCardsWhereShown()
{
    test::ScreensWorld f(_imap);
    f.world.saveFolders();
    // For example, "нить 7" becomes "нить-7". The replies get ids "нить-7-1" to "нить-7-29", and
    // each reply's References names the root.
    const QString root = unique("нить").replace(QLatin1Char(' '), QLatin1Char('-'));
    MessageRef opened;
    for (int i = 0; i < 30; ++i) {
        QByteArray raw = message(QStringLiteral("Нить"), "Коротко " + QByteArray::number(i) + "\r\n",
                                 i == 0 ? root : QStringLiteral("%1-%2").arg(root).arg(i), i == 0 ? QString() : root);
        // Message i is sent at minute i, for example "10:05:00" for i = 5, so the conversation's
        // order follows i.
        raw.replace("10:00:00", "10:" + QByteArray::number(i).rightJustified(2, '0') + ":00");
        const MessageItem m = f.world.deliver(QStringLiteral("INBOX"), raw);
        // The fifteenth message is opened, so 14 messages come before it and 15 after.
        if (i == 14)
            opened = m.ref;
    }
    Page p(opened, false);
    QVERIFY(p.content());
    QVERIFY(spinUntil([&] { return p.model()->earlier()->count() == 14 && p.model()->later()->count() == 15; }));
    spin(100);
    p.window()->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(p.window()));
    auto *flick = p.find(QStringLiteral("messageContent"));
    QVERIFY(flick);
    // Only 4 to 19 of the 29 other cards exist, counted as visible delegates.
    const qsizetype made = allIn(p.window()->contentItem(), QStringLiteral("threadCard")).size();
    QVERIFY2(made > 3 && made < 20, qPrintable(QString::number(made)));

    // True only when the whole item lies within the flickable, with 1 px of slack at each edge.
    auto inView = [&](QQuickItem *item) {
        const QPointF top = item->mapToItem(flick, QPointF(0, 0));
        return top.y() >= -1 && top.y() + item->height() <= flick->height() + 1;
    };
    // Focus starts on the first visible card in tree order. Each Tab must then land on a card that
    // scrolls fully into view, and the fifteenth focus goes to the sender header.
    allIn(p.window()->contentItem(), QStringLiteral("threadCard")).first()->forceActiveFocus(Qt::TabFocusReason);
    for (int i = 0; i < 14; ++i) {
        QQuickItem *focused = p.window()->activeFocusItem();
        QVERIFY(focused);
        QCOMPARE(focused->objectName(), QStringLiteral("threadCard"));
        QVERIFY2(spinUntil([&] { return inView(focused); }), qPrintable(QString::number(i)));
        QTest::keyClick(p.window(), Qt::Key_Tab);
    }
    QCOMPARE(p.window()->activeFocusItem()->objectName(), QStringLiteral("senderHeader"));

    // The cards were made in the conversation's order: their previews count up from 0.
    QList<QQuickItem *> cards = allIn(p.window()->contentItem(), QStringLiteral("threadCard"));
    QVERIFY(cards.size() >= 14);
    // Sorted by position in the flickable, since tree order need not follow the screen. The top 14
    // are then the earlier messages.
    std::sort(cards.begin(), cards.end(), [&](QQuickItem *a, QQuickItem *b) {
        return a->mapToItem(flick, QPointF()).y() < b->mapToItem(flick, QPointF()).y();
    });
    for (int i = 0; i < 14; ++i) {
        // Each card's accessible name must end with its own preview, "Коротко 0" to "Коротко 13",
        // which proves order without reading the layout.
        QVERIFY2(QAccessible::queryAccessibleInterface(cards[i])
                     ->text(QAccessible::Name)
                     .endsWith(QStringLiteral("Коротко %1").arg(i)),
                 qPrintable(QAccessible::queryAccessibleInterface(cards[i])->text(QAccessible::Name)));
    }

    // End: the last of the later cards is made and in view; Enter on it expands it.
    QQuickItem *lastCard = nullptr;
    QVERIFY(spinUntil([&] {
        // Scrolling is repeated on every spin because making new cards near the end makes the
        // content taller, which moves the end further down.
        QMetaObject::invokeMethod(p.screen(), "scrollBy", Q_ARG(QVariant, QVariant(1e6)));
        lastCard = nullptr;
        for (QQuickItem *c : allIn(p.window()->contentItem(), QStringLiteral("threadCard")))
            if (QAccessible::queryAccessibleInterface(c)
                    ->text(QAccessible::Name)
                    .endsWith(QStringLiteral("Коротко 29")))
                lastCard = c;
        return lastCard && inView(lastCard);
    }));
    lastCard->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(p.window(), Qt::Key_Return);
    // Return on the focused card expands exactly one message.
    QVERIFY(spinUntil([&] { return p.model()->expandedKeys().size() == 1; }));
}

void TestMessageScreenWindow::selectionIsCopied()
{
    test::ScreensWorld f(_imap);
    f.world.saveFolders();
    const MessageItem item =
        f.world.deliver(QStringLiteral("INBOX"), message(unique("копия"), "Первое слово и второе.\r\n"));
    Page p(item.ref, false);
    QVERIFY(p.content());
    p.window()->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(p.window()));
    QQuickItem *text = p.find(QStringLiteral("messageText"));
    QVERIFY(text);
    QRectF from, to;
    // "Первое" is six characters, so the left edge of offset 6 is where it ends.
    QMetaObject::invokeMethod(text, "positionToRectangle", Q_RETURN_ARG(QRectF, from), Q_ARG(int, 0));
    QMetaObject::invokeMethod(text, "positionToRectangle", Q_RETURN_ARG(QRectF, to), Q_ARG(int, 6));
    // 1 px inside the first letter, so the press does not land before the text.
    const QPoint a = text->mapToScene(QPointF(from.left() + 1, from.center().y())).toPoint();
    const QPoint b = text->mapToScene(QPointF(to.left(), to.center().y())).toPoint();
    QTest::mousePress(p.window(), Qt::LeftButton, {}, a);
    // Intermediate moves make this a drag rather than a press and release at two points.
    for (int i = 1; i <= 5; ++i)
        QTest::mouseMove(p.window(), a + (b - a) * i / 5);
    QTest::mouseRelease(p.window(), Qt::LeftButton, {}, b);
    QCOMPARE(text->property("selectedText").toString(), QStringLiteral("Первое"));
    // Cleared first, so the comparison proves that Ctrl+C wrote the selection.
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(p.window(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Первое"));
}

// A 100 KB text in many blocks: Ctrl+A and Ctrl+C copy all of it, in order; a mouse drag from one
// block into the next copies across the cut.
void TestMessageScreenWindow::selectionRunsAcrossBlocks()
{
    test::ScreensWorld f(_imap);
    f.world.saveFolders();
    QByteArray raw;
    // Paragraphs are added until the raw text reaches 100,000 bytes, with a blank line after every
    // ninth (i = 8, 17, …) so that some paragraphs are separated.
    for (int i = 0; raw.size() < 100'000; ++i) {
        raw += "Абзац " + QByteArray::number(i) + " длинного письма: обычные слова, цифры 12345 и знаки.\r\n";
        if (i % 9 == 8)
            raw += "\r\n";
    }
    // The expected copy uses LF line ends and no trailing line break.
    const QString body = QString::fromUtf8(raw).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).trimmed();
    const MessageItem item = f.world.deliver(QStringLiteral("INBOX"), message(unique("длинное"), raw));
    Page p(item.ref, false, {760, 1600}); // the first two blocks on screen
    QVERIFY(p.content());
    p.window()->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(p.window()));
    QQuickItem *view = p.find(QStringLiteral("plainMessageView"));
    QVERIFY(view);
    QObject *blocks = view->property("bodyBlocks").value<QObject *>();
    QVERIFY(blocks->property("count").toInt() > 30);

    QQuickItem *first = p.find(QStringLiteral("messageText"));
    QVERIFY(first);
    // The click puts the focus in the text, so Ctrl+A and Ctrl+C reach it.
    p.click(first);
    QTest::keyClick(p.window(), Qt::Key_A, Qt::ControlModifier);
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(p.window(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text().size(), body.size());
    // The whole message is copied, including blocks never laid out, in order.
    QCOMPARE(QGuiApplication::clipboard()->text(), body);
    // What shows is selected too.
    QCOMPARE(first->property("selectedText").toString().size(), first->property("length").toInt());

    // A drag from the first block's tenth character into the second block.
    QQuickItem *second = nullptr;
    // Chooses the visible messageBlock with the smallest scene y, the topmost one. The first text
    // is found under a different name, messageText.
    for (QQuickItem *b : allIn(view, QStringLiteral("messageBlock"))) {
        if (!second || b->mapToScene(QPointF(0, 0)).y() < second->mapToScene(QPointF(0, 0)).y())
            second = b;
    }
    QVERIFY(second);
    // At least the top 20 px of that block are inside the window, so the drag can end on it.
    QVERIFY(second->mapToScene(QPointF(0, 20)).y() < p.window()->height());
    QRectF from;
    QMetaObject::invokeMethod(first, "positionToRectangle", Q_RETURN_ARG(QRectF, from), Q_ARG(int, 10));
    const QPoint a = first->mapToScene(QPointF(from.left() + 1, from.center().y())).toPoint();
    const QPoint b = second->mapToScene(QPointF(second->width() / 2, 8)).toPoint();
    int end = -1;
    // The character offset in the second block at the point where the drag ends, the same point as
    // b in item coordinates.
    QMetaObject::invokeMethod(second, "positionAt", Q_RETURN_ARG(int, end), Q_ARG(qreal, second->width() / 2),
                              Q_ARG(qreal, 8.0));
    QVERIFY(end > 0);
    QTest::mousePress(p.window(), Qt::LeftButton, {}, a);
    for (int i = 1; i <= 10; ++i)
        QTest::mouseMove(p.window(), a + (b - a) * i / 10);
    QTest::mouseRelease(p.window(), Qt::LeftButton, {}, b);
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(p.window(), Qt::Key_C, Qt::ControlModifier);
    const QString firstText = first->property("text").toString();
    const QString secondText = second->property("text").toString();
    // Where the second block's text starts within the body, found by its first 200 characters and
    // searched from near the end of the first block.
    const qsizetype secondAt = body.indexOf(secondText.left(200), firstText.size() - 1);
    QVERIFY(secondAt > 0);
    // The copy runs from offset 10 to secondAt + end. For example, with secondAt 900 and end 35,
    // that is body.mid(10, 925).
    QCOMPARE(QGuiApplication::clipboard()->text(), body.mid(10, secondAt + end - 10));
    QVERIFY(second->property("selectedText").toString().size() == end);
}

// The user's own sent mail and drafts wear no category and no reason; mail in the inbox does.
void TestMessageScreenWindow::ownMailShowsNoCategory()
{
    test::ScreensWorld f(_imap);
    f.world.saveFolders();
    for (const QString &folder : {QStringLiteral("Sent"), QStringLiteral("Drafts"), QStringLiteral("INBOX")}) {
        // All three messages are delivered with the same category, so only the folder decides
        // whether it shows.
        const MessageItem item = f.world.deliver(folder, message(unique("своё"), "Текст.\r\n"), MailCategory::codes);
        Page p(item.ref, false);
        QVERIFY(p.content());
        const bool shown = folder == QLatin1String("INBOX");
        // Both the row and the badge show only in INBOX.
        QCOMPARE(p.find(QStringLiteral("categoryRow")) != nullptr, shown);
        QCOMPARE(p.find(QStringLiteral("categoryBadge")) != nullptr, shown);
    }
}

void TestMessageScreenWindow::escapeClosesThePane()
{
    test::ScreensWorld f(_imap);
    f.world.saveFolders();
    const MessageItem item = f.world.deliver(QStringLiteral("INBOX"), message(unique("Esc"), "Текст.\r\n"));
    Page p(item.ref, true);
    QVERIFY(p.content());
    // Every state leads with "Закрыть" in the pane.
    QCOMPARE(p.find(QStringLiteral("messageBar"))->property("leading").toString(), QStringLiteral("close"));
    p.window()->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(p.window()));
    // With the window active, Esc must clear the pane's open key.
    QTest::keyClick(p.window(), Qt::Key_Escape);
    QVERIFY(spinUntil([&] { return p.pane()->openKey().isEmpty(); }));
}

void TestMessageScreenWindow::screenshots()
{
    // Without a folder there is nothing to save, so the test is skipped rather than passed.
    if (qEnvironmentVariableIsEmpty("VELMO_SCREENSHOTS"))
        QSKIP("VELMO_SCREENSHOTS names no folder");
    test::ScreensWorld f(_imap);
    f.world.saveFolders();
    const QString root = unique("root");
    MessageItem opened;
    for (int i = 0; i < 5; ++i) {
        // Message 2 holds a link, an address and a quoted reply. The other four are short and only
        // fill the thread.
        const QByteArray text = i == 2
            ? QByteArray("Здравствуйте!\r\n\r\nВаш код подтверждения: 482913. Подробности на www.example.com.\r\n"
                         "Пишите на help@example.org.\r\n\r\nПн, 1 янв. 2024 г., Иван написал(а):\r\n> Пришлите "
                         "код\r\n> Спасибо\r\n")
            : QByteArray("Сообщение ") + QByteArray::number(i) + "\r\n";
        // Threaded under root as in longThreadMakesCardsWhereShown, with the replies' ids taken
        // from unique("r").
        const MessageItem m = f.world.deliver(
            QStringLiteral("INBOX"),
            message(QStringLiteral("Код для входа"), text, i == 0 ? root : unique("r"), i == 0 ? QString() : root),
            MailCategory::codes);
        if (i == 2)
            opened = m;
    }
    // One wide and one narrow window, each with its own Page, so nothing is shared between the two
    // sizes.
    for (QSize size : {QSize(1180, 780), QSize(420, 780)}) {
        Page p(opened.ref, false, size);
        QVERIFY(p.content());
        spin(200);
        p.shoot(QStringLiteral("message_screen_%1").arg(size.width()));
    }
    // A long text halfway down, its quote shown: blocks laid out as they came into view.
    QByteArray longText;
    // 120 paragraphs each ending in a link, with a blank line after every third, then a quote at
    // the end.
    for (int i = 0; i < 120; ++i)
        longText += "Абзац " + QByteArray::number(i)
            + ": текст письма с обычными словами, которые переносятся по ширине страницы, "
              "и ссылкой https://example.com/p/"
            + QByteArray::number(i) + " в конце.\r\n" + (i % 3 == 2 ? "\r\n" : "");
    longText += "\r\nИван пишет:\r\n> первая строка цитаты со ссылкой www.example.org\r\n> вторая строка цитаты\r\n";
    const MessageItem long_ = f.world.deliver(QStringLiteral("INBOX"), message(unique("Длинное письмо"), longText));
    for (QSize size : {QSize(1180, 780), QSize(420, 780)}) {
        Page p(long_.ref, false, size);
        QVERIFY(p.content());
        // Shows the quote of the opened message before scrolling.
        p.model()->toggleQuote(p.model()->messageKey());
        spin(100);
        QTest::keyClick(p.window(), Qt::Key_End);
        spin(100);
        // End is pressed again once the blocks near the end have their height, then PageUp brings
        // the view back up by a page.
        QTest::keyClick(p.window(), Qt::Key_End);
        QTest::keyClick(p.window(), Qt::Key_PageUp);
        spin(200);
        p.shoot(QStringLiteral("message_screen_long_%1").arg(size.width()));
    }
    const MessageItem files =
        f.world.deliver(QStringLiteral("INBOX"), withAttachment(unique("Отчёт"), QByteArray(3000, 'x')));
    // A small attachment this time, opened in the pane so the shot shows the pane's bar.
    Page pane(files.ref, true, QSize(760, 780));
    QVERIFY(pane.content());
    pane.shoot(QStringLiteral("message_screen_pane"));
}

QTEST_MAIN(TestMessageScreenWindow)
#include "test_message_screen_window.moc"
