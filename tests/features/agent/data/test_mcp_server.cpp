// The endpoint over real loopback sockets: the order of the checks, framing, limits and the
// answers of the protocol as an agent receives them.
#include "core/async/clock.h"
#include "descriptors.h"
#include "features/agent/data/mcp_json_reader.h"
#include "features/agent/data/mcp_server.h"
#include "raw_http.h"
#include "test_tools.h"

#include <QTcpServer>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace velmo;
using namespace velmo::testing;

namespace {
// The key the shared server is started with. checks_data builds its wrong, short and long keys by
// altering it.
const QByteArray kToken = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFG";
// Ends in CRLF so that further header lines can be appended after it.
const QByteArray kAuth = "Authorization: Bearer " + kToken + "\r\n";
// The body limit in bytes; rows at kLimit and at kLimit + 1 expect 200 and 413.
const int kLimit = 1048576;

// The port of the server most requests go to (set once it listens).
quint16 gPort = 0;

// The default gPort is read at each call, so rows built after initTestCase name the live port.
QByteArray hostPort(const QByteArray &host, quint16 port = gPort)
{
    return host + ':' + QByteArray::number(port);
}

// A head without a Host line.
QByteArray bareHead(const QByteArray &method, const QByteArray &target, const QByteArray &headers)
{
    // Each header line passed in must end in CRLF; the CRLF added here is the empty line that ends
    // the head.
    return method + ' ' + target + " HTTP/1.1\r\n" + headers + "\r\n";
}

QByteArray head(const QByteArray &method, const QByteArray &path, const QByteArray &headers, quint16 port = gPort)
{
    return bareHead(method, path, "Host: " + hostPort("127.0.0.1", port) + "\r\n" + headers);
}

QByteArray withBody(const QByteArray &body)
{
    // Only the header lines; the caller appends the body itself.
    return "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
}

QByteArray post(const QByteArray &body, const QByteArray &headers = kAuth, const QByteArray &path = "/mcp",
                quint16 port = gPort)
{
    // With the defaults, this is POST /mcp to the shared server with the key.
    return head("POST", path, headers + withBody(body), port) + body;
}

// The same chunked framing as in the parser test: hex size, CRLF, data, CRLF, then a zero-size
// chunk.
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
    // Spaces may follow a JSON value, so the padded text still parses as one ping with id "big".
    // Callers pass sizes well above the ping's length.
    return ping + QByteArray(size - ping.size(), ' ');
}

// Warnings of the endpoint, kept while a test looks for one.
QStringList gServerWarnings;
QtMessageHandler gPreviousHandler = nullptr;

// Only warnings of the velmo.agent.server category are caught; every other message goes on to the
// previous handler.
void keepServerWarnings(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtWarningMsg && context.category && qstrcmp(context.category, "velmo.agent.server") == 0) {
        gServerWarnings.append(text);
        return;
    }
    // gPreviousHandler holds what qInstallMessageHandler returned when this handler was installed.
    gPreviousHandler(type, context, text);
}

QByteArray normalised(const QByteArray &jsonText)
{
    auto v = McpJsonReader::parse(jsonText);
    // Parsing and dumping again puts the row's JSON into the form json::dump writes, so rows can
    // be typed with any spacing. Text that is not JSON comes back marked, so the comparison fails
    // and shows it.
    return v ? json::dump(*v) : "not JSON: " + jsonText;
}

} // namespace

// Most slots talk to the shared server started in initTestCase. Tests that need a fake clock, a
// failing tool list or held connections start their own McpServer on port 0.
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
    void idleBodyTimesOut();
    void slowHeadMeetsItsDeadline();
    void slowHeadFloodKeepsDescriptors();
    void busyPlacesRefuseNewcomers();
    void acceptingResumesAfterDescriptorsRunOut();
    void startWithoutDescriptorsSaysSo();
    void bindFailureIsTyped();
    void loopbackIPv4Only();
    void stopDropsOpenConnections();

private:
    // Started once and shared by most slots; its port is copied to gPort.
    std::unique_ptr<McpServer> _server;
    // Shared with the barrier tool in the table, so requestsRunSideBySide can set how many calls
    // the barrier waits for.
    std::shared_ptr<BarrierGroup> _barriers = std::make_shared<BarrierGroup>();
};

