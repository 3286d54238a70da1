// The agent page in the real root window over the app's agent access on a free port, its key in
// the private bus's keyring: the switch starts the endpoint and the key from the copy button lets
// the official MCP client in (6 tools read-only, 11 with changes); off refuses it; a new key
// locks the old one out with 401; a port already taken shows its message; and while the key is
// masked no text of the page holds it.

#include "settings_support.h"

#include "core/json/json.h"
#include "features/agent/data/agent_access.h"
#include "features/agent/data/mcp_tool.h"
#include "features/agent/presentation/agent_view_model.h"
#include "raw_http.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTcpServer>

#include <QCoroProcess>

#include <algorithm>

using namespace velmo;
using namespace velmo::test;

namespace {

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QString clientDir()
{
    return QStringLiteral(VELMO_SOURCE_DIR "/tests/support/agent/mcp_client");
}

struct ClientRun {
    bool ok = false;
    QStringList tools;
    QByteArray err;
};

// mail_client.mjs with no calls: connects and lists the tools.
ClientRun listTools(quint16 port, const QString &key)
{
    QProcess node;
    node.setWorkingDirectory(clientDir());
    node.setProgram(QStandardPaths::findExecutable(QStringLiteral("node")));
    node.setArguments({QStringLiteral("mail_client.mjs"), QStringLiteral("http://127.0.0.1:%1/mcp").arg(port), key,
                       QStringLiteral("[]")});
    node.start();
    // The endpoint answers on this thread's loop: the wait keeps it running.
    QCoro::waitFor(qCoro(node).waitForFinished(120000));
    ClientRun run;
    run.err = node.readAllStandardError();
    const QByteArray out = node.readAllStandardOutput();
    const qsizetype at = out.indexOf("RESULT ");
    if (node.exitStatus() != QProcess::NormalExit || node.exitCode() != 0 || at < 0)
        return run;
    const Json result = json::parse(out.mid(at + 7).trimmed());
    for (const Json &name : result["tools"])
        run.tools << json::toQString(name);
    run.ok = true;
    return run;
}

int initializeStatus(quint16 port, const QString &key)
{
    const QByteArray body =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";
    const QByteArray request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
        + "\r\nAuthorization: Bearer " + key.toUtf8()
        + "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    return QCoro::waitFor(velmo::testing::exchange(port, {request})).status;
}

// Every line of a wrapped text after the first starts after a space or a line break.
bool breaksAtSpacesOnly(QQuickItem *item, QString *why)
{
    const QString text = item->property("text").toString();
    const int lines = item->property("lineCount").toInt();
    const qreal lineHeight = item->property("contentHeight").toReal() / std::max(1, lines);
    for (int i = 1; i < lines; ++i) {
        int at = -1;
        QMetaObject::invokeMethod(item, "positionAt", Q_RETURN_ARG(int, at), Q_ARG(qreal, 1.0),
                                  Q_ARG(qreal, (i + 0.5) * lineHeight));
        if (at <= 0 || at > text.size() || !text.at(at - 1).isSpace()) {
            *why = QStringLiteral("line %1 starts inside a word: %2|%3")
                       .arg(i)
                       .arg(text.mid(std::max(0, at - 12), 12), text.mid(at, 12));
            return false;
        }
    }
    return true;
}

} // namespace

class TestAgentPage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void accessByTheCopiedKey();
    void takenPortShowsItsMessage();

private:
    // The world's agent access on `port`, a mailbox, and the agent page open.
    std::unique_ptr<AccountScreensWorld> open(quint16 port, std::shared_ptr<AgentAccess> &access);
    AgentViewModel *model(AccountScreensWorld &w) { return qobject_cast<AgentViewModel *>(w.model()); }

    SessionBus _bus;
    Dovecot _imap;
    SmtpServer _smtp;
};

