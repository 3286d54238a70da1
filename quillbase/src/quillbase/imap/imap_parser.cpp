/*
 * Cuts the server's byte stream into whole responses and parses each one into values. Callers
 * append() bytes and call next() until it returns nothing. A framed response's text is a view into
 * the framer's buffer, so it must be parsed before the next append(), which may move or free that
 * buffer. Large literals that are still arriving go into ImapAsideLiteral buffers that travel with
 * the framed response. The parser finds them by their offset in the text and takes their bytes
 * over instead of copying them. ImapFetchResponse then reads the one list of an untagged FETCH
 * response as name/value pairs.
 */
#include "quillbase/imap/imap_parser.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <utility>

namespace velmo {

// The fixed message is the one shown to the user; `detail` carries the parser's or framer's
// reason.
MailProtocolError::MailProtocolError(QString detail)
    : TransportError(QStringLiteral("Почтовый сервер прислал непонятный ответ."), std::move(detail))
{
}

MailProtocolError::MailProtocolError(QString message, QString detail)
    : TransportError(std::move(message), std::move(detail))
{
}

ImapResponseTooLargeError::ImapResponseTooLargeError(QString detail)
    : MailProtocolError(QStringLiteral("Почтовый сервер прислал слишком большой ответ."), std::move(detail))
{
}

// ---- ImapValue

ImapValue ImapValue::atom(QByteArray text)
{
    ImapValue v;
    v._type = Type::Atom;
    v._bytes = std::move(text);
    return v;
}

// `literal` only records the form the string came in; toWire and isLiteral read it.
ImapValue ImapValue::string(QByteArray bytes, bool literal)
{
    ImapValue v;
    v._type = Type::String;
    v._literal = literal;
    v._bytes = std::move(bytes);
    return v;
}

ImapValue ImapValue::list(std::vector<ImapValue> items)
{
    ImapValue v;
    v._type = Type::List;
    v._items = std::move(items);
    return v;
}

ImapValue ImapValue::raw(QByteArray wire)
{
    ImapValue v;
    v._type = Type::Raw;
    v._bytes = std::move(wire);
    return v;
}

// At most 19 digits are accepted, so the loop only has to guard each step against overflow; empty
// text or a leading sign yields nothing.
std::optional<qint64> ImapValue::number() const
{
    if ((_type != Type::Atom && _type != Type::String) || _bytes.isEmpty() || _bytes.size() > 19)
        return std::nullopt;
    qint64 n = 0;
    for (char c : _bytes) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // Nineteen digits may pass what a qint64 holds: such a number is none.
        if (n > (std::numeric_limits<qint64>::max() - (c - '0')) / 10)
            return std::nullopt;
        // Example: "9223372036854775807" passes; "9223372036854775808" fails at its last digit,
        // since 922337203685477580 exceeds (max - 8) / 10 = 922337203685477579.
        n = n * 10 + (c - '0');
    }
    return n;
}

bool ImapValue::isAtom(QByteArrayView name) const
{
    // Only atoms match, so a quoted string "INBOX" does not equal the atom INBOX here.
    return _type == Type::Atom && QByteArrayView(_bytes).compare(name, Qt::CaseInsensitive) == 0;
}

const ImapValue &ImapValue::operator[](qsizetype i) const
{
    // One shared NIL is returned by reference, so chained lookups such as code[0][1] on a short or
    // non-list value yield NIL instead of failing.
    static const ImapValue nil;
    if (_type != Type::List || i < 0 || i >= qsizetype(_items.size()))
        return nil;
    return _items[size_t(i)];
}

QByteArray ImapValue::toWire() const
{
    switch (_type) {
    case Type::Nil:
        return "NIL";
    case Type::Atom:
    // Raw values already hold their wire form, parentheses included.
    case Type::Raw:
        return _bytes;
    case Type::String:
        // Literals come back as their announcement plus their bytes ("{3}\r\nabc"); quoted strings
        // escape only quote and backslash, so a"b becomes "a\"b".
        if (_literal)
            return '{' + QByteArray::number(_bytes.size()) + "}\r\n" + _bytes;
        else {
            QByteArray out = "\"";
            for (char c : _bytes) {
                if (c == '"' || c == '\\')
                    out += '\\';
                out += c;
            }
            return out + '"';
        }
    case Type::List: {
        QByteArray out = "(";
        for (size_t i = 0; i < _items.size(); ++i) {
            if (i)
                out += ' ';
            out += _items[i].toWire();
        }
        return out + ')';
    }
    }
    return {};
}

// ---- ImapResponse

bool ImapResponse::isStatus() const
{
    // Compares `name`, which the parser stores in upper case, so "ok" from the server still
    // counts.
    return kind != ImapResponseKind::Continuation
        && (name == "OK" || name == "NO" || name == "BAD" || name == "BYE" || name == "PREAUTH");
}

