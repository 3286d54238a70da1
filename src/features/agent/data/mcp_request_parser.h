#pragma once

// An incremental HTTP/1.x request parser for the agent endpoint. It holds no socket: bytes go in
// as they arrive, in pieces of any size, and it stops after the head so that the server can refuse
// a request (path, origin, key, method) before a single byte of its body is read. Every length it
// keeps is bounded, so any input ends in a request or a failure status, never in unbounded memory.

#include <QByteArray>
#include <QByteArrayView>

#include <optional>
#include <utility>
#include <vector>

namespace velmo {

struct McpHttpRequest {
    QByteArray method;
    QByteArray target; // as sent: origin form "/mcp?x" or absolute form "http://host/mcp"
    QByteArray path; // the target's path without query
    QByteArray version; // "HTTP/1.1" or "HTTP/1.0"
    // Names lower-cased, values with the surrounding white space removed, in arrival order.
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // The header's value, or none when it is absent or sent more than once.
    std::optional<QByteArray> header(QByteArrayView lowerName) const;
    int headerCount(QByteArrayView lowerName) const;
};

class McpRequestParser {
public:
    static constexpr qsizetype maxLineLength = 8192;
    static constexpr qsizetype maxHeadLength = 65536;
    static constexpr int maxHeaderCount = 100;
    static constexpr qsizetype maxChunkLineLength = 1024;

    enum class State {
        Head, // reading the request line and the header fields
        HeadDone, // the head is complete; waiting for acceptBody()
        Body, // reading the body
        Complete, // a whole request; request() holds it
        Failed, // failureStatus() says how to answer
    };

    explicit McpRequestParser(qsizetype bodyLimit = 1048576);

    // Takes the next bytes; processing goes as far as the state allows.
    void feed(QByteArrayView data);
    // Lets the parser go on into the body once the head has been judged.
    void acceptBody();

    State state() const { return _state; }
    bool headComplete() const { return _headDone; }
    // HTTP status to answer with once state() is Failed: 400, 413, 414, 431, 501 or 505.
    int failureStatus() const { return _failure; }
    const McpHttpRequest &request() const { return _request; }
    // The client asked for "100 Continue" before sending its body.
    bool expectsContinue() const { return _expectContinue; }
    // Bytes that arrived after the end of the request (ignored by the server).
    qsizetype trailingBytes() const { return _buffer.size() - _pos; }

private:
    enum class BodyMode { None, Length, Chunked };
    enum class ChunkStep { Size, Data, DataEnd, Trailer };

    void advance();
    bool readLine(qsizetype limit, int tooLongStatus, QByteArray *line);
    void parseRequestLine(const QByteArray &line);
    void parseHeaderLine(const QByteArray &line);
    void finishHead();
    void startBody();
    void readBody();
    void readChunked();
    void fail(int status);
    void compact();

    qsizetype _bodyLimit;
    State _state = State::Head;
    bool _headDone = false;
    bool _requestLineSeen = false;
    int _failure = 0;
    QByteArray _buffer;
    qsizetype _pos = 0;
    qsizetype _scan = 0; // no line feed before this offset of _buffer
    qsizetype _headBytes = 0;
    McpHttpRequest _request;
    BodyMode _mode = BodyMode::None;
    qsizetype _remaining = 0; // of the body (Length) or of the current chunk (Chunked)
    ChunkStep _chunkStep = ChunkStep::Size;
    qsizetype _trailerBytes = 0;
    bool _expectContinue = false;
};

} // namespace velmo
