// Pipelined UID FETCH against the scripted server: every command goes out before any answer, a
// refused command costs only itself, answers may come mixed or out of order, later commands wait
// for the batch, answers can be taken as they arrive, a dropped link fails every command of it.
#include "await.h"
#include "fake_server.h"

#include "core/errors/velmo_error.h"
#include "quillbase/imap/imap_client.h"

#include <QTest>

using namespace velmo;
using velmo::test::await;
using velmo::test::ScriptedServer;

namespace {

const QByteArray kGreeting = "* OK [CAPABILITY IMAP4rev1 LITERAL+] ready\r\n";

// A short response limit: a client that waited for each answer before sending the next command
// would fail with a time-out here instead of hanging the test.
std::unique_ptr<ImapClient> connectTo(ScriptedServer &server)
{
    ImapClientOptions options;
    options.responseTimeoutMs = 5000;
    auto client = std::make_unique<ImapClient>(Clock::system(), options);
    await(client->connectToServer(QStringLiteral("localhost"), server.port(), false));
    return client;
}

QByteArray bodyAnswer(int sequence, int uid, const QByteArray &text)
{
    return "* " + QByteArray::number(sequence) + " FETCH (UID " + QByteArray::number(uid) + " BODY[1]<0> {"
        + QByteArray::number(text.size()) + "}\r\n" + text + ")\r\n";
}

std::vector<qint64> uidsOf(const ImapFetchAnswer &answer)
{
    std::vector<qint64> out;
    for (const ImapFetchResponse &r : answer.responses)
        out.push_back(r.uid().value_or(-1));
    return out;
}

QByteArray statusOf(const ImapFetchAnswer &answer)
{
    if (!answer.refusal)
        return "OK";
    try {
        std::rethrow_exception(answer.refusal);
    } catch (const ServerResponseError &e) {
        return e.status();
    } catch (...) {
    }
    return "?";
}

QCoro::Task<std::vector<ImapFetchAnswer>> collect(std::vector<QCoro::Task<ImapFetchAnswer>> tasks)
{
    std::vector<ImapFetchAnswer> out;
    for (auto &t : tasks)
        out.push_back(co_await std::move(t));
    co_return out;
}

std::vector<std::pair<QByteArray, QByteArray>> requests(const QByteArrayList &uidSets)
{
    std::vector<std::pair<QByteArray, QByteArray>> out;
    for (const QByteArray &set : uidSets)
        out.emplace_back(set, "(UID BODY.PEEK[1]<0.2048>)");
    return out;
}

// The greeting, then the two commands of requests({"1", "2"}).
ScriptedServer &twoFetches(ScriptedServer &server)
{
    return server.send(kGreeting).expect("V0001 UID FETCH 1 .*").expect("V0002 UID FETCH 2 .*");
}

} // namespace

class TestImapPipeline : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void allSentFirstAndARefusalCostsOnlyItsCommand();
    void mixedAndOutOfOrderAnswers();
    void laterCommandsWaitForTheBatch();
    void answersHandedOverAsTheyArrive();
    void droppedLinkFailsEveryCommand();
};

void TestImapPipeline::allSentFirstAndARefusalCostsOnlyItsCommand()
{
    ScriptedServer server;
    server.send(kGreeting)
        .expect(R"(^V0001 UID FETCH 1:2 \(UID BODY\.PEEK\[1\]<0\.2048>\)$)")
        .expect(R"(^V0002 UID FETCH 3 \(UID BODY\.PEEK\[1\]<0\.2048>\)$)")
        .expect(R"(^V0003 UID FETCH 4,6 \(UID BODY\.PEEK\[1\]<0\.2048>\)$)")
        // Answers only once all three commands are in.
        .send(bodyAnswer(1, 1, "one") + bodyAnswer(2, 2, "two") + "V0001 OK done\r\n" + bodyAnswer(3, 3, "three")
              + "V0002 NO [UNAVAILABLE] try later\r\n" + bodyAnswer(4, 4, "four") + "* 5 FETCH (FLAGS (\\Seen))\r\n"
              + bodyAnswer(6, 6, "six") + "V0003 OK done\r\n")
        .expect("V0004 NOOP")
        .send("V0004 OK done\r\n");
    auto client = connectTo(server);
    const std::vector<ImapFetchAnswer> answers =
        await(collect(client->uidFetchPipelined(requests({"1:2", "3", "4,6"}))));
    QVERIFY2(server.failure().isEmpty(), qPrintable(server.failure()));
    QCOMPARE(answers.size(), size_t(3));
    QCOMPARE(statusOf(answers[0]), QByteArray("OK"));
    QCOMPARE(uidsOf(answers[0]), (std::vector<qint64>{1, 2}));
    QCOMPARE(answers[0].responses[1].body("1")->bytes(), QByteArray("two"));
    // The refused command still hands over what arrived while it ran.
    QCOMPARE(statusOf(answers[1]), QByteArray("NO"));
    QCOMPARE(uidsOf(answers[1]), std::vector<qint64>{3});
    // The unsolicited FETCH without a UID is left out.
    QCOMPARE(statusOf(answers[2]), QByteArray("OK"));
    QCOMPARE(uidsOf(answers[2]), (std::vector<qint64>{4, 6}));
    await(client->noop());
    QVERIFY2(server.finished(), qPrintable(server.failure()));
    QVERIFY(client->isConnected());
}