QByteArray ImapResponse::codeName() const
{
    // Reads the first item of the code list: [UIDVALIDITY 3] gives "UIDVALIDITY", and a missing
    // code gives "".
    return code.isList() && code[0].isAtom() ? code[0].bytes().toUpper() : QByteArray();
}

// ---- parsing

namespace {

// Lists nested deeper than this are kept as raw bytes instead of trees (readers refuse them), so
// a hostile nesting costs neither the stack nor the connection. Dovecot's structures reach ~100.
constexpr int kMaxDepth = 256;

// Case-insensitive. The parser uses it to take the rest of a status line as text, and the framer
// uses it to skip literal detection on such a line.
bool isStatusWord(QByteArrayView w)
{
    return w.compare("OK", Qt::CaseInsensitive) == 0 || w.compare("NO", Qt::CaseInsensitive) == 0
        || w.compare("BAD", Qt::CaseInsensitive) == 0 || w.compare("BYE", Qt::CaseInsensitive) == 0
        || w.compare("PREAUTH", Qt::CaseInsensitive) == 0;
}

// Reads one response's text strictly forward through _p and throws MailProtocolError at the first
// fault; _begin stays at the text's start so positions can be matched to the offsets of literals
// read aside.
class Parser {
public:
    explicit Parser(QByteArrayView in, std::vector<ImapAsideLiteral> *aside = nullptr)
        : _begin(in.data()), _p(in.data()), _end(in.data() + in.size()), _aside(aside)
    {
    }

    [[noreturn]] void fail(const char *what) const
    {
        throw MailProtocolError(QStringLiteral("IMAP response: %1").arg(QLatin1String(what)));
    }
    bool atEnd() const { return _p >= _end; }
    char peek() const { return _p < _end ? *_p : '\0'; }
    void skipSpaces()
    {
        while (_p < _end && *_p == ' ')
            ++_p;
    }
    bool eat(char c)
    {
        if (_p < _end && *_p == c) {
            ++_p;
            return true;
        }
        return false;
    }

    // A run of non-blank bytes (tags, keywords, numbers).
    QByteArrayView word()
    {
        const char *s = _p;
        while (_p < _end && *_p != ' ' && *_p != '\r' && *_p != '\n' && *_p != '(' && *_p != ')' && *_p != '[')
            ++_p;
        return QByteArrayView(s, _p - s);
    }

    // Drops only trailing CR and LF; status and continuation text is everything else up to the
    // end, so trailing bytes there are never refused.
    QByteArrayView rest() const
    {
        const char *e = _end;
        while (e > _p && (e[-1] == '\n' || e[-1] == '\r'))
            --e;
        return QByteArrayView(_p, e - _p);
    }

    bool atLineEnd() const { return _p >= _end || *_p == '\r' || *_p == '\n'; }

    // `depth` is 1 for the response's top-level values; a list opening above kMaxDepth is passed
    // over whole by rawList instead of recursing further. `inCode` makes atoms stop at ']' inside
    // a response code.
    ImapValue value(bool inCode, int depth)
    {
        if (_p >= _end)
            fail("value expected");
        const char c = *_p;
        if (c == '(' && depth > kMaxDepth)
            return ImapValue::raw(rawList());
        if (c == '(') {
            ++_p;
            // Items gather on one stack shared by all lists of the response, so each list gets
            // exactly one allocation of its final size instead of growing step by step.
            if (_stack.capacity() == 0)
                _stack.reserve(32);
            // Nested lists erase their items back to their own base before returning, so on ')'
            // everything above `base` belongs to this list.
            const size_t base = _stack.size();
            // Depth 1 with _fetch is the outer list of "* n FETCH (...)", where names and values
            // alternate.
            const bool fetchItems = depth == 1 && _fetch;
            for (;;) {
                skipSpaces();
                if (_p >= _end)
                    fail("unterminated list");
                if (*_p == ')') {
                    ++_p;
                    break;
                }
                // The items read in place later are kept as their bytes: no tree to build and free.
                if (fetchItems && *_p == '(' && _stack.size() > base
                    && (_stack.back().isAtom("ENVELOPE") || _stack.back().isAtom("BODYSTRUCTURE"))) {
                    // The preceding item must be in this list (stack above `base`) and be the
                    // ENVELOPE or BODYSTRUCTURE name, so only those two values become Raw.
                    _stack.push_back(ImapValue::raw(rawList()));
                    continue;
                }
                ImapValue item = value(inCode, depth + 1);
                _stack.push_back(std::move(item));
            }
            // Items are moved into a vector of exactly their count; the moved-from slots are
            // erased next so the enclosing list finds the stack as it left it.
            std::vector<ImapValue> items(std::make_move_iterator(_stack.begin() + qsizetype(base)),
                                         std::make_move_iterator(_stack.end()));
            _stack.erase(_stack.begin() + qsizetype(base), _stack.end());
            return ImapValue::list(std::move(items));
        }
        if (c == '"')
            return quoted();
        // "~{" starts a literal8 just as "{" starts a literal; both take the same path.
        if (c == '{' || (c == '~' && _p + 1 < _end && _p[1] == '{'))
            return literal();
        // Anything else, digits and NIL included, is read as an atom.
        return atom(inCode);
    }

