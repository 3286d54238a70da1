// The endpoint over real loopback sockets: the order of the checks, framing, limits and the
// answers of the protocol as an agent receives them.
#include "core/async/clock.h"
#include "features/agent/data/mcp_json_reader.h"
#include "features/agent/data/mcp_server.h"
#include "raw_http.h"
#include "test_tools.h"

#include <QTcpServer>
#include <QTest>

using namespace velmo;
using namespace velmo::testing;

namespace {
const QByteArray kToken = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFG";
const QByteArray kAuth = "Authorization: Bearer " + kToken + "\r\n";
const int kLimit = 1048576;

QByteArray head(const QByteArray &method, const QByteArray &path, const QByteArray &headers)
{
    return method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1:47811\r\n" + headers + "\r\n";
}

QByteArray post(const QByteArray &body, const QByteArray &headers = kAuth, const QByteArray &path = "/mcp")
{
    return head("POST", path,
                headers + "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
                    + "\r\n")
        + body;
}

QByteArray chunkedBody(const QByteArray &body, int chunk)
{
    QByteArray out;
    for (qsizetype i = 0; i < body.size(); i += chunk) {
        const QByteArray part = body.mid(i, chunk);
        out += QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n";
    }
    return out + "0\r\n\r\n";
}

// A ping padded with spaces to exactly `size` bytes.
QByteArray paddedPing(qsizetype size)
{
    const QByteArray ping = R"({"jsonrpc":"2.0","id":"big","method":"ping"})";
    return ping + QByteArray(size - ping.size(), ' ');
}

QByteArray normalised(const QByteArray &jsonText)
{
    auto v = McpJsonReader::parse(jsonText);
    return v ? json::dump(*v) : "not JSON: " + jsonText;
}

} // namespace

class TestMcpServer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void checks_data();
    void checks();
    void decidedBeforeTheBody_data();
    void decidedBeforeTheBody();
    void bodyInSmallPieces_data();
    void bodyInSmallPieces();
    void expectContinue();
    void pipelinedBytesIgnored();
    void requestsRunSideBySide();
    void failureOutsideToolIs500();
    void idleRequestTimesOut();
    void bindFailureIsTyped();
    void loopbackIPv4Only();
    void stopDropsOpenConnections();

private:
    std::unique_ptr<McpServer> _server;
    std::shared_ptr<BarrierGroup> _barriers = std::make_shared<BarrierGroup>();
};

void TestMcpServer::initTestCase()
{
    McpToolTable table = testToolTable();
    table.add(barrierTool(_barriers));
    auto tools = std::make_shared<McpToolTable>(std::move(table));
    auto protocol = std::make_shared<McpProtocol>([tools] { return tools->tools(false); }, QStringLiteral("9.9.9"));
    _server = std::make_unique<McpServer>(protocol, QString::fromLatin1(kToken), 0);
    QVERIFY(!testing::failureOf(_server->start()));
    QVERIFY(_server->isListening());
    QVERIFY(_server->port() != 0);
}

void TestMcpServer::cleanupTestCase()
{
    _server.reset();
}

