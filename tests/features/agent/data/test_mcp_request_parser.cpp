// The HTTP request parser on its own: framing, limits and the pause after the head.
#include "features/agent/data/mcp_request_parser.h"

#include <QTest>

using namespace velmo;
using State = McpRequestParser::State;

namespace {
// The request line and Host header that most rows start from. Each row adds its own header lines
// and the empty line that ends the head.
const QByteArray kHead = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n";

// Feeds `bytes` in pieces of `step` bytes, accepting the body once the head is done.
McpRequestParser parseAll(const QByteArray &bytes, qsizetype step, qsizetype limit = 1048576)
{
    // The default limit of 1048576 bytes is the 1 MiB cap that bodyLimit_data tests at its edge.
    McpRequestParser p(limit);
    // Feeding stops as soon as the parser fails or completes, so bytes after that point are never
    // offered.
    for (qsizetype i = 0; i < bytes.size() && p.state() != State::Failed && p.state() != State::Complete; i += step) {
        // std::min shortens the last piece: 16 bytes in steps of 7 are fed as 7, 7 and 2.
        p.feed(QByteArrayView(bytes).sliced(i, std::min(step, bytes.size() - i)));
        // The parser pauses after the head and reads no body until acceptBody. Without this call a
        // request with a body would stay in HeadDone and never reach Complete.
        if (p.state() == State::HeadDone)
            p.acceptBody();
    }
    return p;
}

// Frames body in chunked transfer coding: each piece gets its size in lower-case hex and a CRLF,
// and a zero-size chunk with an empty trailer section ends it. For 16 bytes in chunks of 3 that is
// five chunks of size 3 and one of size 1.
QByteArray chunked(const QByteArray &body, int chunk)
{
    QByteArray out;
    for (qsizetype i = 0; i < body.size(); i += chunk) {
        const QByteArray part = body.mid(i, chunk);
        out += QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n";
    }
    return out + "0\r\n\r\n";
}
} // namespace

// Each slot feeds hand-written bytes to McpRequestParser and checks its state, the parsed request
// or the failure status. The _data slots supply one row per case.
class TestMcpRequestParser : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void wellFormed_data();
    void wellFormed();
    void failures_data();
    void failures();
    void pausesAfterHead();
    void bodyLimit_data();
    void bodyLimit();
    void headersAreLowerCasedAndTrimmed();
    void expectContinue();
};

void TestMcpRequestParser::wellFormed_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");

    // A body framed by Content-Length, the baseline that the other rows vary.
    QTest::newRow("content length") << kHead + "Content-Length: 5\r\n\r\nhello" << QByteArray("POST")
                                    << QByteArray("/mcp") << QByteArray("hello");
    QTest::newRow("no body") << QByteArray("GET /mcp HTTP/1.1\r\n\r\n") << QByteArray("GET") << QByteArray("/mcp")
                             << QByteArray();
    // The query is cut off at the '?', even though it holds a '/' of its own.
    QTest::newRow("query dropped from path") << QByteArray("POST /mcp?a=1&b=/x HTTP/1.1\r\nContent-Length: 0\r\n\r\n")
                                             << QByteArray("POST") << QByteArray("/mcp") << QByteArray();
    // An absolute-form target keeps only its path; scheme, authority and query are dropped.
    QTest::newRow("absolute form") << QByteArray(
        "POST http://127.0.0.1:47811/mcp?x HTTP/1.1\r\nContent-Length: 1\r\n\r\n{")
                                   << QByteArray("POST") << QByteArray("/mcp") << QByteArray("{");
    // With nothing after the authority, the path is empty rather than '/'.
    QTest::newRow("absolute form without path") << QByteArray("GET http://127.0.0.1:47811 HTTP/1.1\r\n\r\n")
                                                << QByteArray("GET") << QByteArray("") << QByteArray();
    // Lines ended by LF alone are accepted, here in an HTTP/1.0 request.
    QTest::newRow("bare line feeds") << QByteArray("POST /mcp HTTP/1.0\nContent-Length: 2\n\nok") << QByteArray("POST")
                                     << QByteArray("/mcp") << QByteArray("ok");
    // Empty lines before the request line are skipped.
    QTest::newRow("empty lines before") << QByteArray("\r\n\r\nPOST /mcp HTTP/1.1\r\n\r\n") << QByteArray("POST")
                                        << QByteArray("/mcp") << QByteArray();
    QTest::newRow("chunked") << kHead + "Transfer-Encoding: chunked\r\n\r\n" + chunked("0123456789abcdef", 3)
                             << QByteArray("POST") << QByteArray("/mcp") << QByteArray("0123456789abcdef");
    // The coding name matches in any case. Chunk extensions after ';' and a trailing space on a
    // size line are ignored, and trailer fields never reach the body.
    QTest::newRow("chunk extensions and trailers")
        << kHead + "Transfer-Encoding: Chunked\r\n\r\n4;name=value\r\nwiki\r\n5 \r\npedia\r\n0\r\nX-Trailer: 1\r\n\r\n"
        << QByteArray("POST") << QByteArray("/mcp") << QByteArray("wikipedia");
    // Hex digits are read in either case: size A is a 10-byte chunk.
    QTest::newRow("upper-case hex") << kHead + "Transfer-Encoding: chunked\r\n\r\nA\r\n0123456789\r\n0\r\n\r\n"
                                    << QByteArray("POST") << QByteArray("/mcp") << QByteArray("0123456789");
    // The explicit length 4 keeps the leading NUL inside the array. The body must come back byte
    // for byte, CRLF and 0xff included.
    QTest::newRow("binary body") << kHead + "Content-Length: 4\r\n\r\n" + QByteArray("\0\r\n\xff", 4)
                                 << QByteArray("POST") << QByteArray("/mcp") << QByteArray("\0\r\n\xff", 4);
}