    ImapValue quoted()
    {
        ++_p; // opening quote
        const char *s = _p;
        // Fast path: no escapes.
        while (_p < _end && *_p != '"' && *_p != '\\' && *_p != '\r' && *_p != '\n')
            ++_p;
        // The string ended with no escape, so one copy of the span is enough.
        if (_p < _end && *_p == '"') {
            QByteArray out(s, _p - s);
            ++_p;
            return ImapValue::string(std::move(out));
        }
        // Copies what the fast scan passed, then takes each byte after a backslash as it stands; a
        // CR or LF before the closing quote, or a backslash at the very end, fails.
        QByteArray out(s, _p - s);
        while (_p < _end) {
            const char ch = *_p++;
            if (ch == '"')
                return ImapValue::string(std::move(out));
            if (ch == '\r' || ch == '\n')
                break;
            if (ch == '\\') {
                if (_p >= _end)
                    break;
                out += *_p++;
            } else {
                out += ch;
            }
        }
        fail("unterminated quoted string");
    }

    // The literal read aside whose bytes would start at `at` in the text, or null.
    ImapAsideLiteral *asideAt(const char *at)
    {
        if (!_aside)
            return nullptr;
        const qsizetype offset = at - _begin;
        // _asideNext only moves forward, because the parser reaches literals in text order and the
        // framer records them in that order. Offsets count from _begin, as the framer counts them
        // from the response's start.
        while (_asideNext < _aside->size() && (*_aside)[_asideNext].offset < offset)
            ++_asideNext;
        if (_asideNext < _aside->size() && (*_aside)[_asideNext].offset == offset)
            return &(*_aside)[_asideNext];
        return nullptr;
    }

    // Passes over one list without building it, however deep it nests; its bytes as they came,
    // literals read aside put back in place.
    QByteArray rawList()
    {
        const char *start = _p;
        // Literals read aside inside the list, and where their bytes belong.
        std::vector<std::pair<const char *, const ImapAsideLiteral *>> aside;
        // Starts on the '(' so the first byte brings depth to 1, and the matching ')' brings it
        // back to 0. Literal bytes are skipped by size, so parentheses or quotes inside them do
        // not count.
        qint64 depth = 0;
        while (_p < _end) {
            const char ch = *_p;
            if (ch == '(') {
                ++depth;
                ++_p;
            } else if (ch == ')') {
                ++_p;
                if (--depth == 0)
                    break;
            } else if (ch == '"') {
                for (++_p; _p < _end && *_p != '"'; ++_p) {
                    if (*_p == '\r' || *_p == '\n')
                        fail("unterminated quoted string");
                    if (*_p == '\\')
                        ++_p;
                }
                if (_p >= _end)
                    fail("unterminated quoted string");
                ++_p;
            } else if (ch == '{' || (ch == '~' && _p + 1 < _end && _p[1] == '{')) {
                const ImapAsideLiteral *literal = nullptr;
                _p += skipLiteralAt(_p, &literal);
                if (literal)
                    aside.emplace_back(_p, literal);
            } else if (ch == '\r' || ch == '\n') {
                // A line end outside a literal or quoted string means the list never closed within
                // this response.
                fail("unterminated list");
            } else {
                ++_p;
            }
        }
        if (depth != 0)
            fail("unterminated list");
        // With no literal read aside, the list's bytes in the text are already its wire form.
        if (aside.empty())
            return QByteArray(start, _p - start);
        qsizetype size = _p - start;
        for (const auto &[at, literal] : aside)
            size += literal->bytes.size();
        QByteArray out;
        out.reserve(size);
        const char *from = start;
        // Each recorded position is just after a "{n}\r\n" header, so copying text up to it and
        // then the literal puts the bytes back where they came. Example: "(A {3}\r\n B)" with
        // "xyz" read aside after the header gives "(A {3}\r\nxyz B)".
        for (const auto &[at, literal] : aside) {
            out.append(from, at - from);
            out.append(literal->bytes);
            from = at;
        }
        out.append(from, _p - from);
        return out;
    }

