/*
 * Turns a byte stream into one HTTP/1.x request, one step at a time. feed() appends to a buffer
 * and advance() runs the state machine: lines are taken with readLine(), the request line and
 * header fields are checked as they come, and finishHead() picks the body framing and stops in
 * HeadDone. Only acceptBody() lets reading go on, through Content-Length or chunked framing, to
 * Complete. Any malformed or oversized part moves to Failed with the status to answer. _pos marks
 * consumed bytes, _scan avoids searching the same bytes twice for a line feed, and compact() drops
 * the consumed prefix.
 */
#include "features/agent/data/mcp_request_parser.h"

#include "quillbase/text/text_chars.h"

#include <QList>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace velmo {

namespace {

// The tchar set of HTTP tokens. The '\0' test is needed because strchr also finds the string's
// terminator.
bool isTokenChar(char c)
{
    const auto u = static_cast<unsigned char>(c);
    if (u >= '0' && u <= '9')
        return true;
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z'))
        return true;
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

bool isToken(QByteArrayView s)
{
    return !s.isEmpty() && std::all_of(s.begin(), s.end(), isTokenChar);
}

// Horizontal tab, space, visible ASCII and every byte of 0x80 and above pass. NUL, the other
// control bytes and DEL fail the header line.
bool isFieldValueChar(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u != 0x7f);
}

// Strips only spaces and tabs at both ends; inner white space is kept.
QByteArray trimmedOws(QByteArrayView s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
        --e;
    return s.sliced(b, e - b).toByteArray();
}

} // namespace

// A header sent twice gives none, just like an absent one. Callers that must tell these apart use
// headerCount().
std::optional<QByteArray> McpHttpRequest::header(QByteArrayView lowerName) const
{
    std::optional<QByteArray> found;
    for (const auto &[name, value] : headers) {
        if (name == lowerName) {
            if (found)
                return std::nullopt;
            found = value;
        }
    }
    return found;
}

int McpHttpRequest::headerCount(QByteArrayView lowerName) const
{
    return int(std::count_if(headers.begin(), headers.end(), [&](const auto &h) { return h.first == lowerName; }));
}

McpRequestParser::McpRequestParser(qsizetype bodyLimit) : _bodyLimit(bodyLimit)
{
}

// Once the request is complete or has failed, new bytes are not even buffered, so trailingBytes()
// counts only what was already in the buffer at that point.
void McpRequestParser::feed(QByteArrayView data)
{
    if (_state == State::Failed || _state == State::Complete)
        return;
    _buffer.append(data);
    advance();
}

// Bytes of the body that arrived together with the head are already buffered, and advance() goes
// on with them here.
void McpRequestParser::acceptBody()
{
    if (_state != State::HeadDone)
        return;
    startBody();
    advance();
}

void McpRequestParser::fail(int status)
{
    _state = State::Failed;
    _failure = status;
}

// Removing the prefix only when at least 64 KiB is consumed or nothing is left avoids a copy after
// every short line. Example: _pos 70000, _scan 70050 and size 70100 become _pos 0, _scan 50 and
// size 100.
void McpRequestParser::compact()
{
    // Keeps the buffer from holding what has been consumed already.
    if (_pos > 0 && (_pos >= 65536 || _pos == _buffer.size())) {
        _buffer.remove(0, _pos);
        _scan = std::max<qsizetype>(0, _scan - _pos);
        _pos = 0;
    }
}

// Returns true with a line that has no line ending. Both CRLF and a bare LF end a line. When no LF
// is there yet, _scan remembers how far the buffer was searched, so a long line that arrives in
// small pieces is scanned only once.
bool McpRequestParser::readLine(qsizetype limit, int tooLongStatus, QByteArray *line)
{
    const qsizetype from = std::max(_pos, _scan);
    const qsizetype nl = _buffer.indexOf('\n', from);
    if (nl < 0) {
        _scan = _buffer.size();
        // A line that is already longer than the limit fails here, without waiting for its line
        // feed.
        if (_buffer.size() - _pos > limit)
            fail(tooLongStatus);
        return false;
    }
    qsizetype end = nl;
    if (end > _pos && _buffer[end - 1] == '\r')
        --end;
    // The limit counts only the line's content: a line of 8192 bytes plus CRLF passes the 8192
    // check.
    if (end - _pos > limit) {
        fail(tooLongStatus);
        return false;
    }
    *line = _buffer.sliced(_pos, end - _pos);
    _pos = nl + 1;
    _scan = _pos;
    // A carriage return anywhere but before the line feed is not HTTP.
    if (line->contains('\r')) {
        fail(400);
        return false;
    }
    return true;
}