void TestMcpRequestParser::wellFormed()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    // The same request whole, in pieces of 7 bytes, and byte by byte.
    for (qsizetype step : {bytes.size(), qsizetype(7), qsizetype(1)}) {
        // Every step size must give the same request, so no case depends on where one feed call
        // ends.
        const McpRequestParser p = parseAll(bytes, step);
        // States are compared as ints so that a mismatch prints two numbers.
        QCOMPARE(int(p.state()), int(State::Complete));
        QCOMPARE(p.request().method, method);
        QCOMPARE(p.request().path, path);
        QCOMPARE(p.request().body, body);
    }
}

void TestMcpRequestParser::failures_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("status");

    // A doubled space, a missing or lower-case version, a target not starting with '/', a '/' in
    // the method and a control byte in the target all fail the request line with 400. HTTP/2.0
    // gets 505 instead.
    QTest::newRow("two spaces") << QByteArray("POST  /mcp HTTP/1.1\r\n\r\n") << 400;
    QTest::newRow("no version") << QByteArray("POST /mcp\r\n\r\n") << 400;
    QTest::newRow("lower-case version") << QByteArray("POST /mcp http/1.1\r\n\r\n") << 400;
    QTest::newRow("HTTP/2") << QByteArray("POST /mcp HTTP/2.0\r\n\r\n") << 505;
    QTest::newRow("relative target") << QByteArray("POST mcp HTTP/1.1\r\n\r\n") << 400;
    QTest::newRow("method with slash") << QByteArray("PO/ST /mcp HTTP/1.1\r\n\r\n") << 400;
    QTest::newRow("control char in target") << QByteArray("POST /m\x01p HTTP/1.1\r\n\r\n") << 400;
    // A 9000-byte target makes the request line too long, which is 414 rather than the 431 of an
    // overlong header line.
    QTest::newRow("request line too long") << "GET /" + QByteArray(9000, 'a') + " HTTP/1.1\r\n\r\n" << 414;
    // A header line needs a colon, with no space between the name and the colon.
    QTest::newRow("no colon") << kHead + "Broken\r\n\r\n" << 400;
    QTest::newRow("space before colon") << kHead + "Content-Length : 1\r\n\r\nx" << 400;
    // A folded continuation line starting with spaces is refused rather than joined to the line
    // above.
    QTest::newRow("folded header") << kHead + "X-A: 1\r\n  2\r\n\r\n" << 400;
    // A CR that is not followed by LF inside a value is refused.
    QTest::newRow("lone carriage return") << kHead + "X-A: 1\r2\r\n\r\n" << 400;
    // The length 9 keeps the NUL inside the array.
    QTest::newRow("NUL in value") << kHead + QByteArray("X-A: \0\r\n\r\n", 9) << 400;
    QTest::newRow("header line too long") << kHead + "X-A: " + QByteArray(9000, 'a') + "\r\n\r\n" << 431;
    // Each of the nine lines is shorter than the 9000-byte line of the row above. Together they
    // pass 72 000 bytes, so this failure comes from the size of the whole head.
    QTest::newRow("head too long") << kHead
            + QByteArray("X-A: ").append(QByteArray(8000, 'a')).append("\r\n").repeated(9)
            + "\r\n" << 431;
    // 101 copies of X-A plus the Host line of kHead.
    QTest::newRow("too many headers") << kHead + QByteArray("X-A: 1\r\n").repeated(101) + "\r\n" << 431;
    QTest::newRow("length not a number") << kHead + "Content-Length: 12a\r\n\r\n" << 400;
    QTest::newRow("negative length") << kHead + "Content-Length: -1\r\n\r\n" << 400;
    // Two Content-Length lines, or a list in one line, are refused even when the values agree.
    QTest::newRow("two lengths") << kHead + "Content-Length: 1\r\nContent-Length: 1\r\n\r\nx" << 400;
    QTest::newRow("length list") << kHead + "Content-Length: 1, 1\r\n\r\nx" << 400;
    // Twenty decimal digits exceed a 64-bit integer. An unreadable length is 400, while an
    // overflowing chunk size further down is 413.
    QTest::newRow("huge length") << kHead + "Content-Length: 99999999999999999999\r\n\r\n" << 400;
    // A request with both framings is refused outright, not resolved in favour of one of them.
    QTest::newRow("length and chunked") << kHead + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"
                                        << 400;
    // A coding other than a single chunked gets 501, and so does chunked named on two lines.
    QTest::newRow("gzip") << kHead + "Transfer-Encoding: gzip, chunked\r\n\r\n" << 501;
    QTest::newRow("chunked twice") << kHead + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n" << 501;
    // Chunked coding in an HTTP/1.0 request is 400, not 501.
    QTest::newRow("chunked in HTTP/1.0") << QByteArray("POST /mcp HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n")
                                         << 400;
    QTest::newRow("chunk size not hex") << kHead + "Transfer-Encoding: chunked\r\n\r\nzz\r\n" << 400;
    // A size line must start with hex digits before any extension.
    QTest::newRow("chunk size missing") << kHead + "Transfer-Encoding: chunked\r\n\r\n;x\r\n" << 400;
    // The size says 2, but 3 bytes come before the CRLF.
    QTest::newRow("chunk data too long") << kHead + "Transfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n" << 400;
    // The row has no CRLF after the 2000-byte extension, so the parser has to fail on the length
    // of the size line alone.
    QTest::newRow("chunk size line too long")
        << kHead + "Transfer-Encoding: chunked\r\n\r\n1;" + QByteArray(2000, 'x') << 400;
    // Twenty hex digits are 80 bits; a size that cannot fit counts as too large, so 413.
    QTest::newRow("chunk size overflow") << kHead + "Transfer-Encoding: chunked\r\n\r\nffffffffffffffffffff\r\n" << 413;
}