void TestMcpServer::initTestCase()
{
    // The test tool table plus the barrier tool. The protocol asks the lambda for the tools, which
    // the lambda reads through the shared pointer.
    McpToolTable table = testToolTable();
    table.add(barrierTool(_barriers));
    auto tools = std::make_shared<McpToolTable>(std::move(table));
    // The version given here is the one that initialize reports in serverInfo.
    auto protocol = std::make_shared<McpProtocol>([tools] { return tools->tools(false); }, QStringLiteral("9.9.9"));
    // Port 0 lets the server take a free port, which port() then reports.
    _server = std::make_unique<McpServer>(protocol, QString::fromLatin1(kToken), 0);
    QVERIFY(!testing::failureOf(_server->start()));
    QVERIFY(_server->isListening());
    QVERIFY(_server->port() != 0);
    // QtTest runs initTestCase before any _data slot, so every row is built against this port.
    gPort = _server->port();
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
    // Same length as the key, with one byte changed, so the key cannot be refused on its length.
    const QByteArray wrongKey = "Authorization: Bearer " + QByteArray(kToken).replace(5, 1, "X") + "\r\n";

    // The success row also pins the exact Content-Type of a JSON answer.
    QTest::newRow("ping") << post(ping) << 200 << QByteArray("content-type: application/json; charset=utf-8") << pong;
    QTest::newRow("wrong path") << post(ping, kAuth, "/other") << 404 << QByteArray() << QByteArray();
    // The path is compared exactly: a trailing slash makes it another path.
    QTest::newRow("path with a slash more") << post(ping, kAuth, "/mcp/") << 404 << QByteArray() << QByteArray();
    // A wrong path with no key gives 404, so the path is decided before the key.
    QTest::newRow("GET of another path without key") << head("GET", "/", "") << 404 << QByteArray() << QByteArray();
    // The query does not take part in matching the path.
    QTest::newRow("query is not the path") << post(ping, kAuth, "/mcp?session=1") << 200 << QByteArray() << pong;
    // An Origin must name a loopback host. A foreign name, a name that only starts with localhost,
    // null, an unparsable URL or the header sent twice all give 403.
    QTest::newRow("foreign origin with key")
        << post(ping, kAuth + "Origin: https://evil.example\r\n") << 403 << QByteArray() << QByteArray();
    QTest::newRow("origin localhost.evil")
        << post(ping, kAuth + "Origin: http://localhost.evil.example\r\n") << 403 << QByteArray() << QByteArray();
    QTest::newRow("origin null") << post(ping, kAuth + "Origin: null\r\n") << 403 << QByteArray() << QByteArray();
    QTest::newRow("origin not a URL") << post(ping, kAuth + "Origin: http://[::1\r\n") << 403 << QByteArray()
                                      << QByteArray();
    QTest::newRow("two origins") << post(ping, kAuth + "Origin: http://localhost\r\nOrigin: http://localhost\r\n")
                                 << 403 << QByteArray() << QByteArray();
    // This is 403 without a key too, so the origin is checked before the key.
    QTest::newRow("foreign origin without key")
        << post(ping, "Origin: https://evil.example\r\n") << 403 << QByteArray() << QByteArray();
    // Loopback origins pass whatever their port, scheme or letter case.
    QTest::newRow("origin localhost any port")
        << post(ping, kAuth + "Origin: http://localhost:5173\r\n") << 200 << QByteArray() << pong;
    QTest::newRow("origin localhost other scheme")
        << post(ping, kAuth + "Origin: https://LOCALHOST\r\n") << 200 << QByteArray() << pong;
    QTest::newRow("origin 127.0.0.1") << post(ping, kAuth + "Origin: http://127.0.0.1:3000\r\n") << 200 << QByteArray()
                                      << pong;
    QTest::newRow("origin [::1]") << post(ping, kAuth + "Origin: http://[::1]:3000\r\n") << 200 << QByteArray() << pong;
    // The host a request names: a page whose name was pointed at 127.0.0.1 (DNS rebinding) sends
    // its own name and no origin.
    const QByteArray pingHeaders = kAuth + withBody(ping);
    // Builds an authorised ping with the given Host line and nothing else changed.
    const auto hosted = [&](const QByteArray &host) {
        return bareHead("POST", "/mcp", "Host: " + host + "\r\n" + pingHeaders) + ping;
    };
    // The host name compares without case, and [::1] is accepted as well.
    QTest::newRow("host localhost") << hosted(hostPort("localhost")) << 200 << QByteArray() << pong;
    QTest::newRow("host [::1]") << hosted(hostPort("[::1]")) << 200 << QByteArray() << pong;
    QTest::newRow("host in capitals") << hosted(hostPort("LocalHost")) << 200 << QByteArray() << pong;
    // A foreign Host is 403 with or without the key, just like a foreign origin.
    QTest::newRow("foreign host with key") << hosted(hostPort("evil.example")) << 403 << QByteArray() << QByteArray();
    QTest::newRow("foreign host without key")
        << bareHead("POST", "/mcp", "Host: " + hostPort("evil.example") + "\r\n" + withBody(ping)) + ping << 403
        << QByteArray() << QByteArray();
    QTest::newRow("host localhost.evil") << hosted(hostPort("localhost.evil.example")) << 403 << QByteArray()
                                         << QByteArray();
    // The port must be named, and it must be the server's own.
    QTest::newRow("host without port") << hosted("127.0.0.1") << 403 << QByteArray() << QByteArray();
    // Picks a port number that differs from gPort.
    QTest::newRow("host with another port") << hosted(hostPort("127.0.0.1", quint16(gPort == 47811 ? 47812 : 47811)))
                                            << 403 << QByteArray() << QByteArray();
    QTest::newRow("host of another address") << hosted(hostPort("127.0.0.2")) << 403 << QByteArray() << QByteArray();
    // Two Host lines are malformed (400), not a foreign host.
    QTest::newRow("two hosts") << bareHead("POST", "/mcp",
                                           "Host: " + hostPort("127.0.0.1") + "\r\nHost: " + hostPort("127.0.0.1")
                                               + "\r\n" + pingHeaders)
            + ping << 400 << QByteArray()
                               << QByteArray();
    // An HTTP/1.1 request without Host is 400.
    QTest::newRow("no host") << bareHead("POST", "/mcp", pingHeaders) + ping << 400 << QByteArray() << QByteArray();
    // An absolute target is held to the same rule as Host. Naming this endpoint it passes; naming
    // another host it is 403, even though the Host line is right.
    QTest::newRow("absolute target of this endpoint")
        << bareHead("POST", "http://" + hostPort("127.0.0.1") + "/mcp",
                    "Host: " + hostPort("127.0.0.1") + "\r\n" + pingHeaders)
            + ping
        << 200 << QByteArray() << pong;
    QTest::newRow("absolute target of another host")
        << bareHead("POST", "http://" + hostPort("evil.example") + "/mcp",
                    "Host: " + hostPort("127.0.0.1") + "\r\n" + pingHeaders)
            + ping
        << 403 << QByteArray() << QByteArray();
    // The protocol version an agent says it speaks after the handshake.
    const auto versioned = [&](const QByteArray &lines) { return post(ping, kAuth + lines); };
    // Three versions pass, and the header name matches in any case.
    QTest::newRow("version 2025-06-18") << versioned("MCP-Protocol-Version: 2025-06-18\r\n") << 200 << QByteArray()
                                        << pong;
    QTest::newRow("version 2025-03-26") << versioned("mcp-protocol-version: 2025-03-26\r\n") << 200 << QByteArray()
                                        << pong;
    QTest::newRow("version 2024-11-05") << versioned("MCP-Protocol-Version: 2024-11-05\r\n") << 200 << QByteArray()
                                        << pong;
    // An unknown, empty or repeated version is 400.
    QTest::newRow("unknown version") << versioned("MCP-Protocol-Version: 1999-01-01\r\n") << 400 << QByteArray()
                                     << QByteArray();
    QTest::newRow("empty version") << versioned("MCP-Protocol-Version: \r\n") << 400 << QByteArray() << QByteArray();
    QTest::newRow("two versions") << versioned("MCP-Protocol-Version: 2025-06-18\r\nMCP-Protocol-Version: "
                                               "2025-06-18\r\n")
                                  << 400 << QByteArray() << QByteArray();
    // Without a key the answer is 401, so the key is checked before the version.
    QTest::newRow("unknown version without key")
        << post(ping, "MCP-Protocol-Version: 1999-01-01\r\n") << 401 << QByteArray() << QByteArray();
    // initialize gets no exemption: the header is checked even when the body asks for the same
    // unknown version.
    QTest::newRow("unknown version on initialize")
        << post(R"({"jsonrpc":"2.0","id":"i","method":"initialize","params":{"protocolVersion":"1999-01-01"}})",
                kAuth + "MCP-Protocol-Version: 1999-01-01\r\n")
        << 400 << QByteArray() << QByteArray();
    // A wrong key, whether shorter, longer or different in one byte, gets 401 with a Bearer
    // challenge.
    QTest::newRow("missing key") << post(ping, "") << 401 << QByteArray("www-authenticate: Bearer") << QByteArray();
    QTest::newRow("wrong key, same length")
        << post(ping, wrongKey) << 401 << QByteArray("www-authenticate: Bearer") << QByteArray();
    QTest::newRow("key too short") << post(ping, "Authorization: Bearer " + kToken.chopped(1) + "\r\n") << 401
                                   << QByteArray("www-authenticate: Bearer") << QByteArray();
    QTest::newRow("key too long") << post(ping, "Authorization: Bearer " + kToken + "x\r\n") << 401
                                  << QByteArray("www-authenticate: Bearer") << QByteArray();
    // The scheme must be Bearer exactly as written; no scheme or a lower-case one is 401.
    QTest::newRow("key without scheme") << post(ping, "Authorization: " + kToken + "\r\n") << 401 << QByteArray()
                                        << QByteArray();
    QTest::newRow("lower-case scheme") << post(ping, "Authorization: bearer " + kToken + "\r\n") << 401 << QByteArray()
                                       << QByteArray();
    // Two Authorization lines are refused even though both hold the right key.
    QTest::newRow("key twice") << post(ping, kAuth + kAuth) << 401 << QByteArray() << QByteArray();
    // Other methods on /mcp get 405 with Allow: POST, but only after the key check; without a key,
    // GET is 401.
    QTest::newRow("GET with key") << head("GET", "/mcp", kAuth) << 405 << QByteArray("allow: POST") << QByteArray();
    QTest::newRow("GET without key") << head("GET", "/mcp", "") << 401 << QByteArray() << QByteArray();
    QTest::newRow("DELETE with key") << head("DELETE", "/mcp", kAuth) << 405 << QByteArray("allow: POST")
                                     << QByteArray();
    // Method names are compared with case, so post is not POST.
    QTest::newRow("lower-case post") << head("post", "/mcp", kAuth + "Content-Length: 0\r\n") << 405 << QByteArray()
                                     << QByteArray();
    // A body that does not parse gets a JSON-RPC parse error with HTTP 200. This covers an empty
    // body, bad UTF-8, overlong encodings and 200 levels of nesting.
    QTest::newRow("empty body") << post("") << 200 << QByteArray() << notJson;
    QTest::newRow("not JSON") << post("hello") << 200 << QByteArray() << notJson;
    QTest::newRow("invalid UTF-8") << post("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"p\xC3\x28ng\"}") << 200
                                   << QByteArray() << notJson;
    QTest::newRow("overlong UTF-8") << post("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"\xC0\xAF\"}") << 200
                                    << QByteArray() << notJson;
    QTest::newRow("too deep") << post(QByteArray(200, '[') + QByteArray(200, ']')) << 200 << QByteArray() << notJson;
    // Valid JSON that is not a single JSON-RPC 2.0 request object, such as a batch or version 1.0,
    // gets the invalid-request error.
    QTest::newRow("batch array") << post("[" + ping + "]") << 200 << QByteArray() << invalid;
    QTest::newRow("version 1.0") << post(R"({"jsonrpc":"1.0","id":1,"method":"ping"})") << 200 << QByteArray()
                                 << invalid;
    // A notification has no id, so there is nothing to answer: 202 with Content-Length 0.
    QTest::newRow("notification") << post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})") << 202
                                  << QByteArray("content-length: 0") << QByteArray();
    // id 0 is an id like any other and is not taken for a notification.
    QTest::newRow("id 0 is answered") << post(R"({"jsonrpc":"2.0","id":0,"method":"ping"})") << 200 << QByteArray()
                                      << QByteArray(R"({"jsonrpc":"2.0","id":0,"result":{}})");
    // initialize answers with the version the request asks for and the serverInfo set in
    // initTestCase. The leading ~ makes this a substring match.
    QTest::newRow("initialize")
        << post(R"({"jsonrpc":"2.0","id":"i","method":"initialize","params":{"protocolVersion":"2025-03-26"}})") << 200
        << QByteArray()
        << QByteArray("~\"protocolVersion\":\"2025-03-26\",\"capabilities\":{\"tools\":{\"listChanged\":false}},"
                      "\"serverInfo\":{\"name\":\"velmo\",\"title\":\"Velmo\",\"version\":\"9.9.9\"}");
    // Only the echo tool's entry is matched, so other tools in the table do not affect the row.
    QTest::newRow("tools/list") << post(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})") << 200 << QByteArray()
                                << QByteArray(
                                       "~{\"name\":\"echo\",\"title\":\"Эхо\",\"description\":\"Возвращает "
                                       "аргументы.\",\"inputSchema\":{\"type\":\"object\",\"properties\":{\"text\":{"
                                       "\"type\":\"string\",\"description\":\"Что "
                                       "вернуть\"}},\"additionalProperties\":false},\"annotations\":{\"title\":\"Эхо\","
                                       "\"readOnlyHint\":true,\"destructiveHint\":false,\"openWorldHint\":false}}");
    // An unknown method is a JSON-RPC error with code -32601.
    QTest::newRow("unknown method")
        << post(R"({"jsonrpc":"2.0","id":3,"method":"resources/list"})") << 200 << QByteArray()
        << QByteArray(R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"Метода resources/list нет"}})");
    // An unknown tool is not a JSON-RPC error but a tool result with isError true.
    QTest::newRow("unknown tool")
        << post(R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"send_message","arguments":{}}})")
        << 200 << QByteArray()
        << QByteArray(
               R"({"jsonrpc":"2.0","id":4,"result":{"content":[{"type":"text","text":"Инструмента send_message нет"}],"isError":true}})");
    // A tool result carries the structured content and also the same JSON, indented, as text.
    QTest::newRow("tool call")
        << post(
               R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"echo","arguments":{"text":"привет"}}})")
        << 200 << QByteArray()
        << QByteArray(
               R"({"jsonrpc":"2.0","id":5,"result":{"content":[{"type":"text","text":"{\n  \"echo\": {\n    \"text\": \"привет\"\n  }\n}"}],"structuredContent":{"echo":{"text":"привет"}},"isError":false}})");
    // With 4-byte chunks, a chunked body reaches the protocol like any other.
    QTest::newRow("chunked request") << head("POST", "/mcp", kAuth + "Transfer-Encoding: chunked\r\n")
            + chunkedBody(ping, 4) << 200
                                     << QByteArray() << pong;
    // An HTTP/1.0 request passes without a Host line, unlike an HTTP/1.1 one.
    QTest::newRow("HTTP/1.0 request") << QByteArray(
        "POST /mcp HTTP/1.0\r\n" + kAuth + "Content-Length: " + QByteArray::number(ping.size()) + "\r\n\r\n" + ping)
                                      << 200 << QByteArray() << pong;
    // Framing errors map as in the parser test: both framings give 400, an unsupported coding 501.
    QTest::newRow("both framings") << head("POST", "/mcp",
                                           kAuth + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n")
            + "0\r\n\r\n" << 400 << QByteArray()
                                   << QByteArray();
    // A broken Content-Length without a key gives 401, so the key is checked before the framing.
    QTest::newRow("bad framing after a bad key")
        << head("POST", "/mcp", "Content-Length: x\r\n") << 401 << QByteArray() << QByteArray();
    QTest::newRow("gzip body") << head("POST", "/mcp", kAuth + "Transfer-Encoding: gzip\r\n") << 501 << QByteArray()
                               << QByteArray();
    // The garbage row gets 400, while an HTTP/2.0 request line gets 505.
    QTest::newRow("garbage") << QByteArray::fromHex("160301020001000001fc03030d0a0d0a") << 400 << QByteArray()
                             << QByteArray();
    QTest::newRow("HTTP/2 preface") << QByteArray("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") << 505 << QByteArray()
                                    << QByteArray();
    // A 70 000-byte header line gets 431.
    QTest::newRow("huge header") << head("POST", "/mcp", "X-Pad: " + QByteArray(70000, 'a') + "\r\n") << 431
                                 << QByteArray() << QByteArray();
}

