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

// Parses one whole response (as the framer cuts them, CRLF included or not). Throws MailProtocolError.
ImapResponse parseImapResponse(QByteArrayView response);

// Cuts a byte stream into whole responses. Bytes may arrive in pieces of any size.
class ImapResponseFramer {
public:
    // Limits against a server that would make us buffer without end.
    static constexpr qsizetype kMaxLineBytes = 64 * 1024 * 1024;
    static constexpr qint64 kMaxLiteralBytes = 1024LL * 1024 * 1024;

    void append(QByteArrayView bytes);
    // The next whole response, or nothing when more bytes are needed. Throws MailProtocolError on
    // an impossible literal size or an endless line.
    std::optional<QByteArray> next();
    // Bytes received but not yet handed out as a response.
    qsizetype pendingBytes() const { return _buffer.size() - _start; }
    void clear();

private:
    QByteArray _buffer;
    qsizetype _start = 0; // first byte of the response being framed
    qsizetype _scan = 0; // where to look for the next line end
    qsizetype _lineStart = 0; // start of the current line of the response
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