void TestMcpRequestParser::failures()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, status);
    // Whole and byte by byte only: the failure and its status must not depend on how the bytes are
    // split.
    for (qsizetype step : {bytes.size(), qsizetype(1)}) {
        const McpRequestParser p = parseAll(bytes, step);
        QCOMPARE(int(p.state()), int(State::Failed));
        QCOMPARE(p.failureStatus(), status);
    }
}

void TestMcpRequestParser::pausesAfterHead()
{
    McpRequestParser p;
    // The whole request and 9 bytes more arrive in one feed, yet the parser stops at the end of
    // the head.
    p.feed(kHead + "Content-Length: 4\r\n\r\nbody and more");
    QCOMPARE(int(p.state()), int(State::HeadDone));
    QVERIFY(p.headComplete());
    QVERIFY(p.request().body.isEmpty());
    // More bytes while paused are kept, not read.
    p.feed("!");
    QCOMPARE(int(p.state()), int(State::HeadDone));
    // acceptBody takes the 4 body bytes from what was kept.
    p.acceptBody();
    QCOMPARE(int(p.state()), int(State::Complete));
    QCOMPARE(p.request().body, QByteArray("body"));
    // 'body and more' is 13 bytes and '!' one more. Four bytes go to the body, and 10 stay unread
    // for the caller.
    QCOMPARE(p.trailingBytes(), qsizetype(10));
    // A failed head is not complete.
    McpRequestParser bad;
    // A line with no spaces fails as a request line, so the head never completes.
    bad.feed("nonsense\r\n");
    QVERIFY(!bad.headComplete());
    QCOMPARE(int(bad.state()), int(State::Failed));
}