void TestAgentPage::initTestCase()
{
    if (!QDir(clientDir() + QStringLiteral("/node_modules/@modelcontextprotocol/sdk")).exists())
        QFAIL("the MCP client is not installed: run `npm ci` in tests/support/agent/mcp_client (scripts/test does)");
    QVERIFY2(_bus.start(true, true), qPrintable(_bus.error()));
    QVERIFY2(_imap.start(), qPrintable(_imap.error()));
    QVERIFY2(_smtp.start(), qPrintable(_smtp.error()));
}

std::unique_ptr<AccountScreensWorld> TestAgentPage::open(quint16 port, std::shared_ptr<AgentAccess> &access)
{
    auto w = std::make_unique<AccountScreensWorld>(_imap, _smtp, nullptr);
    ServiceContainer *owner = &w->container();
    AgentAccessOptions options;
    options.port = port;
    access = std::make_shared<AgentAccess>(
        w->container().get<AgentAccessStore>(), [owner] { return owner->get<McpToolSource>(); }, options);
    w->container().override<AgentAccess>(access);
    addMailbox(*w, _imap, _smtp, _imap.password());
    if (!openPage(*w, QStringLiteral("/settings/agent"), QStringLiteral("accessSwitch")))
        qWarning("the agent page did not open");
    return w;
}