void TestMcpServer::checks()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, body);
    // Each row goes over a fresh loopback connection to the shared server.
    const RawReply reply = QCoro::waitFor(exchange(_server->port(), pieces(request, 16384)));
    QCOMPARE(reply.status, status);
    // If the reply cannot be framed, its first 300 bytes are printed.
    QVERIFY2(reply.framed, reply.raw.left(300).constData());
    // Every answer, whether an error or not, must be complete, say Connection: close and be
    // followed by the server closing.
    QCOMPARE(reply.headers.value("connection"), QByteArray("close"));
    QVERIFY(reply.closed);
    if (!header.isEmpty()) {
        // Splits "name: value" at the first colon and skips the colon and the space: "allow: POST"
        // looks up allow and expects POST.
        const qsizetype colon = header.indexOf(':');
        QCOMPARE(reply.headers.value(header.left(colon)), header.mid(colon + 2));
    }
    // An empty column means no body at all, with Content-Length 0 sent.
    if (body.isEmpty()) {
        QCOMPARE(reply.body, QByteArray());
        QCOMPARE(reply.headers.value("content-length"), QByteArray("0"));
    } else if (body.startsWith('~')) {
        QVERIFY2(reply.body.contains(body.mid(1)), reply.body.left(600).constData());
    } else {
        // Only the row is brought to dumped form, so the server's bytes must equal that form
        // exactly.
        QCOMPARE(reply.body, normalised(body));
    }
}