void TestMcpServer::checks_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("header"); // "name: value" that must be present, or empty
    QTest::addColumn<QByteArray>("body"); // exact JSON, "" for none, "~text" for a part of it

    const QByteArray ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    const QByteArray pong = R"({"jsonrpc":"2.0","id":1,"result":{}})";
    const QByteArray notJson = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Не JSON"}})";
    const QByteArray invalid =
        R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Ожидался запрос JSON-RPC 2.0"}})";
    const QByteArray wrongKey = "Authorization: Bearer " + QByteArray(kToken).replace(5, 1, "X") + "\r\n";

    QTest::newRow("ping") << post(ping) << 200 << QByteArray("content-type: application/json; charset=utf-8") << pong;
    QTest::newRow("wrong path") << post(ping, kAuth, "/other") << 404 << QByteArray() << QByteArray();
    QTest::newRow("path with a slash more") << post(ping, kAuth, "/mcp/") << 404 << QByteArray() << QByteArray();
    QTest::newRow("GET of another path without key") << head("GET", "/", "") << 404 << QByteArray() << QByteArray();
    QTest::newRow("query is not the path") << post(ping, kAuth, "/mcp?session=1") << 200 << QByteArray() << pong;
    QTest::newRow("foreign origin with key")
        << post(ping, kAuth + "Origin: https://evil.example\r\n") << 403 << QByteArray() << QByteArray();
    QTest::newRow("origin localhost.evil")
        << post(ping, kAuth + "Origin: http://localhost.evil.example\r\n") << 403 << QByteArray() << QByteArray();
    QTest::newRow("origin null") << post(ping, kAuth + "Origin: null\r\n") << 403 << QByteArray() << QByteArray();
    QTest::newRow("origin not a URL") << post(ping, kAuth + "Origin: http://[::1\r\n") << 403 << QByteArray()
                                      << QByteArray();
    QTest::newRow("two origins") << post(ping, kAuth + "Origin: http://localhost\r\nOrigin: http://localhost\r\n")
                                 << 403 << QByteArray() << QByteArray();
    QTest::newRow("foreign origin without key")
        << post(ping, "Origin: https://evil.example\r\n") << 403 << QByteArray() << QByteArray();
    QTest::newRow("origin localhost any port")
        << post(ping, kAuth + "Origin: http://localhost:5173\r\n") << 200 << QByteArray() << pong;
    QTest::newRow("origin localhost other scheme")
        << post(ping, kAuth + "Origin: https://LOCALHOST\r\n") << 200 << QByteArray() << pong;
    QTest::newRow("origin 127.0.0.1") << post(ping, kAuth + "Origin: http://127.0.0.1:3000\r\n") << 200 << QByteArray()
                                      << pong;
    QTest::newRow("origin [::1]") << post(ping, kAuth + "Origin: http://[::1]:3000\r\n") << 200 << QByteArray() << pong;
    QTest::newRow("missing key") << post(ping, "") << 401 << QByteArray("www-authenticate: Bearer") << QByteArray();
    QTest::newRow("wrong key, same length")
        << post(ping, wrongKey) << 401 << QByteArray("www-authenticate: Bearer") << QByteArray();
    QTest::newRow("key too short") << post(ping, "Authorization: Bearer " + kToken.chopped(1) + "\r\n") << 401
                                   << QByteArray("www-authenticate: Bearer") << QByteArray();
    QTest::newRow("key too long") << post(ping, "Authorization: Bearer " + kToken + "x\r\n") << 401
                                  << QByteArray("www-authenticate: Bearer") << QByteArray();
    QTest::newRow("key without scheme") << post(ping, "Authorization: " + kToken + "\r\n") << 401 << QByteArray()
                                        << QByteArray();
    QTest::newRow("lower-case scheme") << post(ping, "Authorization: bearer " + kToken + "\r\n") << 401 << QByteArray()
                                       << QByteArray();
    QTest::newRow("key twice") << post(ping, kAuth + kAuth) << 401 << QByteArray() << QByteArray();
    QTest::newRow("GET with key") << head("GET", "/mcp", kAuth) << 405 << QByteArray("allow: POST") << QByteArray();
    QTest::newRow("GET without key") << head("GET", "/mcp", "") << 401 << QByteArray() << QByteArray();
    QTest::newRow("DELETE with key") << head("DELETE", "/mcp", kAuth) << 405 << QByteArray("allow: POST")
                                     << QByteArray();
    QTest::newRow("lower-case post") << head("post", "/mcp", kAuth + "Content-Length: 0\r\n") << 405 << QByteArray()
                                     << QByteArray();
    QTest::newRow("empty body") << post("") << 200 << QByteArray() << notJson;
    QTest::newRow("not JSON") << post("hello") << 200 << QByteArray() << notJson;
    QTest::newRow("invalid UTF-8") << post("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"p\xC3\x28ng\"}") << 200
                                   << QByteArray() << notJson;
    QTest::newRow("overlong UTF-8") << post("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"\xC0\xAF\"}") << 200
                                    << QByteArray() << notJson;
    QTest::newRow("too deep") << post(QByteArray(200, '[') + QByteArray(200, ']')) << 200 << QByteArray() << notJson;
    QTest::newRow("batch array") << post("[" + ping + "]") << 200 << QByteArray() << invalid;
    QTest::newRow("version 1.0") << post(R"({"jsonrpc":"1.0","id":1,"method":"ping"})") << 200 << QByteArray()
                                 << invalid;
    QTest::newRow("notification") << post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})") << 202
                                  << QByteArray("content-length: 0") << QByteArray();
    QTest::newRow("id 0 is answered") << post(R"({"jsonrpc":"2.0","id":0,"method":"ping"})") << 200 << QByteArray()
                                      << QByteArray(R"({"jsonrpc":"2.0","id":0,"result":{}})");
    QTest::newRow("initialize")
        << post(R"({"jsonrpc":"2.0","id":"i","method":"initialize","params":{"protocolVersion":"2025-03-26"}})") << 200
        << QByteArray()
        << QByteArray("~\"protocolVersion\":\"2025-03-26\",\"capabilities\":{\"tools\":{\"listChanged\":false}},"
                      "\"serverInfo\":{\"name\":\"velmo\",\"title\":\"Velmo\",\"version\":\"9.9.9\"}");
    QTest::newRow("tools/list") << post(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})") << 200 << QByteArray()
                                << QByteArray(
                                       "~{\"name\":\"echo\",\"title\":\"Эхо\",\"description\":\"Возвращает "
                                       "аргументы.\",\"inputSchema\":{\"type\":\"object\",\"properties\":{\"text\":{"
                                       "\"type\":\"string\",\"description\":\"Что "
                                       "вернуть\"}},\"additionalProperties\":false},\"annotations\":{\"title\":\"Эхо\","
                                       "\"readOnlyHint\":true,\"destructiveHint\":false,\"openWorldHint\":false}}");
    QTest::newRow("unknown method")
        << post(R"({"jsonrpc":"2.0","id":3,"method":"resources/list"})") << 200 << QByteArray()
        << QByteArray(R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"Метода resources/list нет"}})");
    QTest::newRow("unknown tool")
        << post(R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"send_message","arguments":{}}})")
        << 200 << QByteArray()
        << QByteArray(
               R"({"jsonrpc":"2.0","id":4,"result":{"content":[{"type":"text","text":"Инструмента send_message нет"}],"isError":true}})");
    QTest::newRow("tool call")
        << post(
               R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"echo","arguments":{"text":"привет"}}})")
        << 200 << QByteArray()
        << QByteArray(
               R"({"jsonrpc":"2.0","id":5,"result":{"content":[{"type":"text","text":"{\n  \"echo\": {\n    \"text\": \"привет\"\n  }\n}"}],"structuredContent":{"echo":{"text":"привет"}},"isError":false}})");
    QTest::newRow("chunked request") << head("POST", "/mcp", kAuth + "Transfer-Encoding: chunked\r\n")
            + chunkedBody(ping, 4) << 200
                                     << QByteArray() << pong;
    QTest::newRow("HTTP/1.0 request") << QByteArray(
        "POST /mcp HTTP/1.0\r\n" + kAuth + "Content-Length: " + QByteArray::number(ping.size()) + "\r\n\r\n" + ping)
                                      << 200 << QByteArray() << pong;
    QTest::newRow("both framings") << head("POST", "/mcp",
                                           kAuth + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n")
            + "0\r\n\r\n" << 400 << QByteArray()
                                   << QByteArray();
    QTest::newRow("bad framing after a bad key")
        << head("POST", "/mcp", "Content-Length: x\r\n") << 401 << QByteArray() << QByteArray();
    QTest::newRow("gzip body") << head("POST", "/mcp", kAuth + "Transfer-Encoding: gzip\r\n") << 501 << QByteArray()
                               << QByteArray();
    QTest::newRow("garbage") << QByteArray::fromHex("160301020001000001fc03030d0a0d0a") << 400 << QByteArray()
                             << QByteArray();
    QTest::newRow("HTTP/2 preface") << QByteArray("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") << 505 << QByteArray()
                                    << QByteArray();
    QTest::newRow("huge header") << head("POST", "/mcp", "X-Pad: " + QByteArray(70000, 'a') + "\r\n") << 431
                                 << QByteArray() << QByteArray();
}

