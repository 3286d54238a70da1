// Summary previews with their group requests pipelined, against the scripted server: all groups
// are asked before any answer, and a server that mixes the groups' answers still gives each text to
// its message, a refused group voiding even the answers that came before its refusal.
#include "await.h"
#include "fake_server.h"

#include "quillbase/imap/imap_client.h"
#include "quillbase/remote/summary_fetch.h"

#include <QTest>

using namespace velmo;
using velmo::test::await;
using velmo::test::ScriptedServer;

namespace {

QByteArray literal(const QByteArray &bytes)
{
    return '{' + QByteArray::number(bytes.size()) + "}\r\n" + bytes;
}

QByteArray summaryAnswer(int uid, const QByteArray &structure)
{
    const QByteArray n = QByteArray::number(uid);
    return "* " + n + " FETCH (UID " + n + " FLAGS () ENVELOPE (\"Mon, 1 Apr 2024 08:00:00 +0000\" \"s" + n
        + "\" ((NIL NIL \"a\" \"b.test\")) NIL NIL NIL NIL NIL NIL \"<" + n + "@b.test>\") BODYSTRUCTURE " + structure
        + ")\r\n";
}

QByteArray bodyAnswer(int uid, const QByteArray &section, const QByteArray &text)
{
    const QByteArray n = QByteArray::number(uid);
    return "* " + n + " FETCH (UID " + n + " BODY[" + section + "]<0> " + literal(text) + ")\r\n";
}

const QByteArray kPlain = R"(("text" "plain" ("charset" "utf-8") NIL NIL "7bit" 20 1 NIL NIL NIL NIL))";
const QByteArray kHtml = R"(("text" "html" ("charset" "utf-8") NIL NIL "7bit" 30 1 NIL NIL NIL NIL))";
const QByteArray kNested =
    R"(((("text" "plain" NIL NIL NIL "7bit" 10 1 NIL NIL NIL NIL)("text" "html" NIL NIL NIL "7bit" 10 1 NIL NIL NIL NIL) "alternative" NIL NIL NIL NIL))"
    R"(("application" "pdf" NIL NIL NIL "base64" 100 NIL ("attachment" NIL) NIL NIL) "mixed" NIL NIL NIL NIL))";

} // namespace

class TestSummaryPipeline : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void mixedAnswersOfPipelinedGroups_data();
    void mixedAnswersOfPipelinedGroups();
    void refusedStructureCostsOnlyItsMessage();
};

void TestSummaryPipeline::mixedAnswersOfPipelinedGroups_data()
{
    QTest::addColumn<QByteArray>("answers");
    QTest::addColumn<QStringList>("previews");
    // Groups: V0002 plain section 1 of UIDs 1 and 4, V0003 HTML section 1 of UID 2, V0004 section 1.1 of UID 3.
    const QByteArray one = bodyAnswer(1, "1", "Первое письмо"), four = bodyAnswer(4, "1", "Четвёртое");
    const QByteArray two = bodyAnswer(2, "1", "<p>Второе</p>"), three = bodyAnswer(3, "1.1", "Третье");
    QTest::newRow("in order") << QByteArray(one + four + "V0002 OK\r\n" + two + "V0003 OK\r\n" + three + "V0004 OK\r\n")
                              << QStringList{"Первое письмо", "Второе", "Третье", "Четвёртое"};
    QTest::newRow("mixed, one refused") // UID 2 comes while V0002 runs, then its own group is refused
        << QByteArray(one + two + three + "V0002 OK\r\n" + "V0003 NO [UNAVAILABLE] later\r\n" + four + "V0004 OK\r\n")
        << QStringList{"Первое письмо", "", "Третье", "Четвёртое"};
    QTest::newRow("last finished first, first refused")
        << QByteArray(three + "V0004 OK\r\n" + two + "V0003 OK\r\n" + one + four + "V0002 BAD no\r\n")
        << QStringList{"", "Второе", "Третье", ""};
}

void TestSummaryPipeline::mixedAnswersOfPipelinedGroups()
{
    QFETCH(QByteArray, answers);
    QFETCH(QStringList, previews);
    ScriptedServer server;
    server.send("* OK [CAPABILITY IMAP4rev1 LITERAL+] ready\r\n")
        .expect("V0001 UID FETCH 1:4 .*")
        .send(summaryAnswer(1, kPlain) + summaryAnswer(2, kHtml) + summaryAnswer(3, kNested) + summaryAnswer(4, kPlain)
              + "V0001 OK\r\n")
        // Every group is asked before any answer comes.
        .expect(R"(V0002 UID FETCH 1,4 \(UID BODY\.PEEK\[1\]<0\.2048>\))")
        .expect(R"(V0003 UID FETCH 2 \(UID BODY\.PEEK\[1\]<0\.16384>\))")
        .expect(R"(V0004 UID FETCH 3 \(UID BODY\.PEEK\[1\.1\]<0\.2048>\))")
        .send(answers)
        .expect("V0005 NOOP")
        .send("V0005 OK\r\n");
    ImapClientOptions options;
    options.responseTimeoutMs = 5000; // a client asking one group at a time fails instead of hanging
    ImapClient client(Clock::system(), options);
    await(client.connectToServer(QStringLiteral("localhost"), server.port(), false));
    const QList<MailSummary> summaries = await(fetchSummaries(client, "1:4", false));
    QVERIFY2(server.failure().isEmpty(), qPrintable(server.failure()));
    QStringList got;
    for (const MailSummary &s : summaries)
        got << s.preview;
    QCOMPARE(got, previews);
    QCOMPARE(summaries[2].subject, QStringLiteral("s3"));
    // No second pass for the voided HTML text, and the connection goes on.
    await(client.noop());
    QVERIFY2(server.finished(), qPrintable(server.failure()));
}

void TestSummaryPipeline::refusedStructureCostsOnlyItsMessage()
{
    // A structure nested deeper than the reader goes (deeper than Dovecot ever sends): that
    // message is stored from its envelope, the others of the batch as always.
    QByteArray deep = R"(("application" "pdf" NIL NIL NIL "base64" 100 NIL ("attachment" NIL) NIL NIL))";
    for (int i = 0; i < 3000; ++i)
        deep = '(' + deep + " \"mixed\" NIL NIL NIL NIL)";
    ScriptedServer server;
    server.send("* OK [CAPABILITY IMAP4rev1 LITERAL+] ready\r\n")
        .expect("V0001 UID FETCH 1:2 .*")
        .send(summaryAnswer(1, deep) + summaryAnswer(2, kPlain) + "V0001 OK\r\n")
        .expect(R"(V0002 UID FETCH 2 \(UID BODY\.PEEK\[1\]<0\.2048>\))")
        .send(bodyAnswer(2, "1", "Второе") + "V0002 OK\r\n")
        .expect("V0003 NOOP")
        .send("V0003 OK\r\n");
    ImapClient client;
    await(client.connectToServer(QStringLiteral("localhost"), server.port(), false));
    const QList<MailSummary> summaries = await(fetchSummaries(client, "1:2", false));
    QCOMPARE(summaries.size(), 2);
    QCOMPARE(summaries[0].subject, QStringLiteral("s1"));
    QCOMPARE(summaries[0].from.email(), QStringLiteral("a@b.test"));
    QCOMPARE(summaries[0].preview, QString());
    QVERIFY(!summaries[0].hasAttachments);
    QCOMPARE(summaries[1].preview, QStringLiteral("Второе"));
    await(client.noop());
    QVERIFY2(server.finished(), qPrintable(server.failure()));
}

QTEST_GUILESS_MAIN(TestSummaryPipeline)
#include "test_summary_pipeline.moc"