void TestImapPipeline::mixedAndOutOfOrderAnswers()
{
    // The server runs both at once: an answer of the second command comes while the first runs,
    // and the second one finishes first.
    ScriptedServer server;
    twoFetches(server)
        .send(bodyAnswer(2, 2, "two") + "V0002 OK done\r\n" + bodyAnswer(1, 1, "one") + "V0001 OK done\r\n")
        .expect("V0003 NOOP")
        .send("* 3 EXISTS\r\nV0003 OK done\r\n");
    auto client = connectTo(server);
    const std::vector<ImapFetchAnswer> answers = await(collect(client->uidFetchPipelined(requests({"1", "2"}))));
    QCOMPARE(answers.size(), size_t(2));
    QCOMPARE(statusOf(answers[0]), QByteArray("OK"));
    QCOMPARE(statusOf(answers[1]), QByteArray("OK"));
    // Each answer goes to the command that asked for it, whichever was running when it came.
    QCOMPARE(uidsOf(answers[0]), std::vector<qint64>{1});
    QCOMPARE(uidsOf(answers[1]), std::vector<qint64>{2});
    await(client->noop());
    QVERIFY2(server.finished(), qPrintable(server.failure()));
    QCOMPARE(client->selectedMailbox().exists, 3);
}

void TestImapPipeline::laterCommandsWaitForTheBatch()
{
    ScriptedServer server;
    twoFetches(server).pause();
    auto client = connectTo(server);
    auto tasks = client->uidFetchPipelined(requests({"1", "2"}));
    QCoro::Task<> noop = client->noop();
    QTRY_VERIFY(server.rawReceived().contains("V0002 UID FETCH 2 "));
    QTest::qWait(100);
    QVERIFY(!server.rawReceived().contains("NOOP"));
    server.sendNow(bodyAnswer(1, 1, "one") + "V0001 OK done\r\n");
    QTest::qWait(100);
    QVERIFY(!server.rawReceived().contains("NOOP")); // the second command is still owed its answer
    server.sendNow(bodyAnswer(2, 2, "two") + "V0002 OK done\r\n");
    QTRY_VERIFY(server.rawReceived().contains("V0003 NOOP\r\n"));
    server.sendNow("V0003 OK done\r\n");
    await(std::move(noop));
    const std::vector<ImapFetchAnswer> answers = await(collect(std::move(tasks)));
    QCOMPARE(uidsOf(answers[0]), std::vector<qint64>{1});
    QCOMPARE(uidsOf(answers[1]), std::vector<qint64>{2});
}

void TestImapPipeline::answersHandedOverAsTheyArrive()
{
    ScriptedServer server;
    twoFetches(server).send(bodyAnswer(1, 1, "one")).pause();
    auto client = connectTo(server);
    std::vector<std::pair<qint64, QByteArray>> seen;
    std::function<void(const ImapFetchResponse &)> onAnswer = [&seen](const ImapFetchResponse &r) {
        seen.emplace_back(r.uid().value_or(-1), r.body("1") ? r.body("1")->bytes() : QByteArray());
    };
    auto tasks = client->uidFetchPipelined(requests({"1", "2"}), onAnswer);
    // Handed over while its command still runs.
    QTRY_COMPARE(seen.size(), size_t(1));
    QCOMPARE(seen[0], (std::pair<qint64, QByteArray>(1, "one")));
    server.sendNow("* 7 FETCH (FLAGS (\\Seen))\r\nV0001 OK done\r\n" + bodyAnswer(2, 2, "two")
                   + "V0002 NO [UNAVAILABLE] later\r\n");
    const std::vector<ImapFetchAnswer> answers = await(collect(std::move(tasks)));
    QCOMPARE(seen.size(), size_t(2)); // the FETCH without a UID is not handed over
    QCOMPARE(seen[1], (std::pair<qint64, QByteArray>(2, "two")));
    QCOMPARE(statusOf(answers[0]), QByteArray("OK"));
    QCOMPARE(statusOf(answers[1]), QByteArray("NO"));
    QVERIFY(answers[0].responses.empty() && answers[1].responses.empty());
    QVERIFY(client->isConnected());
}

void TestImapPipeline::droppedLinkFailsEveryCommand()
{
    ScriptedServer server;
    twoFetches(server).send(bodyAnswer(1, 1, "one")).close();
    auto client = connectTo(server);
    auto tasks = client->uidFetchPipelined(requests({"1", "2"}));
    for (auto &task : tasks) {
        bool lost = false;
        try {
            await(std::move(task));
        } catch (const ConnectionLostError &) {
            lost = true;
        }
        QVERIFY(lost);
    }
    QVERIFY(!client->isConnected());
    bool refused = false;
    try {
        await(collect(client->uidFetchPipelined(requests({"3"}))));
    } catch (const TransportError &) {
        refused = true;
    }
    QVERIFY(refused);
}

QTEST_GUILESS_MAIN(TestImapPipeline)
#include "test_imap_pipeline.moc"