    // The announcement "{n}\r\n" at `at`: its size, and where its bytes start.
    std::pair<qint64, const char *> literalHeader(const char *at) const
    {
        // `at` is on '{' or "~{", as both callers check first.
        const char *q = at;
        if (*q == '~')
            ++q;
        ++q; // '{'
        qint64 n = 0;
        int digits = 0;
        while (q < _end && *q >= '0' && *q <= '9') {
            n = n * 10 + (*q++ - '0');
            // At most twelve digits are accepted, which keeps `n` far from qint64's limit.
            if (++digits > 12)
                fail("literal size too large");
        }
        // The '+' of a non-synchronising literal is accepted and ignored.
        if (q < _end && *q == '+')
            ++q;
        if (!digits || q >= _end || *q != '}')
            fail("malformed literal size");
        ++q;
        // A bare LF after '}' is accepted too; anything else fails, since the literal's bytes must
        // start on the next line.
        if (q < _end && *q == '\r')
            ++q;
        if (q >= _end || *q != '\n')
            fail("literal size not at line end");
        return {n, q + 1};
    }

    // The length in the text of the literal at `at`: its announcement, and its bytes unless they
    // were read aside (then `aside` is set).
    qsizetype skipLiteralAt(const char *at, const ImapAsideLiteral **aside)
    {
        const auto [n, bytes] = literalHeader(at);
        // A literal read aside left only its header in the text, so only the header is skipped;
        // its announced size must match the bytes received aside.
        if (const ImapAsideLiteral *literal = asideAt(bytes)) {
            if (literal->bytes.size() != n)
                fail("literal read aside differs from its announcement");
            *aside = literal;
            ++_asideUsed;
            return bytes - at;
        }
        // Checked against the bytes left in the text before anything is skipped; a response cut
        // short fails here.
        if (n > _end - bytes)
            fail("literal shorter than announced");
        return (bytes - at) + qsizetype(n);
    }

    ImapValue literal()
    {
        const auto [n, bytes] = literalHeader(_p);
        _p = bytes;
        if (ImapAsideLiteral *literal = asideAt(_p)) {
            if (literal->bytes.size() != n)
                fail("literal read aside differs from its announcement");
            ++_asideUsed;
            // Takes the bytes out of the framed response's vector and leaves an empty array there,
            // after checking their count against the announcement.
            return ImapValue::string(std::exchange(literal->bytes, QByteArray()), true);
        }
        if (n > _end - _p)
            fail("literal shorter than announced");
        QByteArray out(_p, qsizetype(n));
        _p += n;
        return ImapValue::string(std::move(out), true);
    }

    ImapValue atom(bool inCode)
    {
        const char *s = _p;
        while (_p < _end) {
            const char ch = *_p;
            // `inCode` lets "[UIDNEXT 9]" end the atom 9 before the bracket; outside codes, ']' is
            // part of an atom.
            if (ch == ' ' || ch == '(' || ch == ')' || ch == '\r' || ch == '\n' || (inCode && ch == ']'))
                break;
            if (ch == '[') {
                // BODY[HEADER.FIELDS (A B)]<0>: the section belongs to the atom.
                skipSection();
                continue;
            }
            ++_p;
        }
        // An empty atom means the value starts with a byte no value can start with, such as a
        // stray ')'.
        if (_p == s)
            fail("unexpected character");
        const QByteArrayView text(s, _p - s);
        // NIL in any case is the Nil value, not an atom; "NILS" stays an atom.
        if (text.size() == 3 && text.compare("NIL", Qt::CaseInsensitive) == 0)
            return {};
        return ImapValue::atom(text.toByteArray());
    }

    void skipSection()
    {
        // Entered on '[', which brings depth to 1; nested brackets and quoted strings inside the
        // section are passed over until the matching ']'.
        int depth = 0;
        while (_p < _end) {
            const char ch = *_p++;
            if (ch == '[') {
                ++depth;
            } else if (ch == ']') {
                if (--depth == 0)
                    return;
            } else if (ch == '"') {
                while (_p < _end && *_p != '"') {
                    if (*_p == '\\')
                        ++_p;
                    ++_p;
                }
                if (_p < _end)
                    ++_p;
            } else if (ch == '\r' || ch == '\n') {
                fail("unterminated section");
            }
        }
        fail("unterminated section");
    }

    const char *_begin;
    const char *_p;
    const char *_end;
    std::vector<ImapValue> _stack;
    // Set by parseWith before any data value is read.
    bool _fetch = false; // the data of a FETCH response
    std::vector<ImapAsideLiteral> *_aside;
    size_t _asideNext = 0;
    // Counted by literal and skipLiteralAt; the framed overload of parseImapResponse requires it
    // to equal the number of literals read aside.
    size_t _asideUsed = 0;
};

} // namespace