void TestMcpServer::checks()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, body);
    const RawReply reply = QCoro::waitFor(exchange(_server->port(), pieces(request, 16384)));
    QCOMPARE(reply.status, status);
    QVERIFY2(reply.framed, reply.raw.left(300).constData());
    QCOMPARE(reply.headers.value("connection"), QByteArray("close"));
    QVERIFY(reply.closed);
    if (!header.isEmpty()) {
        const qsizetype colon = header.indexOf(':');
        QCOMPARE(reply.headers.value(header.left(colon)), header.mid(colon + 2));
    }
    if (body.isEmpty()) {
        QCOMPARE(reply.body, QByteArray());
        QCOMPARE(reply.headers.value("content-length"), QByteArray("0"));
    } else if (body.startsWith('~')) {
        QVERIFY2(reply.body.contains(body.mid(1)), reply.body.left(600).constData());
    } else {
        QCOMPARE(reply.body, normalised(body));
    }
}

void TestMcpServer::decidedBeforeTheBody_data()
{
    QTest::addColumn<QByteArray>("headOnly");
    QTest::addColumn<int>("status");
    // Each head promises a body that never comes: the answer must not wait for it.
    const QByteArray promise = "Content-Length: 100\r\n";
    QTest::newRow("path") << head("POST", "/x", kAuth + promise) << 404;
    QTest::newRow("origin") << head("POST", "/mcp", kAuth + "Origin: http://example.com\r\n" + promise) << 403;
    QTest::newRow("key") << head("POST", "/mcp", promise) << 401;
    QTest::newRow("method") << head("PUT", "/mcp", kAuth + promise) << 405;
    QTest::newRow("declared size") << head("POST", "/mcp",
                                           kAuth + "Content-Length: " + QByteArray::number(kLimit + 1) + "\r\n")
                                   << 413;
}

