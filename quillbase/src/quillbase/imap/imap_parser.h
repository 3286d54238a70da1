#pragma once

// IMAP response framing and parsing. The framer cuts the server's byte stream into whole responses
// (a response line with its literals); the parser turns one response into a tree of values. Literals
// stay raw bytes; nothing is decoded here.

#include "core/errors/velmo_error.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <vector>

namespace velmo {

// The server sent something that is not IMAP; the connection cannot go on.
class MailProtocolError : public TransportError {
public:
    explicit MailProtocolError(QString detail);

protected:
    MailProtocolError(QString message, QString detail);
};

// A response larger than what it answers can need (a literal or a line past the reader's bound,
// more answers than the command asked for): the command fails and the connection cannot go on.
class ImapResponseTooLargeError : public MailProtocolError {
public:
    explicit ImapResponseTooLargeError(QString detail);
};

// One value of a response: NIL, an atom (numbers and flags are atoms), a string (quoted or literal,
// as bytes), a parenthesised list, or a list kept as its wire bytes (Raw: nested deeper than the
// parser builds trees for).
class ImapValue {
public:
    enum class Type : quint8 { Nil, Atom, String, List, Raw };

    ImapValue() = default;
    static ImapValue atom(QByteArray text);
    static ImapValue string(QByteArray bytes, bool literal = false);
    static ImapValue list(std::vector<ImapValue> items = {});
    // A whole list as it stood on the wire, "(" to ")", literals included.
    static ImapValue raw(QByteArray wire);

    Type type() const { return _type; }
    bool isNil() const { return _type == Type::Nil; }
    bool isAtom() const { return _type == Type::Atom; }
    bool isString() const { return _type == Type::String; }
    bool isList() const { return _type == Type::List; }
    bool isRaw() const { return _type == Type::Raw; }
    // A string that came as a literal ({n}) rather than quoted.
    bool isLiteral() const { return _literal; }

    // Atom text, string bytes or a raw list's wire bytes; empty for NIL and lists.
    const QByteArray &bytes() const { return _bytes; }
    // bytes() as UTF-8.
    QString text() const { return QString::fromUtf8(_bytes); }
    // An atom or string made only of digits (up to 2^63 - 1).
    std::optional<qint64> number() const;
    // Atom compared without regard to ASCII case.
    bool isAtom(QByteArrayView name) const;

    const std::vector<ImapValue> &items() const { return _items; }
    std::vector<ImapValue> &items() { return _items; }
    qsizetype size() const { return qsizetype(_items.size()); }
    // The item at `i`, or a NIL value when out of range or not a list.
    const ImapValue &operator[](qsizetype i) const;

    // Writes the value back in a wire-like form (for logs and tests).
    QByteArray toWire() const;

private:
    Type _type = Type::Nil;
    bool _literal = false;
    QByteArray _bytes;
    std::vector<ImapValue> _items;
};

enum class ImapResponseKind : quint8 { Untagged, Tagged, Continuation };

// One whole server response.
//  * tagged and untagged status responses (OK, NO, BAD, BYE, PREAUTH): `name` is the status in upper
//    case, `code` the response code ([UIDVALIDITY 3] gives the list (UIDVALIDITY 3)), `text` the
//    human text;
//  * untagged data: `name` is the keyword in upper case (CAPABILITY, LIST, SEARCH, FETCH, EXISTS…),
//    `number` the leading number of "* 12 EXISTS", `data` the values after the keyword; in FETCH
//    data the ENVELOPE and BODYSTRUCTURE lists come Raw, for parseEnvelope and parseBodyStructure
//    to read in place;
//  * continuation ("+ …"): `text` is the rest of the line (base64 for SASL challenges).
struct ImapResponse {
    ImapResponseKind kind = ImapResponseKind::Untagged;
    QByteArray tag;
    QByteArray name;
    std::optional<qint64> number;
    ImapValue code; // NIL or a list whose first item is the code's atom
    QString text;
    std::vector<ImapValue> data;