namespace {

ImapResponse parseWith(Parser &p)
{
    ImapResponse r;
    // Continuations are not tokenised: "+ " is followed by the rest of the line as text.
    if (p.eat('+')) {
        r.kind = ImapResponseKind::Continuation;
        p.eat(' ');
        r.text = QString::fromUtf8(p.rest());
        return r;
    }
    if (p.eat('*')) {
        r.kind = ImapResponseKind::Untagged;
    } else {
        r.kind = ImapResponseKind::Tagged;
        const QByteArrayView tag = p.word();
        if (tag.isEmpty())
            p.fail("missing tag");
        r.tag = tag.toByteArray();
    }
    if (!p.eat(' '))
        p.fail("missing space after tag");
    p.skipSpaces();
    QByteArrayView first = p.word();
    if (first.isEmpty())
        p.fail("missing response keyword");
    // A leading digit after '*' marks a message number: "* 12 EXISTS" gives number 12 and name
    // EXISTS. Tagged responses never take this path.
    if (r.kind == ImapResponseKind::Untagged && first.front() >= '0' && first.front() <= '9') {
        const ImapValue n = ImapValue::atom(first.toByteArray());
        r.number = n.number();
        if (!r.number)
            p.fail("bad message number");
        p.skipSpaces();
        first = p.word();
        if (first.isEmpty())
            p.fail("missing keyword after number");
    }
    r.name = first.toByteArray().toUpper();
    // Status responses carry an optional bracketed code, then free text.
    if (isStatusWord(first)) {
        p.skipSpaces();
        if (p.eat('[')) {
            std::vector<ImapValue> code;
            for (;;) {
                p.skipSpaces();
                if (p.atEnd() || p.atLineEnd())
                    p.fail("unterminated response code");
                if (p.eat(']'))
                    break;
                // Code items are read with inCode, so "[UIDVALIDITY 3]" gives the list
                // (UIDVALIDITY 3) and "[PERMANENTFLAGS (\Seen)]" holds a nested list.
                code.push_back(p.value(true, 1));
            }
            if (code.empty())
                p.fail("empty response code");
            r.code = ImapValue::list(std::move(code));
            p.eat(' ');
        }
        r.text = QString::fromUtf8(p.rest());
        return r;
    }
    p._fetch = r.name == "FETCH";
    // A literal's header and bytes are consumed inside value(), so the line end this loop stops at
    // is the response's last one.
    for (;;) {
        p.skipSpaces();
        if (p.atLineEnd())
            break;
        r.data.push_back(p.value(false, 1));
    }
    // Anything after the line end that is not the CRLF itself is a framing fault.
    p.eat('\r');
    p.eat('\n');
    if (!p.atEnd())
        p.fail("bytes after the end of the response");
    return r;
}

} // namespace

ImapResponse parseImapResponse(QByteArrayView in)
{
    // With no literals read aside, every literal's bytes must lie in `in` itself.
    Parser p(in);
    return parseWith(p);
}

ImapResponse parseImapResponse(ImapFramedResponse response)
{
    // `response` is taken by value, so emptying its literals' byte arrays while parsing touches
    // only this copy.
    Parser p(response.text, &response.literals);
    ImapResponse r = parseWith(p);
    // A literal read aside that no value consumed, such as one on a line the parser took as text,
    // would otherwise disappear without notice.
    if (p._asideUsed != response.literals.size())
        p.fail("literal where the response has none");
    return r;
}

qint64 ImapFramedResponse::size() const
{
    // Counts bytes received, not memory: the text already leaves out the aside literals' bytes.
    qint64 n = text.size();
    for (const ImapAsideLiteral &literal : literals)
        n += literal.bytes.size();
    return n;
}

QByteArray ImapFramedResponse::wire() const
{
    QByteArray out;
    out.reserve(size());
    qsizetype from = 0;
    for (const ImapAsideLiteral &literal : literals) {
        // Literals come in increasing offset order, so each slice runs from the previous literal's
        // position to the next. Example: "* 1 FETCH (BODY[] {3}\r\n)\r\n" with "abc" aside gives
        // "* 1 FETCH (BODY[] {3}\r\nabc)\r\n".
        out.append(text.sliced(from, literal.offset - from));
        out.append(literal.bytes);
        from = literal.offset;
    }
    out.append(text.sliced(from));
    return out;
}

// ---- framer

void ImapResponseFramer::setLimits(qint64 fetchLimit, qint64 otherLimit)
{
    // limitOfCurrent reads these at each check, so new limits also bind a response that is already
    // partly framed.
    _fetchLimit = fetchLimit;
    _otherLimit = otherLimit;
}