void TestMcpServer::decidedBeforeTheBody()
{
    QFETCH(QByteArray, headOnly);
    QFETCH(int, status);
    const RawReply reply = QCoro::waitFor(exchange(_server->port(), {headOnly}, 0, 5000));
    QCOMPARE(reply.status, status);
    QVERIFY(reply.closed);
    QVERIFY(reply.framed);
}

void TestMcpServer::bodyInSmallPieces_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::newRow("1 MiB") << post(paddedPing(kLimit)) << 200;
    QTest::newRow("1 MiB + 1") << post(paddedPing(kLimit + 1)) << 413;
    QTest::newRow("chunked 1 MiB") << head("POST", "/mcp", kAuth + "Transfer-Encoding: chunked\r\n")
            + chunkedBody(paddedPing(kLimit), 3000)
                                   << 200;
    QTest::newRow("chunked 1 MiB + 1") << head("POST", "/mcp", kAuth + "Transfer-Encoding: chunked\r\n")
            + chunkedBody(paddedPing(kLimit + 1), 3000)
                                       << 413;
}

void TestMcpServer::bodyInSmallPieces()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    const RawReply reply = QCoro::waitFor(exchange(_server->port(), pieces(request, 4000)));
    QCOMPARE(reply.status, status);
    QVERIFY(reply.framed);
    QVERIFY(reply.closed);
    if (status == 200)
        QCOMPARE(reply.body, QByteArray(R"({"jsonrpc":"2.0","id":"big","result":{}})"));
    else
        QCOMPARE(reply.body, QByteArray());
}

void TestMcpServer::expectContinue()
{
    const QByteArray ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    const QByteArray h = head(
        "POST", "/mcp", kAuth + "Expect: 100-continue\r\nContent-Length: " + QByteArray::number(ping.size()) + "\r\n");
    const RawReply reply = QCoro::waitFor(exchange(_server->port(), {h, ping}, 200));
    QCOMPARE(reply.continues, 1);
    QCOMPARE(reply.status, 200);
    // A refused head gets no interim answer.
    const RawReply refused = QCoro::waitFor(
        exchange(_server->port(), {head("POST", "/mcp", "Expect: 100-continue\r\nContent-Length: 5\r\n")}));
    QCOMPARE(refused.continues, 0);
    QCOMPARE(refused.status, 401);
}