void TestAgentPage::accessByTheCopiedKey()
{
    const quint16 port = freePort();
    std::shared_ptr<AgentAccess> access;
    auto w = open(port, access);
    AgentViewModel *vm = model(*w);
    QVERIFY(vm);
    // Off: only the explanation and the switches; the second cannot be changed.
    QVERIFY(!findShown(w->page(), QStringLiteral("connection")));
    QVERIFY(!w->find(QStringLiteral("changesSwitch"))->isEnabled());

    tap(*w, w->find(QStringLiteral("accessSwitch")));
    QVERIFY(spinUntil([&] { return access->state().running; }));
    QVERIFY(spinUntil([&] { return findShown(w->page(), QStringLiteral("connection")) != nullptr; }));
    QCOMPARE(w->find(QStringLiteral("accessStatus"))->property("text").toString(),
             QStringLiteral("Работает на этом компьютере"));
    const QString key = *access->state().token;
    QCOMPARE(key.size(), 43);

    // Masked: 24 bullets, and no text anywhere in the page holds the key.
    QCOMPARE(w->find(QStringLiteral("keyText"))->property("text").toString(), QString(24, QChar(0x2022)));
    QStringList texts;
    collectTexts(w->page(), texts);
    for (const QString &text : texts)
        QVERIFY2(!text.contains(key), qPrintable(text));
    QVERIFY(texts.join(u'\n').contains(QStringLiteral("Authorization: Bearer ") + QString(24, QChar(0x2022))));

    // The copy button gives the real key.
    QGuiApplication::clipboard()->clear();
    tap(*w, w->find(QStringLiteral("copyKey")));
    const QString copied = QGuiApplication::clipboard()->text();
    QCOMPARE(copied, key);
    QVERIFY(spinUntil([&] {
        QStringList all;
        collectTexts(w->window().window()->contentItem(), all);
        return all.contains(QStringLiteral("Скопировано"));
    }));
    tap(*w, w->find(QStringLiteral("commandSnippetCopy")));
    QCOMPARE(QGuiApplication::clipboard()->text(), claudeCodeCommand(key));

    // Read-only, then with changes allowed.
    tap(*w, w->find(QStringLiteral("changesSwitch")));
    QVERIFY(spinUntil([&] { return !access->state().allowChanges; }));
    ClientRun readOnly = listTools(port, copied);
    QVERIFY2(readOnly.ok, readOnly.err.constData());
    QCOMPARE(readOnly.tools.size(), 6);
    tap(*w, w->find(QStringLiteral("changesSwitch")));
    QVERIFY(spinUntil([&] { return access->state().allowChanges; }));
    ClientRun changes = listTools(port, key);
    QVERIFY2(changes.ok, changes.err.constData());
    QCOMPARE(changes.tools.size(), 11);

    // Shown, the key reads in clear; the flag is the page's.
    tap(*w, w->find(QStringLiteral("showKey")));
    QCOMPARE(w->find(QStringLiteral("keyText"))->property("text").toString(), key);

    // In a narrow window no line of a set-up is broken (Qt's word wrap would also break after a
    // key's hyphens): each line stays whole and a line longer than the card scrolls sideways.
    QQuickWindow *window = w->window().window();
    const QSize wide = window->size();
    window->resize(420, wide.height());
    w->window().root()->setSize(QSizeF(420, wide.height()));
    for (const QString &name : {QStringLiteral("commandSnippetText"), QStringLiteral("configSnippetText")}) {
        QQuickItem *text = w->find(name);
        QVERIFY(text);
        QVERIFY(spinUntil([&] { return text->property("text").toString().contains(key); }));
        const QString shown = text->property("text").toString();
        QCOMPARE(text->property("lineCount").toInt(), int(shown.count(QLatin1Char('\n'))) + 1);
        QString why;
        QVERIFY2(breaksAtSpacesOnly(text, &why), qPrintable(name + QStringLiteral(": ") + why));
        QQuickItem *scroller = text->parentItem() ? text->parentItem()->parentItem() : nullptr;
        QVERIFY(scroller && scroller->inherits("QQuickFlickable"));
        QVERIFY(spinUntil([&] { return scroller->property("interactive").toBool(); }));
        QVERIFY(scroller->property("contentWidth").toReal() > scroller->width());
    }
    window->resize(wide);
    w->window().root()->setSize(wide);

    // A new key: the old one is refused with 401, the page and both set-ups show the new one.
    tap(*w, w->find(QStringLiteral("newKey")));
    QVERIFY(
        spinUntil([&] { return access->state().token && *access->state().token != key && access->state().running; }));
    const QString fresh = *access->state().token;
    QCOMPARE(initializeStatus(port, key), 401);
    QCOMPARE(initializeStatus(port, fresh), 200);
    QVERIFY(spinUntil(
        [&] { return w->find(QStringLiteral("commandSnippetText"))->property("text").toString().contains(fresh); }));
    QVERIFY(w->find(QStringLiteral("configSnippetText"))->property("text").toString().contains(fresh));

    // Leaving and reopening masks the key again.
    w->router().pop();
    w->router().push(QStringLiteral("/settings/agent"));
    QVERIFY(spinUntil([&] { return w->find(QStringLiteral("keyText")) && model(*w) && model(*w) != vm; }));
    QCOMPARE(w->find(QStringLiteral("keyText"))->property("text").toString(), QString(24, QChar(0x2022)));

    // Off: the connection is refused.
    tap(*w, w->find(QStringLiteral("accessSwitch")));
    QVERIFY(spinUntil([&] { return !access->state().running && !access->state().enabled; }));
    QVERIFY(!listTools(port, fresh).ok);
    QVERIFY(spinUntil([&] { return !findShown(w->page(), QStringLiteral("connection")); }));
}

void TestAgentPage::takenPortShowsItsMessage()
{
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
    std::shared_ptr<AgentAccess> access;
    auto w = open(holder.serverPort(), access);
    tap(*w, w->find(QStringLiteral("accessSwitch")));
    QVERIFY(spinUntil([&] { return access->state().error.has_value(); }));
    QQuickItem *status = w->find(QStringLiteral("accessStatus"));
    QVERIFY(spinUntil([&] { return status->property("text") == AgentAccess::portTakenMessage(holder.serverPort()); }));
    QCOMPARE(status->property("color").value<QColor>(), themeColor(*w, QStringLiteral("colors.error")));
    QVERIFY(w->find(QStringLiteral("accessSwitch"))->property("checked").toBool());
    QVERIFY(findShown(w->page(), QStringLiteral("connection")));
}

QTEST_MAIN(TestAgentPage)
#include "test_agent_page.moc"