void TestMcpRequestParser::bodyLimit_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("state");
    // 1 MiB, the same as the default limit of parseAll.
    const int limit = 1048576;
    const QByteArray exact(limit, 'x');
    const QByteArray over(limit + 1, 'x');
    QTest::newRow("length exact") << kHead + "Content-Length: " + QByteArray::number(limit) + "\r\n\r\n" + exact
                                  << int(State::Complete);
    // No body is sent: a declared length over the limit fails on the head alone.
    QTest::newRow("length one over") << kHead + "Content-Length: " + QByteArray::number(limit + 1) + "\r\n\r\n"
                                     << int(State::Failed);
    // Chunks of 1000 give 1048 full chunks and one of 576. The limit is reached by the sum of the
    // chunks, not by any single one.
    QTest::newRow("chunked exact") << kHead + "Transfer-Encoding: chunked\r\n\r\n" + chunked(exact, 1000)
                                   << int(State::Complete);
    // The same split with one byte more makes the last chunk 577 bytes.
    QTest::newRow("chunked one over") << kHead + "Transfer-Encoding: chunked\r\n\r\n" + chunked(over, 1000)
                                      << int(State::Failed);
    // chunked(exact, 4096) is 256 chunks of 4096 bytes. chopped(5) removes the closing "0\r\n\r\n"
    // so that one more 1-byte chunk can follow, and only that last chunk crosses the limit.
    QTest::newRow("chunked one over in the last chunk")
        << kHead + "Transfer-Encoding: chunked\r\n\r\n" + chunked(exact, 4096).chopped(5) + "1\r\nx\r\n0\r\n\r\n"
        << int(State::Failed);
}

void TestMcpRequestParser::bodyLimit()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, state);
    // Every row is fed in pieces of 1500 bytes.
    const McpRequestParser p = parseAll(bytes, 1500);
    QCOMPARE(int(p.state()), state);
    // Every over-limit row must fail with 413, whether the size was declared in the head or
    // counted from the chunks.
    if (state == int(State::Failed))
        QCOMPARE(p.failureStatus(), 413);
    else
        QCOMPARE(p.request().body.size(), qsizetype(1048576));
}

void TestMcpRequestParser::headersAreLowerCasedAndTrimmed()
{
    // Values lose spaces and tabs at both ends. Names compare without case, so Origin and ORIGIN
    // are one name given twice. An empty value still counts as present.
    const McpRequestParser p =
        parseAll(kHead + "Authorization: \t Bearer abc \t\r\nOrigin: a\r\nORIGIN: b\r\nX-Empty:\r\n\r\n", 3);
    QCOMPARE(int(p.state()), int(State::Complete));
    QCOMPARE(p.request().header("authorization").value_or("?"), QByteArray("Bearer abc"));
    QCOMPARE(p.request().header("host").value_or("?"), QByteArray("127.0.0.1"));
    // value_or("?") tells an empty value apart from a missing header.
    QCOMPARE(p.request().header("x-empty").value_or("?"), QByteArray(""));
    // A repeated header has no single value.
    QVERIFY(!p.request().header("origin"));
    // headerCount still sees both lines even though header() refuses to pick one.
    QCOMPARE(p.request().headerCount("origin"), 2);
    QVERIFY(!p.request().header("missing"));
}

void TestMcpRequestParser::expectContinue()
{
    McpRequestParser p;
    // The expectation token matches in any case.
    p.feed(kHead + "Expect: 100-Continue\r\nContent-Length: 2\r\n\r\n");
    QVERIFY(p.expectsContinue());
    McpRequestParser none;
    // Without a Content-Length there is no body to wait for.
    none.feed(kHead + "Expect: 100-continue\r\n\r\n");
    QVERIFY(!none.expectsContinue()); // nothing to continue with
}

QTEST_GUILESS_MAIN(TestMcpRequestParser)
#include "test_mcp_request_parser.moc"