    bool isStatus() const;
    // The response code's name in upper case ("" when none).
    QByteArray codeName() const;
};

// A literal the framer read aside instead of into the response's text: its bytes were written
// once, straight from the stream, and the parser hands them on without copying them again.
struct ImapAsideLiteral {
    qsizetype offset = 0; // where its bytes would start in the text (just after "{n}\r\n")
    QByteArray bytes;
};

// One whole response as the framer cut it.
struct ImapFramedResponse {
    // Valid until the framer is used again.
    QByteArrayView text;
    std::vector<ImapAsideLiteral> literals;

    // Bytes of the response as it came: the text and the literals read aside.
    qint64 size() const;
    // The response as it came, literals in place (for tests and logs).
    QByteArray wire() const;
};

// Parses one whole response (as the framer cuts them, CRLF included or not). Throws MailProtocolError.
ImapResponse parseImapResponse(QByteArrayView response);
// The same for a framed response: literals read aside become the values' bytes as they are.
ImapResponse parseImapResponse(ImapFramedResponse response);

// Cuts a byte stream into whole responses. Bytes may arrive in pieces of any size.
//
// Every response is bounded: a literal announced past the bound fails at once, before its bytes
// are read, and so does a line that grows past it. FETCH responses take the bound of the FETCH
// command they may answer, every other response the default. A literal of kAsideLiteralBytes or
// more that has not all arrived yet is read aside: its bytes go from each piece straight into its
// own buffer of the announced size and are never copied again.
class ImapResponseFramer {
public:
    static constexpr qint64 kDefaultLimit = 64 * 1024 * 1024;
    static constexpr qint64 kAsideLiteralBytes = 16 * 1024;

    // `asideLiteralBytes`: from which size literals are read aside (smaller in tests and fuzzing).
    explicit ImapResponseFramer(qint64 asideLiteralBytes = kAsideLiteralBytes) : _asideFrom(asideLiteralBytes) {}

    // Bytes one FETCH response and one response of any other kind may hold from now on.
    void setLimits(qint64 fetchLimit, qint64 otherLimit);
    void append(QByteArrayView bytes);
    // The next whole response, or nothing when more bytes are needed. Throws MailProtocolError on
    // an impossible literal size, ImapResponseTooLargeError past the bound.
    std::optional<ImapFramedResponse> next();
    // Bytes received but not yet handed out as a response.
    qsizetype pendingBytes() const;
    // The most memory the framer held at once for the stream (its buffer and literals read aside).
    qint64 peakBytes() const { return _peakBytes; }
    void clear();

private:
    qint64 limitOfCurrent() const;
    void notePeak();

    QByteArray _buffer;
    qsizetype _start = 0; // first byte of the response being framed
    qsizetype _scan = 0; // where to look for the next line end
    qsizetype _lineStart = 0; // start of the current line of the response
    std::vector<ImapAsideLiteral> _aside; // of the response being framed
    qint64 _asideBytes = 0; // their announced sizes
    qint64 _asideMissing = 0; // bytes the last of them still waits for
    qint64 _fetchLimit = kDefaultLimit;
    qint64 _otherLimit = kDefaultLimit;
    qint64 _peakBytes = 0;
    qint64 _asideFrom;
};

// The items of one FETCH response ("* 12 FETCH (UID 7 FLAGS (\Seen) …)"), in the server's order.
struct ImapFetchResponse {
    qint64 sequence = 0;
    // Item names in upper case as the server wrote them ("UID", "BODY[1]<0>", "BODY[HEADER.FIELDS
    // (LIST-ID)]"); values as parsed.
    std::vector<std::pair<QByteArray, ImapValue>> items;

    // The value of the item with this name (ASCII case ignored), or null.
    const ImapValue *value(QByteArrayView name) const;
    // The BODY[section] item, its origin ("<0>") ignored; section compared without regard to case
    // and blanks. Null when not there.
    const ImapValue *body(QByteArrayView section) const;
    std::optional<qint64> uid() const;
    // FLAGS as the server wrote them ("\\Seen", "$Forwarded").
    QByteArrayList flags() const;
    bool hasFlag(QByteArrayView flag) const;

    // Reads the data of an untagged FETCH response; nothing when it is not one or is malformed.
    static std::optional<ImapFetchResponse> from(const ImapResponse &response);
    // The same, taking the values over instead of copying them.
    static std::optional<ImapFetchResponse> from(ImapResponse &&response);
};

} // namespace velmo