void TestMcpServer::decidedBeforeTheBody_data()
{
    QTest::addColumn<QByteArray>("headOnly");
    QTest::addColumn<int>("status");
    // Each head promises a body that never comes: the answer must not wait for it.
    const QByteArray promise = "Content-Length: 100\r\n";
    // One row per check that refuses on the head alone: path, origin, host, version, key, method
    // and declared size.
    QTest::newRow("path") << head("POST", "/x", kAuth + promise) << 404;
    QTest::newRow("origin") << head("POST", "/mcp", kAuth + "Origin: http://example.com\r\n" + promise) << 403;
    QTest::newRow("host") << bareHead("POST", "/mcp", "Host: " + hostPort("evil.example") + "\r\n" + kAuth + promise)
                          << 403;
    QTest::newRow("protocol version") << head("POST", "/mcp", kAuth + "MCP-Protocol-Version: 1999-01-01\r\n" + promise)
                                      << 400;
    QTest::newRow("key") << head("POST", "/mcp", promise) << 401;
    QTest::newRow("method") << head("PUT", "/mcp", kAuth + promise) << 405;
    // A declared size over the limit is refused with 413 before any body byte.
    QTest::newRow("declared size") << head("POST", "/mcp",
                                           kAuth + "Content-Length: " + QByteArray::number(kLimit + 1) + "\r\n")
                                   << 413;
}