// Loops while progress is possible and stops when readLine needs more bytes or a state change ends
// the loop (HeadDone, Complete, Failed).
void McpRequestParser::advance()
{
    while (_state == State::Head || _state == State::Body) {
        if (_state == State::Head) {
            const qsizetype before = _pos;
            QByteArray line;
            // A too-long request line answers 414; a too-long header line answers 431.
            if (!readLine(maxLineLength, _requestLineSeen ? 431 : 414, &line))
                break;
            // Head size counts line endings too, so 65536 bytes of head, blank lines included, is
            // the cap.
            _headBytes += _pos - before;
            if (_headBytes > maxHeadLength) {
                fail(431);
                break;
            }
            if (!_requestLineSeen) {
                if (!line.isEmpty()) // empty lines before the request line are tolerated
                    parseRequestLine(line);
            } else if (line.isEmpty()) {
                finishHead();
            } else {
                parseHeaderLine(line);
            }
        } else {
            const qsizetype before = _pos;
            const State was = _state;
            readBody();
            // Body reading has stalled when neither the state nor the read position moved; waiting
            // for more bytes is then the only option.
            if (_state == was && _pos == before)
                break; // needs more bytes
        }
    }
    compact();
}

void McpRequestParser::parseRequestLine(const QByteArray &line)
{
    // Splitting on single spaces means a doubled space gives an empty part or a fourth part, and
    // both are refused.
    const QList<QByteArray> parts = line.split(' ');
    if (parts.size() != 3 || !isToken(parts[0]) || parts[1].isEmpty()) {
        fail(400);
        return;
    }
    for (char c : parts[1]) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) {
            fail(400);
            return;
        }
    }
    const QByteArray &version = parts[2];
    // A malformed version such as "HTTP/11" answers 400; a well-formed but unsupported one such as
    // "HTTP/2.0" answers 505.
    if (version.size() != 8 || !version.startsWith("HTTP/") || version[6] != '.' || !std::isdigit(uchar(version[5]))
        || !std::isdigit(uchar(version[7]))) {
        fail(400);
        return;
    }
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
        fail(505);
        return;
    }
    _request.method = parts[0];
    _request.target = parts[1];
    _request.version = version;

    QByteArray target = parts[1];
    const QByteArray lower = target.toLower();
    if (lower.startsWith("http://") || lower.startsWith("https://")) {
        const qsizetype authority = target.indexOf("//") + 2;
        qsizetype slash = authority;
        while (slash < target.size() && target[slash] != '/' && target[slash] != '?')
            ++slash;
        target = target.mid(slash);
    } else if (!target.startsWith('/') && target != "*") {
        fail(400);
        return;
    }
    const qsizetype q = target.indexOf('?');
    _request.path = q < 0 ? target : target.left(q);
    _requestLineSeen = true;
}

void McpRequestParser::parseHeaderLine(const QByteArray &line)
{
    // A leading space or tab would continue the previous field (obsolete line folding), which is
    // refused.
    if (line[0] == ' ' || line[0] == '\t') { // obsolete line folding
        fail(400);
        return;
    }
    const qsizetype colon = line.indexOf(':');
    // Because white space is not a token character, "Host : x" fails here too.
    if (colon <= 0 || !isToken(QByteArrayView(line).first(colon))) {
        fail(400);
        return;
    }
    const QByteArrayView raw = QByteArrayView(line).sliced(colon + 1);
    if (!std::all_of(raw.begin(), raw.end(), isFieldValueChar)) {
        fail(400);
        return;
    }
    // The 101st field line answers 431 before it is stored.
    if (int(_request.headers.size()) >= maxHeaderCount) {
        fail(431);
        return;
    }
    _request.headers.emplace_back(line.left(colon).toLower(), trimmedOws(raw));
}