void ImapResponseFramer::append(QByteArrayView bytes)
{
    if (_asideMissing > 0) {
        // While a literal read aside is still short, incoming bytes fill it first, up to the
        // missing count, and only the remainder reaches the buffer. Example: with 1000 missing, a
        // 1500-byte piece sends 1000 aside and 500 to the buffer.
        const qsizetype taken = qsizetype(std::min<qint64>(_asideMissing, bytes.size()));
        _aside.back().bytes.append(bytes.first(taken));
        _asideMissing -= taken;
        bytes = bytes.sliced(taken);
    }
    if (!bytes.isEmpty()) {
        // Compaction happens only here, never in next(), because a framed response's text points
        // into the buffer until the next append. Bytes before _start are dropped once all were
        // handed out or more than 256 KiB of them were, and the indexes shift with them.
        if (_start > 0 && (_start == _buffer.size() || _start > 256 * 1024)) {
            _buffer.remove(0, _start);
            _scan -= _start;
            _lineStart -= _start;
            _start = 0;
        }
        // A buffer grown for one large response gives its memory back once that is handed out.
        if (_start == _buffer.size() && _buffer.capacity() > 4 * kAsideLiteralBytes
            && bytes.size() < _buffer.capacity() / 4) {
            // Example: after a 1 MiB response has been handed out and compacted, a 4 KiB piece
            // finds an empty buffer whose capacity is over 64 KiB and over four times its size, so
            // the allocation is dropped before appending.
            _buffer = QByteArray();
            _start = _scan = _lineStart = 0;
        }
        _buffer.append(bytes.data(), bytes.size());
    }
    notePeak();
}

void ImapResponseFramer::clear()
{
    _buffer.clear();
    _start = _scan = _lineStart = 0;
    // Limits and the recorded peak survive clear(); only the stream state is reset.
    _aside.clear();
    _asideBytes = _asideMissing = 0;
}

qsizetype ImapResponseFramer::pendingBytes() const
{
    qint64 aside = 0;
    for (const ImapAsideLiteral &literal : _aside)
        aside += literal.bytes.size();
    // Literals read aside count the bytes that have arrived so far, not their announced size.
    return _buffer.size() - _start + qsizetype(aside);
}

void ImapResponseFramer::notePeak()
{
    // Counts the buffer's capacity rather than its size, plus the announced sizes reserved for
    // literals read aside, so the figure is memory held rather than bytes received.
    _peakBytes = std::max(_peakBytes, qint64(_buffer.capacity()) + _asideBytes);
}

namespace {
// Whether the response starting at `s` is one that never carries literals.
bool isTextResponse(const char *s, const char *e)
{
    // A continuation never announces literals. Otherwise the word after the tag or '*' decides:
    // "a1 OK [ALERT] {5}" is text, while "* 3 EXISTS" is not, since its second word is the number.
    if (s < e && *s == '+')
        return true;
    while (s < e && *s != ' ')
        ++s;
    while (s < e && *s == ' ')
        ++s;
    const char *w = s;
    while (s < e && *s != ' ' && *s != '\r' && *s != '\n' && *s != '[')
        ++s;
    return isStatusWord(QByteArrayView(w, s - w));
}

// Whether the response starting at `s` is "* <number> FETCH".
bool isFetchResponse(const char *s, const char *e)
{
    // Requires exactly "* ", digits, one space and FETCH in any case: "* 12 fetch (" matches,
    // while "*  12 FETCH" does not.
    if (e - s < 2 || s[0] != '*' || s[1] != ' ')
        return false;
    s += 2;
    const char *digits = s;
    while (s < e && *s >= '0' && *s <= '9')
        ++s;
    if (s == digits || s >= e || *s != ' ')
        return false;
    ++s;
    return e - s >= 5 && QByteArrayView(s, 5).compare("FETCH", Qt::CaseInsensitive) == 0;
}

// The size of the literal announced at the end of [s, e), or -1.
qint64 literalAtEnd(const char *s, const char *e)
{
    // Reads backward from the line's end: '}', an optional '+', digits, then '{'. "~{5}" also ends
    // in "{5}", so a literal8 is found the same way. Example: "* 1 FETCH (BODY[] {342}" gives 342,
    // while "{}" and "x}" give -1.
    if (e <= s || e[-1] != '}')
        return -1;
    const char *p = e - 1;
    if (p > s && p[-1] == '+')
        --p;
    const char *digitsEnd = p;
    while (p > s && p[-1] >= '0' && p[-1] <= '9')
        --p;
    if (p == digitsEnd || p == s || p[-1] != '{')
        return -1;
    // More than twelve digits fails the connection rather than returning -1, since the line does
    // announce a literal.
    if (digitsEnd - p > 12)
        throw MailProtocolError(QStringLiteral("IMAP literal size too large"));
    qint64 n = 0;
    for (const char *d = p; d < digitsEnd; ++d)
        n = n * 10 + (*d - '0');
    return n;
}
} // namespace