void TestMcpServer::decidedBeforeTheBody()
{
    QFETCH(QByteArray, headOnly);
    QFETCH(int, status);
    // Only the head is sent, so a status arriving within the wait shows the decision did not
    // depend on the body.
    const RawReply reply = QCoro::waitFor(exchange(_server->port(), {headOnly}, 0, 5000));
    QCOMPARE(reply.status, status);
    QVERIFY(reply.closed);
    QVERIFY(reply.framed);
}

void TestMcpServer::bodyInSmallPieces_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    // paddedPing makes the body exactly this size, so the limit is met to the byte.
    QTest::newRow("1 MiB") << post(paddedPing(kLimit)) << 200;
    QTest::newRow("1 MiB + 1") << post(paddedPing(kLimit + 1)) << 413;
    // Chunks of 3000 give 349 full ones and one of 1576 for 1 MiB (1577 in the +1 row), so the sum
    // crosses the limit rather than any single chunk.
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
    // The 200 answer is the pong for id "big"; a 413 answer carries no body.
    if (status == 200)
        QCOMPARE(reply.body, QByteArray(R"({"jsonrpc":"2.0","id":"big","result":{}})"));
    else
        QCOMPARE(reply.body, QByteArray());
}

void TestMcpServer::expectContinue()
{
    const QByteArray ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    // A head with Expect: 100-continue; the body follows as a second piece.
    const QByteArray h = head(
        "POST", "/mcp", kAuth + "Expect: 100-continue\r\nContent-Length: " + QByteArray::number(ping.size()) + "\r\n");
    const RawReply reply = QCoro::waitFor(exchange(_server->port(), {h, ping}, 200));
    // Exactly one interim 100 comes before the final 200.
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
    // Two complete requests are sent together in one piece.
    const QByteArray one = post(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
    const QByteArray two = post(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
    const RawReply reply = QCoro::waitFor(exchange(_server->port(), {one + two}));
    QCOMPARE(reply.status, 200);
    // Only the first request is answered; the second's bytes are never read as a request.
    QCOMPARE(reply.body, QByteArray(R"({"jsonrpc":"2.0","id":1,"result":{}})"));
    // The whole raw reply holds one status line.
    QCOMPARE(reply.raw.count("HTTP/1.1"), 1);
}

void TestMcpServer::requestsRunSideBySide()
{
    // Eight calls of a tool that returns only when all eight are in progress.
    const int n = 8;
    // The barrier releases only when this many calls have arrived, so requests handled one at a
    // time would never finish within the wait.
    _barriers->count = n;
    std::vector<QCoro::Task<RawReply>> calls;
    for (int i = 0; i < n; ++i) {
        // Each call tags its arguments with its index.
        const QByteArray body = R"({"jsonrpc":"2.0","id":)" + QByteArray::number(i)
            + R"(,"method":"tools/call","params":{"name":"barrier","arguments":{"tag":)" + QByteArray::number(i)
            + "}}}";
        calls.push_back(exchange(_server->port(), {post(body)}, 0, 20000));
    }
    const std::vector<RawReply> replies = QCoro::waitFor(waitAll(std::move(calls)));
    for (int i = 0; i < n; ++i) {
        QCOMPARE(replies[i].status, 200);
        // Each reply must carry its own tag, so answers are not swapped between connections.
        QVERIFY2(replies[i].body.contains("\"structuredContent\":{\"tag\":" + QByteArray::number(i) + "}"),
                 replies[i].body.constData());
    }
}

void TestMcpServer::failureOutsideToolIs500()
{
    // A tool list that throws makes tools/list fail outside any tool.
    auto protocol = std::make_shared<McpProtocol>(
        []() -> std::vector<McpTool> { throw std::runtime_error("list broke"); }, QStringLiteral("1"));
    // A second server on a port of its own; requests name server.port() so that the Host check
    // passes.
    McpServer server(protocol, QString::fromLatin1(kToken), 0);
    QVERIFY(!testing::failureOf(server.start()));
    const RawReply broken = QCoro::waitFor(exchange(
        server.port(), {post(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", kAuth, "/mcp", server.port())}));
    // A failure outside a tool is an HTTP 500 with no body, not a JSON-RPC error.
    QCOMPARE(broken.status, 500);
    QCOMPARE(broken.body, QByteArray());
    QVERIFY(broken.framed);
    // The server goes on serving.
    const RawReply ok = QCoro::waitFor(
        exchange(server.port(), {post(R"({"jsonrpc":"2.0","id":1,"method":"ping"})", kAuth, "/mcp", server.port())}));
    QCOMPARE(ok.status, 200);
}

void TestMcpServer::idleBodyTimesOut()
{
    // The fake clock drives the server's timers, so nothing times out unless the test advances it.
    FakeClock clock;
    auto protocol = std::make_shared<McpProtocol>([] { return std::vector<McpTool>{}; }, QStringLiteral("1"));
    McpServer server(protocol, QString::fromLatin1(kToken), 0, clock);
    QVERIFY(!testing::failureOf(server.start()));
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(QCoro::waitFor(qCoro(socket).waitForConnected(5000)));
    // An authorised head, then a body that stops after three of its ten bytes.
    socket.write(head("POST", "/mcp", kAuth + "Content-Length: 10\r\n", server.port()) + "{\"a");
    // Waits until the server holds the connection before moving time.
    QTRY_COMPARE(server.openConnections(), 1);
    // Gives the server time to read the three body bytes before the clock moves.
    QTest::qWait(50);
    // One millisecond short of the idle limit keeps the connection open; the next millisecond ends
    // it with 408.
    clock.advance(McpServer::idleTimeoutMs - 1);
    QTest::qWait(50);
    QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
    clock.advance(1);
    QByteArray answer;
    // Reads until the 408 shows or the socket closes, then takes the rest. Either way the answer
    // must begin with the 408 status line.
    QTRY_VERIFY((answer += socket.readAll()).startsWith("HTTP/1.1 408 ")
                || socket.state() != QAbstractSocket::ConnectedState);
    answer += socket.readAll();
    QVERIFY2(answer.startsWith("HTTP/1.1 408 "), answer.constData());
}

// The head has one deadline from the connection on: trickling bytes do not move it.
void TestMcpServer::slowHeadMeetsItsDeadline()
{
    FakeClock clock;
    auto protocol = std::make_shared<McpProtocol>([] { return std::vector<McpTool>{}; }, QStringLiteral("1"));
    McpServer server(protocol, QString::fromLatin1(kToken), 0, clock);
    QVERIFY(!testing::failureOf(server.start()));
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(QCoro::waitFor(qCoro(socket).waitForConnected(5000)));
    QTRY_COMPARE(server.openConnections(), 1);
    // Four lines with no empty line after them, so the head never ends.
    const QList<QByteArray> trickle{"POST /mcp HTTP/1.1\r\n", "Host: 127.0.0.1\r\n", "X-A: 1\r\n", "X-B: 2\r\n"};
    // For example, with a head limit of 10000 ms each step is 2500. The four advances then total
    // 9996 ms, and the final advance of 4 ms brings the clock to exactly the limit since the
    // connection.
    const qint64 step = McpServer::headTimeoutMs / trickle.size();
    for (const QByteArray &piece : trickle) {
        socket.write(piece);
        // Each piece is sent out before time moves.
        QVERIFY(socket.waitForBytesWritten(5000));
        QTest::qWait(50);
        QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
        clock.advance(step - 1);
    }
    QTest::qWait(50);
    QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
    // Brings the total time since the connection to headTimeoutMs. A deadline moved by each piece
    // would still be almost a full limit away.
    clock.advance(McpServer::headTimeoutMs - trickle.size() * (step - 1));
    QByteArray answer;
    QTRY_VERIFY((answer += socket.readAll()).startsWith("HTTP/1.1 408 ")
                || socket.state() != QAbstractSocket::ConnectedState);
    answer += socket.readAll();
    QVERIFY2(answer.startsWith("HTTP/1.1 408 "), answer.constData());
}

// Another local user, without the key, opens four times the connections the endpoint holds and
// sends each a head that never ends: the oldest give way, an agent with the key is answered, and
// the descriptors the endpoint holds stay within its cap.
void TestMcpServer::slowHeadFloodKeepsDescriptors()
{
    FakeClock clock; // no deadline passes: the flood holds what it is given for as long as it likes
    auto protocol = std::make_shared<McpProtocol>([] { return std::vector<McpTool>{}; }, QStringLiteral("1"));
    McpServer server(protocol, QString::fromLatin1(kToken), 0, clock);
    QVERIFY(!testing::failureOf(server.start()));
    // Descriptors already open in this process before the flood.
    const int before = test::openDescriptors();

    // Four times the cap, so most connections must be dropped.
    const int flood = 4 * McpServer::maxConnections;
    std::vector<std::unique_ptr<QTcpSocket>> heads;
    for (int i = 0; i < flood; ++i) {
        heads.push_back(std::make_unique<QTcpSocket>());
        heads.back()->connectToHost(QHostAddress::LocalHost, server.port());
    }
    // Counts the flood sockets that are in the given state.
    const auto count = [&](QAbstractSocket::SocketState state) {
        return int(std::count_if(heads.begin(), heads.end(), [&](const auto &h) { return h->state() == state; }));
    };
    // Each writes the first byte of its head once connected; the endpoint drops the oldest.
    QTRY_VERIFY_WITH_TIMEOUT(
        count(QAbstractSocket::ConnectingState) == 0 && count(QAbstractSocket::HostLookupState) == 0, 20000);
    // Only connected sockets write. A single byte starts a head that never ends.
    for (auto &h : heads) {
        if (h->state() == QAbstractSocket::ConnectedState)
            h->write("P");
    }
    // The server keeps exactly maxConnections of them open.
    QTRY_COMPARE_WITH_TIMEOUT(count(QAbstractSocket::ConnectedState), McpServer::maxConnections, 20000);
    QCOMPARE(server.openConnections(), McpServer::maxConnections);

    // Our side of the kept ones and theirs (in this process too), a few for the listening and
    // the test's own: not one for each connection that came.
    QVERIFY2(test::openDescriptors() - before <= 2 * McpServer::maxConnections + 4,
             qPrintable(QString::number(test::openDescriptors() - before)));

    // An agent with the key still gets its pong while the flood holds its connections.
    const RawReply reply = QCoro::waitFor(
        exchange(server.port(), {post(R"({"jsonrpc":"2.0","id":1,"method":"ping"})", kAuth, "/mcp", server.port())}));
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.body, QByteArray(R"({"jsonrpc":"2.0","id":1,"result":{}})"));
    // Serving the agent did not lift the count over the cap.
    QVERIFY(server.openConnections() <= McpServer::maxConnections);
}

// When every place serves an agent's request, a newcomer is turned away at once and those being
// served are not touched.
void TestMcpServer::busyPlacesRefuseNewcomers()
{
    // A barrier group of its own, so the shared group's count is left alone.
    auto barriers = std::make_shared<BarrierGroup>();
    barriers->count = McpServer::maxConnections + 1; // held until released by hand
    McpToolTable table;
    table.add(barrierTool(barriers));
    auto protocol = std::make_shared<McpProtocol>([table] { return table.tools(false); }, QStringLiteral("1"));
    McpServer server(protocol, QString::fromLatin1(kToken), 0);
    QVERIFY(!testing::failureOf(server.start()));
    const quint16 port = server.port();
    std::vector<Completion<RawReply>> busy;
    // Fills every place with a barrier call that cannot return yet; each call is kept as a
    // Completion and awaited after the release.
    for (int i = 0; i < McpServer::maxConnections; ++i)
        busy.push_back(
            share(exchange(port,
                           {post(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"barrier"}})", kAuth,
                                 "/mcp", port)},
                           0, 30000)));
    // Waits until every place is inside the tool.
    QTRY_VERIFY_WITH_TIMEOUT(barriers->current && barriers->current->arrived == McpServer::maxConnections, 20000);
    // Kept so that it can be released after the newcomer is checked.
    const std::shared_ptr<Barrier> barrier = barriers->current;

    // A ping with the key from a newcomer while all places are busy.
    const RawReply refused = QCoro::waitFor(
        exchange(port, {post(R"({"jsonrpc":"2.0","id":2,"method":"ping"})", kAuth, "/mcp", port)}, 0, 5000));
    QVERIFY(refused.closed);
    // The answer is sent before the close; a reset that overtakes it leaves no status.
    QVERIFY2(refused.status == 503 || refused.status == 0, refused.raw.constData());
    // The refusal took no place and dropped none of the busy connections.
    QCOMPARE(server.openConnections(), McpServer::maxConnections);

    // Releasing the barrier lets every held call finish, and each must still get 200.
    barrier->all.setValue();
    for (auto &pending : busy) {
        const RawReply reply =
            QCoro::waitFor([](Completion<RawReply> c) -> QCoro::Task<RawReply> { co_return co_await c; }(pending));
        QCOMPARE(reply.status, 200);
    }
}

// A failed accept (no descriptor left) stops a listening socket; the endpoint listens again once
// descriptors are back, instead of staying deaf.
void TestMcpServer::acceptingResumesAfterDescriptorsRunOut()
{
    FakeClock clock;
    auto protocol = std::make_shared<McpProtocol>([] { return std::vector<McpTool>{}; }, QStringLiteral("1"));
    McpServer server(protocol, QString::fromLatin1(kToken), 0, clock);
    QVERIFY(!testing::failureOf(server.start()));
    gServerWarnings.clear();
    // From here on, the server's warnings are collected instead of printed.
    gPreviousHandler = qInstallMessageHandler(keepServerWarnings);
    QTcpSocket client;
    {
        test::DescriptorsUsedUp full(1); // one left, for the client's socket
        QVERIFY(full.filled());
        // The client takes the last descriptor, so the server's accept has none and fails.
        client.connectToHost(QHostAddress::LocalHost, server.port());
        // Waits for the server's warning about the failed accept; leaving the scope frees the
        // descriptors again.
        QTRY_VERIFY_WITH_TIMEOUT(!gServerWarnings.isEmpty(), 10000);
    }
    // The old handler is put back before any check can print.
    qInstallMessageHandler(gPreviousHandler);
    QVERIFY2(gServerWarnings.first().startsWith(QLatin1String("cannot accept a connection")),
             qPrintable(gServerWarnings.first()));
    // The client counts as connected through the system's listen queue, although the server has
    // not accepted it.
    QTRY_COMPARE(client.state(), QAbstractSocket::ConnectedState);
    QCOMPARE(server.openConnections(), 0);

    // After acceptRetryMs the server accepts again and takes the waiting client.
    clock.advance(McpServer::acceptRetryMs);
    client.write(post(R"({"jsonrpc":"2.0","id":1,"method":"ping"})", kAuth, "/mcp", server.port()));
    QByteArray answer;
    // Waits until the end of the head and the first brace of the body have arrived.
    QTRY_VERIFY_WITH_TIMEOUT((answer += client.readAll()).contains("\r\n\r\n{"), 10000);
    QVERIFY2(answer.startsWith("HTTP/1.1 200 "), answer.constData());
}

// Without a descriptor for the listening socket the failure says so, not that the port is taken.
void TestMcpServer::startWithoutDescriptorsSaysSo()
{
    auto protocol = std::make_shared<McpProtocol>([] { return std::vector<McpTool>{}; }, QStringLiteral("1"));
    McpServer server(protocol, QString::fromLatin1(kToken), 0);
    std::exception_ptr error;
    {
        // No descriptor is left at all, so the listening socket cannot be created.
        test::DescriptorsUsedUp full;
        QVERIFY(full.filled());
        error = testing::failureOf(server.start());
    }
    // The failure is a ResourceExhaustedError, not a McpBindError.
    QVERIFY(testing::failsWith<ResourceExhaustedError>(error));
    QVERIFY(!testing::failsWith<McpBindError>(error));
    QVERIFY(!server.isListening());
    // Once descriptors are back, calling start on the same server succeeds.
    QVERIFY(!testing::failureOf(server.start()));
    QVERIFY(server.isListening());
}

void TestMcpServer::bindFailureIsTyped()
{
    // holder keeps a loopback port busy for the server to try.
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
    auto protocol = std::make_shared<McpProtocol>([] { return std::vector<McpTool>{}; }, QStringLiteral("1"));
    McpServer server(protocol, QString::fromLatin1(kToken), holder.serverPort());
    const std::exception_ptr error = testing::failureOf(server.start());
    QVERIFY(testing::failsWith<McpBindError>(error));
    // The same failure matches both McpBindError and SocketError.
    QVERIFY(testing::failsWith<SocketError>(error));
    try {
        std::rethrow_exception(error);
    } catch (const McpBindError &e) {
        // The message names the port, and e.port() gives the same port.
        QCOMPARE(e.message(),
                 QStringLiteral("Порт %1 занят — возможно, Velmo уже открыта в другом окне").arg(holder.serverPort()));
        QCOMPARE(e.port(), holder.serverPort());
    }
    QVERIFY(!server.isListening());
}

void TestMcpServer::loopbackIPv4Only()
{
    // The IPv6 loopback is not answered on the shared server's port.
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
    // A group of its own with a count no test reaches, so the call stays inside the tool until
    // released by hand.
    auto barriers = std::make_shared<BarrierGroup>();
    barriers->count = 1000; // never reached
    McpToolTable table;
    table.add(barrierTool(barriers));
    auto protocol = std::make_shared<McpProtocol>([table] { return table.tools(false); }, QStringLiteral("1"));
    McpServer server(protocol, QString::fromLatin1(kToken), 0);
    QVERIFY(!testing::failureOf(server.start()));
    const quint16 port = server.port();
    auto pending = share(exchange(
        port,
        {post(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"barrier"}})", kAuth, "/mcp", port)}));
    // Waits until the call is inside the tool.
    QTRY_VERIFY(barriers->current && barriers->current->arrived == 1);
    const std::shared_ptr<Barrier> barrier = barriers->current;
    // Stops the server while the call is still in progress.
    QVERIFY(!testing::failureOf(server.stop()));
    QVERIFY(!server.isListening());
    const RawReply dropped =
        QCoro::waitFor([](Completion<RawReply> c) -> QCoro::Task<RawReply> { co_return co_await c; }(pending));
    // The client sees the connection close with no status line.
    QVERIFY(dropped.closed);
    QCOMPARE(dropped.status, 0);
    // The handler finishing later finds its connection gone and writes nothing.
    barrier->all.setValue();
    // The connection count drops to 0 once the held handler has finished.
    QTRY_COMPARE(server.openConnections(), 0);
    // The port is free again.
    QTcpServer again;
    // Binding the same port succeeds, so stop released it.
    QVERIFY(again.listen(QHostAddress::LocalHost, port));
}

QTEST_GUILESS_MAIN(TestMcpServer)
#include "test_mcp_server.moc"
