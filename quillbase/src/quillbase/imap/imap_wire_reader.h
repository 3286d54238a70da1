#pragma once

// Reads IMAP values in place, straight from a response's bytes, without building value trees:
// the ENVELOPE and BODYSTRUCTURE readers walk their lists with it. Strings come out as views into
// the bytes (a quoted string with escapes is copied once). Any malformed input sets failed() and
// every later read gives nothing; nothing is read past the end.

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace velmo {

class ImapWireReader {
public:
    enum class Kind : quint8 { Nil, Atom, String, List, End, Bad };

    explicit ImapWireReader(QByteArrayView bytes) : _p(bytes.data()), _end(bytes.data() + bytes.size()) {}

    bool failed() const { return _failed; }

    // What the next value is: End at ")" or the end of the bytes.
    Kind peek()
    {
        skipSpaces();
        if (_failed)
            return Kind::Bad;
        if (_p >= _end || *_p == ')')
            return Kind::End;
        const char c = *_p;
        if (c == '(')
            return Kind::List;
        if (c == '"' || c == '{' || (c == '~' && _p + 1 < _end && _p[1] == '{'))
            return Kind::String;
        if (isNil())
            return Kind::Nil;
        return Kind::Atom;
    }

    // "(": true when a list starts here (and is entered).
    bool enter()
    {
        if (peek() != Kind::List)
            return false;
        ++_p;
        return true;
    }

    // Skips what is left of the current list and its ")". False when the bytes end first.
    bool leave()
    {
        for (;;) {
            const Kind k = peek();
            if (k == Kind::Bad)
                return false;
            if (k == Kind::End) {
                if (_p >= _end)
                    return fail();
                ++_p;
                return true;
            }
            skip();
        }
    }

    // An atom or a string; none for NIL, a list (skipped), or the list's end (not consumed).
    // `scratch` holds the bytes when a quoted string had to be unescaped.
    std::optional<QByteArrayView> text(QByteArray &scratch)
    {
        switch (peek()) {
        case Kind::Nil:
            _p += 3;
            return std::nullopt;
        case Kind::Atom: {
            const char *s = _p;
            while (_p < _end && !isDelimiter(*_p))
                ++_p;
            return QByteArrayView(s, _p - s);
        }
        case Kind::String:
            return string(scratch);
        case Kind::List:
            skip();
            return std::nullopt;
        default:
            return std::nullopt;
        }
    }

    std::optional<qint64> number()
    {
        QByteArray scratch;
        const std::optional<QByteArrayView> t = text(scratch);
        if (!t || t->isEmpty() || t->size() > 18)
            return std::nullopt;
        qint64 n = 0;
        for (char c : *t) {
            if (c < '0' || c > '9')
                return std::nullopt;
            n = n * 10 + (c - '0');
        }
        return n;
    }

    // Passes over one value, a list however deep without recursion. Nothing at the list's end.
    void skip()
    {
        const Kind k = peek();
        if (k == Kind::End || k == Kind::Bad)
            return;
        if (k != Kind::List) {
            QByteArray scratch;
            text(scratch);
            return;
        }
        qint64 depth = 0;
        while (_p < _end) {
            const char c = *_p;
            if (c == '(') {
                ++depth;
                ++_p;
            } else if (c == ')') {
                ++_p;
                if (--depth == 0)
                    return;
            } else if (c == '"' || c == '{' || (c == '~' && _p + 1 < _end && _p[1] == '{')) {
                QByteArray scratch;
                if (!string(scratch))
                    return;
            } else {
                ++_p;
            }
        }
        fail();
    }

private:
    bool fail()
    {
        _failed = true;
        _p = _end;
        return false;
    }

    static bool isDelimiter(char c) { return c == ' ' || c == '(' || c == ')' || c == '\r' || c == '\n'; }

    void skipSpaces()
    {
        while (_p < _end && (*_p == ' ' || *_p == '\r' || *_p == '\n'))
            ++_p;
    }

    bool isNil() const
    {
        return _end - _p >= 3 && (_p[0] | 0x20) == 'n' && (_p[1] | 0x20) == 'i' && (_p[2] | 0x20) == 'l'
            && (_end - _p == 3 || isDelimiter(_p[3]));
    }

    std::optional<QByteArrayView> string(QByteArray &scratch)
    {
        if (*_p == '"') {
            const char *s = ++_p;
            while (_p < _end && *_p != '"' && *_p != '\\')
                ++_p;
            if (_p < _end && *_p == '"')
                return QByteArrayView(s, _p++ - s);
            scratch = QByteArray(s, _p - s);
            while (_p < _end && *_p != '"') {
                if (*_p == '\\' && _p + 1 < _end)
                    ++_p;
                scratch += *_p++;
            }
            if (_p >= _end) {
                fail();
                return std::nullopt;
            }
            ++_p;
            return QByteArrayView(scratch);
        }
        if (*_p == '~')
            ++_p;
        ++_p; // '{'
        qint64 n = 0;
        int digits = 0;
        while (_p < _end && *_p >= '0' && *_p <= '9' && digits < 13) {
            n = n * 10 + (*_p++ - '0');
            ++digits;
        }
        if (_p < _end && *_p == '+')
            ++_p;
        if (!digits || _p >= _end || *_p != '}') {
            fail();
            return std::nullopt;
        }
        ++_p;
        if (_p < _end && *_p == '\r')
            ++_p;
        if (_p >= _end || *_p != '\n' || n > _end - _p - 1) {
            fail();
            return std::nullopt;
        }
        ++_p;
        const char *s = _p;
        _p += n;
        return QByteArrayView(s, qsizetype(n));
    }

    const char *_p;
    const char *_end;
    bool _failed = false;
};

} // namespace velmo