qint64 ImapResponseFramer::limitOfCurrent() const
{
    // Judged from the current response's first bytes as they stand, so the other limit applies
    // until "* n FETCH" has arrived.
    return isFetchResponse(_buffer.constData() + _start, _buffer.constData() + _buffer.size()) ? _fetchLimit
                                                                                               : _otherLimit;
}

std::optional<ImapFramedResponse> ImapResponseFramer::next()
{
    // The last literal read aside still waits for bytes that append() routes to it, so nothing can
    // be framed until it is full.
    if (_asideMissing > 0)
        return std::nullopt;
    const char *base = _buffer.constData();
    auto tooLarge = [this](qint64 bytes) {
        return ImapResponseTooLargeError(
            QStringLiteral("IMAP response of %1 bytes or more refused (at most %2)").arg(bytes).arg(limitOfCurrent()));
    };
    for (;;) {
        const qsizetype size = _buffer.size();
        // _scan remembers how far earlier calls searched, so bytes are searched for line ends
        // once, except when a short literal sends the scan back to its line.
        const void *nl = _scan < size ? std::memchr(base + _scan, '\n', size_t(size - _scan)) : nullptr;
        if (!nl) {
            // All of it belongs to the response being framed.
            if (size - _start + _asideBytes > limitOfCurrent())
                throw tooLarge(size - _start + _asideBytes);
            // The unfinished tail is checked against the bound first, so a line that keeps growing
            // fails as soon as it passes the bound, not when it ends.
            _scan = size;
            return std::nullopt;
        }
        const qsizetype lf = static_cast<const char *>(nl) - base;
        qsizetype contentEnd = lf;
        if (contentEnd > _lineStart && base[contentEnd - 1] == '\r')
            --contentEnd;
        qint64 literal = -1;
        // Only the first line of a status or continuation response is exempt; later lines of such
        // a response, and every line of other responses, are checked for a literal.
        if (!(_lineStart == _start && isTextResponse(base + _start, base + contentEnd)))
            literal = literalAtEnd(base + _lineStart, base + contentEnd);
        if (literal >= 0) {
            // Refused before a byte of it is held.
            const qint64 held = (lf + 1 - _start) + _asideBytes;
            // Written as a subtraction so that huge announced sizes are compared without forming
            // held + literal. Example: with a 64 MiB limit and 100 bytes held, a literal of 64 MiB
            // - 99 bytes or more is refused.
            if (literal > limitOfCurrent() - held)
                throw tooLarge(held + literal);
            const qsizetype arrived = size - (lf + 1);
            // Only literals that are still incomplete and at least _asideFrom bytes long are
            // diverted; a literal already complete stays in the buffer whatever its size.
            if (arrived < literal && literal >= _asideFrom) {
                // What follows the announcement is all literal: it moves to the literal's own
                // buffer, and the rest of the stream goes there as it comes.
                ImapAsideLiteral aside{lf + 1 - _start, QByteArray()};
                aside.bytes.reserve(qsizetype(literal));
                aside.bytes.append(base + lf + 1, arrived);
                // The buffer now ends at the header's LF, so bytes after the literal, appended
                // later, continue the text exactly where the literal would have stood, which is
                // the point the entry's offset marks. Example: a 100000-byte literal with 4000
                // bytes in hand leaves 96000 missing.
                _buffer.truncate(lf + 1);
                _aside.push_back(std::move(aside));
                _asideBytes += literal;
                _asideMissing = literal - arrived;
                _lineStart = _scan = lf + 1;
                notePeak();
                return std::nullopt;
            }
            if (arrived < literal) {
                _scan = _lineStart; // look at this line again when more bytes are in
                return std::nullopt;
            }
            // The literal's bytes are skipped rather than searched for line ends; the response's
            // line goes on after them, so a new line starts there.
            _lineStart = _scan = lf + 1 + qsizetype(literal);
            continue;
        }
        // A final line may arrive in one piece already past the bound, so it is checked again
        // before the response is handed out.
        if (lf + 1 - _start + _asideBytes > limitOfCurrent())
            throw tooLarge(lf + 1 - _start + _asideBytes);
        // The text view points into _buffer; _start moves past it, but the bytes stay until the
        // next append compacts them.
        ImapFramedResponse response{QByteArrayView(base + _start, lf + 1 - _start), std::move(_aside)};
        _aside.clear();
        _asideBytes = 0;
        _start = _scan = _lineStart = lf + 1;
        return response;
    }
}

// ---- FETCH

const ImapValue *ImapFetchResponse::value(QByteArrayView name) const
{
    // If the server repeats an item name, the first one wins.
    for (const auto &[n, v] : items) {
        if (QByteArrayView(n).compare(name, Qt::CaseInsensitive) == 0)
            return &v;
    }
    return nullptr;
}