void TestMcpServer::pipelinedBytesIgnored()
{
    const QByteArray one = post(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
    const QByteArray two = post(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
    const RawReply reply = QCoro::waitFor(exchange(_server->port(), {one + two}));
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.body, QByteArray(R"({"jsonrpc":"2.0","id":1,"result":{}})"));
    QCOMPARE(reply.raw.count("HTTP/1.1"), 1);
}

void TestMcpServer::requestsRunSideBySide()
{
    // Eight calls of a tool that returns only when all eight are in progress.
    const int n = 8;
    _barriers->count = n;
    std::vector<QCoro::Task<RawReply>> calls;
    for (int i = 0; i < n; ++i) {
        const QByteArray body = R"({"jsonrpc":"2.0","id":)" + QByteArray::number(i)
            + R"(,"method":"tools/call","params":{"name":"barrier","arguments":{"tag":)" + QByteArray::number(i)
            + "}}}";
        calls.push_back(exchange(_server->port(), {post(body)}, 0, 20000));
    }
    const std::vector<RawReply> replies = QCoro::waitFor(waitAll(std::move(calls)));
    for (int i = 0; i < n; ++i) {
        QCOMPARE(replies[i].status, 200);
        QVERIFY2(replies[i].body.contains("\"structuredContent\":{\"tag\":" + QByteArray::number(i) + "}"),
                 replies[i].body.constData());
    }
}

void TestMcpServer::failureOutsideToolIs500()
{
    auto protocol = std::make_shared<McpProtocol>(
        []() -> std::vector<McpTool> { throw std::runtime_error("list broke"); }, QStringLiteral("1"));
    McpServer server(protocol, QString::fromLatin1(kToken), 0);
    QVERIFY(!testing::failureOf(server.start()));
    const RawReply broken =
        QCoro::waitFor(exchange(server.port(), {post(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})")}));
    QCOMPARE(broken.status, 500);
    QCOMPARE(broken.body, QByteArray());
    QVERIFY(broken.framed);
    // The server goes on serving.
    const RawReply ok = QCoro::waitFor(exchange(server.port(), {post(R"({"jsonrpc":"2.0","id":1,"method":"ping"})")}));
    QCOMPARE(ok.status, 200);
}

void TestMcpServer::idleRequestTimesOut()
{
    FakeClock clock;
    auto protocol = std::make_shared<McpProtocol>([] { return std::vector<McpTool>{}; }, QStringLiteral("1"));
    McpServer server(protocol, QString::fromLatin1(kToken), 0, clock);
    QVERIFY(!testing::failureOf(server.start()));
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(QCoro::waitFor(qCoro(socket).waitForConnected(5000)));
    socket.write("POST /mcp HTTP/1.1\r\n");
    QTRY_COMPARE(server.openConnections(), 1);
    QTest::qWait(50);
    clock.advance(McpServer::idleTimeoutMs - 1);
    QTest::qWait(50);
    QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
    clock.advance(1);
    QByteArray answer;
    QTRY_VERIFY((answer += socket.readAll()).startsWith("HTTP/1.1 408 ")
                || socket.state() != QAbstractSocket::ConnectedState);
    answer += socket.readAll();
    QVERIFY2(answer.startsWith("HTTP/1.1 408 "), answer.constData());
}

void TestMcpServer::bindFailureIsTyped()
{
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
    auto protocol = std::make_shared<McpProtocol>([] { return std::vector<McpTool>{}; }, QStringLiteral("1"));
    McpServer server(protocol, QString::fromLatin1(kToken), holder.serverPort());
    const std::exception_ptr error = testing::failureOf(server.start());
    QVERIFY(testing::failsWith<McpBindError>(error));
    QVERIFY(testing::failsWith<SocketError>(error));
    try {
        std::rethrow_exception(error);
    } catch (const McpBindError &e) {
        QCOMPARE(e.message(),
                 QStringLiteral("Порт %1 занят — возможно, Velmo уже открыта в другом окне").arg(holder.serverPort()));
        QCOMPARE(e.port(), holder.serverPort());
    }
    QVERIFY(!server.isListening());
}

void TestMcpServer::loopbackIPv4Only()
{
    QTcpSocket v6;
    v6.connectToHost(QHostAddress::LocalHostIPv6, _server->port());
    QVERIFY(!QCoro::waitFor(qCoro(v6).waitForConnected(2000)));
    // Not on the machine's other addresses either: only 127.0.0.1 is bound.
    QTcpSocket other;
    other.connectToHost(QHostAddress(QStringLiteral("127.0.0.2")), _server->port());
    QVERIFY(!QCoro::waitFor(qCoro(other).waitForConnected(2000)));
}

void TestMcpServer::stopDropsOpenConnections()
{
    auto barriers = std::make_shared<BarrierGroup>();
    barriers->count = 1000; // never reached
    McpToolTable table;
    table.add(barrierTool(barriers));
    auto protocol = std::make_shared<McpProtocol>([table] { return table.tools(false); }, QStringLiteral("1"));
    McpServer server(protocol, QString::fromLatin1(kToken), 0);
    QVERIFY(!testing::failureOf(server.start()));
    const quint16 port = server.port();
    auto pending =
        share(exchange(port, {post(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"barrier"}})")}));
    QTRY_VERIFY(barriers->current && barriers->current->arrived == 1);
    const std::shared_ptr<Barrier> barrier = barriers->current;
    QVERIFY(!testing::failureOf(server.stop()));
    QVERIFY(!server.isListening());
    const RawReply dropped =
        QCoro::waitFor([](Completion<RawReply> c) -> QCoro::Task<RawReply> { co_return co_await c; }(pending));
    QVERIFY(dropped.closed);
    QCOMPARE(dropped.status, 0);
    // The handler finishing later finds its connection gone and writes nothing.
    barrier->all.setValue();
    QTRY_COMPARE(server.openConnections(), 0);
    // The port is free again.
    QTcpServer again;
    QVERIFY(again.listen(QHostAddress::LocalHost, port));
}

QTEST_GUILESS_MAIN(TestMcpServer)
#include "test_mcp_server.moc"