void McpRequestParser::finishHead()
{
    _headDone = true;
    // Both framings and several Transfer-Encoding fields are counted first, since header() hides
    // duplicates.
    const int teCount = _request.headerCount("transfer-encoding");
    const int clCount = _request.headerCount("content-length");
    if (teCount > 0) {
        // A request with both framings, or chunked in HTTP/1.0, is how smuggling starts: refuse it.
        if (clCount > 0 || _request.version == "HTTP/1.0") {
            fail(400);
            return;
        }
        QByteArray codings;
        for (const auto &[name, value] : _request.headers) {
            if (name == "transfer-encoding")
                codings += (codings.isEmpty() ? "" : ",") + value;
        }
        if (codings.toLower() != "chunked") {
            fail(501);
            return;
        }
        _mode = BodyMode::Chunked;
    } else if (clCount > 0) {
        const QByteArray value = _request.header("content-length").value_or(QByteArray());
        // At most 18 digits keeps toLongLong within range. A sign, spaces or a second
        // Content-Length field answer 400.
        if (clCount > 1 || value.isEmpty() || value.size() > 18
            || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            fail(400);
            return;
        }
        _mode = BodyMode::Length;
        _remaining = qsizetype(value.toLongLong());
    }
    // Expect is honoured only when there is a body to wait for and only in HTTP/1.1.
    if (_mode != BodyMode::None && _request.version == "HTTP/1.1") {
        if (auto expect = _request.header("expect"); expect && expect->toLower() == "100-continue")
            _expectContinue = true;
    }
    _state = State::HeadDone;
}

void McpRequestParser::startBody()
{
    switch (_mode) {
    case BodyMode::None:
        _state = State::Complete;
        return;
    case BodyMode::Length:
        // The size limit is applied only once the head has been accepted, so a request refused by
        // its head never gets 413. Reserving after the check keeps the reservation within the
        // limit.
        if (_remaining > _bodyLimit) {
            fail(413);
            return;
        }
        _request.body.reserve(_remaining);
        _state = _remaining == 0 ? State::Complete : State::Body;
        return;
    case BodyMode::Chunked:
        _chunkStep = ChunkStep::Size;
        _state = State::Body;
        return;
    }
}

void McpRequestParser::readBody()
{
    if (_mode == BodyMode::Chunked) {
        readChunked();
        return;
    }
    // Takes whatever part of the remaining length is buffered; any bytes beyond it stay as
    // trailing bytes.
    const qsizetype take = std::min(_remaining, _buffer.size() - _pos);
    _request.body.append(QByteArrayView(_buffer).sliced(_pos, take));
    _pos += take;
    _remaining -= take;
    if (_remaining == 0)
        _state = State::Complete;
}

void McpRequestParser::readChunked()
{
    QByteArray line;
    switch (_chunkStep) {
    case ChunkStep::Size: {
        // Chunk extensions after ';' are ignored, and white space around the size digits is
        // trimmed.
        if (!readLine(maxChunkLineLength, 400, &line))
            return;
        const qsizetype ext = line.indexOf(';');
        const QByteArray digits = trimmedOws(ext < 0 ? QByteArrayView(line) : QByteArrayView(line).first(ext));
        if (digits.isEmpty()) {
            fail(400);
            return;
        }
        qsizetype size = 0;
        for (char c : digits) {
            // A negative value refuses the byte as a hex digit.
            const int v = textchars::hexValue(char16_t(uchar(c)));
            if (v < 0) {
                fail(400);
                return;
            }
            size = size * 16 + v;
            // The body may never hold more than the limit: refuse as soon as a chunk would pass it.
            if (size > _bodyLimit - _request.body.size()) {
                fail(413);
                return;
            }
        }
        if (size == 0) {
            _chunkStep = ChunkStep::Trailer;
        } else {
            _remaining = size;
            _chunkStep = ChunkStep::Data;
        }
        return;
    }
    case ChunkStep::Data: {
        const qsizetype take = std::min(_remaining, _buffer.size() - _pos);
        _request.body.append(QByteArrayView(_buffer).sliced(_pos, take));
        _pos += take;
        _remaining -= take;
        if (_remaining == 0)
            _chunkStep = ChunkStep::DataEnd;
        return;
    }
    case ChunkStep::DataEnd:
        // After the chunk data only an empty line may follow; any byte before its CRLF answers
        // 400.
        if (!readLine(2, 400, &line))
            return;
        if (!line.isEmpty())
            fail(400);
        else
            _chunkStep = ChunkStep::Size;
        return;
    case ChunkStep::Trailer:
        // Trailer fields are read and counted but not parsed or stored. The blank line ends the
        // request.
        if (!readLine(maxLineLength, 431, &line))
            return;
        if (line.isEmpty()) {
            _state = State::Complete;
            return;
        }
        _trailerBytes += line.size();
        if (_trailerBytes > maxHeadLength)
            fail(431);
        return;
    }
}

} // namespace velmo