namespace {
// A section name as compared: upper case, runs of blanks as one space, none after "(" or
// before ")", none at either end. Read in place: every preview lookup compares against the
// long HEADER.FIELDS section of each answer.
class SectionReader {
public:
    explicit SectionReader(QByteArrayView s) : _s(s) {}

    // The next character of the normalised form, 0 at its end.
    char next()
    {
        // Example: " header.fields ( list-id\tX ) " reads as "HEADER.FIELDS (LIST-ID X)". A run of
        // blanks yields one space without consuming the next character, which the following call
        // returns.
        bool blank = false;
        while (_i < _s.size() && (_s[_i] == ' ' || _s[_i] == '\t')) {
            blank = true;
            ++_i;
        }
        if (_i >= _s.size())
            return 0;
        const char c = _s[_i];
        // No space is produced at the start (_last is 0), after '(' or before ')'.
        if (blank && _last != 0 && c != ')' && _last != '(')
            return _last = ' ';
        ++_i;
        return _last = (c >= 'a' && c <= 'z') ? char(c - 32) : c;
    }

private:
    QByteArrayView _s;
    qsizetype _i = 0;
    char _last = 0;
};

// Both readers advance in step, so the sections match only if their normalised forms also end
// together.
bool sameSection(QByteArrayView a, QByteArrayView b)
{
    SectionReader x(a), y(b);
    for (;;) {
        const char c = x.next();
        if (c != y.next())
            return false;
        if (c == 0)
            return true;
    }
}
} // namespace

const ImapValue *ImapFetchResponse::body(QByteArrayView section) const
{
    for (const auto &[n, v] : items) {
        // Names are upper case from from(), so only the upper-case prefixes need checking.
        if (!n.startsWith("BODY[") && !n.startsWith("BINARY["))
            continue;
        const qsizetype open = n.indexOf('[');
        // The origin after the last ']' ("<0>") is left out; a name with no ']' gets close -1 and
        // is skipped.
        const qsizetype close = n.lastIndexOf(']');
        if (close < open)
            continue;
        // "BODY[]" has an empty section and matches an empty `section`.
        if (sameSection(QByteArrayView(n).sliced(open + 1, close - open - 1), section))
            return &v;
    }
    return nullptr;
}

std::optional<qint64> ImapFetchResponse::uid() const
{
    if (const ImapValue *v = value("UID"))
        return v->number();
    return std::nullopt;
}

QByteArrayList ImapFetchResponse::flags() const
{
    QByteArrayList out;
    if (const ImapValue *v = value("FLAGS")) {
        // items() of a non-list FLAGS value is empty, so NIL FLAGS gives no flags; non-atom
        // members are skipped.
        for (const ImapValue &f : v->items()) {
            if (f.isAtom())
                out << f.bytes();
        }
    }
    return out;
}

bool ImapFetchResponse::hasFlag(QByteArrayView flag) const
{
    if (const ImapValue *v = value("FLAGS")) {
        for (const ImapValue &f : v->items()) {
            // Flags compare without regard to ASCII case, so "\seen" finds "\Seen".
            if (f.isAtom(flag))
                return true;
        }
    }
    return false;
}

namespace {
bool isFetchShape(const ImapResponse &response)
{
    // Accepts only an untagged FETCH with a number and exactly one list of name/value pairs whose
    // names are atoms. Example: "(UID 7 FLAGS)" has an odd count and is refused.
    if (response.kind != ImapResponseKind::Untagged || response.name != "FETCH" || !response.number
        || response.data.size() != 1 || !response.data[0].isList())
        return false;
    const auto &list = response.data[0].items();
    if (list.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < list.size(); i += 2) {
        if (!list[i].isAtom())
            return false;
    }
    return true;
}
} // namespace

std::optional<ImapFetchResponse> ImapFetchResponse::from(const ImapResponse &response)
{
    if (!isFetchShape(response))
        return std::nullopt;
    const auto &list = response.data[0].items();
    ImapFetchResponse f;
    f.sequence = *response.number;
    f.items.reserve(list.size() / 2);
    for (size_t i = 0; i + 1 < list.size(); i += 2)
        f.items.emplace_back(list[i].bytes().toUpper(), list[i + 1]);
    return f;
}

std::optional<ImapFetchResponse> ImapFetchResponse::from(ImapResponse &&response)
{
    if (!isFetchShape(response))
        return std::nullopt;
    auto &list = response.data[0].items();
    ImapFetchResponse f;
    f.sequence = *response.number;
    f.items.reserve(list.size() / 2);
    for (size_t i = 0; i + 1 < list.size(); i += 2)
        f.items.emplace_back(list[i].bytes().toUpper(), std::move(list[i + 1]));
    return f;
}

} // namespace velmo
