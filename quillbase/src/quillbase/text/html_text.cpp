// htmlToText's passes and looksLikeHtml: markup to readable lines, linear in the input.
#include "quillbase/text/mail_text.h"

#include "quillbase/text/compiled_pattern.h"
#include "quillbase/text/pattern_registry.h"
#include "quillbase/text/text_chars.h"

#include <QRegularExpression>

#include <array>
#include <optional>

namespace velmo {

namespace {

using textchars::collapseFillers;

// ---- character helpers (ASCII semantics, as the markup patterns mean) ----

inline bool isAsciiSpace(QChar c)
{
    const char16_t u = c.unicode();
    return u == ' ' || u == '\t' || u == '\n' || u == '\r' || u == '\v' || u == '\f';
}

inline bool isAsciiWord(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
}

inline char16_t asciiLower(char16_t u)
{
    return (u >= 'A' && u <= 'Z') ? char16_t(u + 32) : u;
}

// Does `word` (lower-case ASCII) stand at `pos`, compared ASCII case-insensitively?
bool wordAt(QStringView text, qsizetype pos, QLatin1StringView word)
{
    // A name running past the end, or a negative position, is simply absent.
    if (pos < 0 || pos + word.size() > text.size())
        return false;
    for (qsizetype i = 0; i < word.size(); ++i) {
        // Only the text side is lowered, so `word` must already be lower case; non-letters such as
        // "/" compare as they are.
        if (asciiLower(text[pos + i].unicode()) != char16_t(uchar(word[i].toLatin1())))
            return false;
    }
    return true;
}

// "\b" after a name that ends at `pos` (the name itself ends in a word character).
bool boundaryAt(QStringView text, qsizetype pos)
{
    return pos >= text.size() || !isAsciiWord(text[pos]);
}

// ---- monotonic searches: each query starts at or after the previous one, so every search
// pointer only moves forward and a whole pass stays linear ----

class NextChar {
public:
    NextChar(QStringView text, QChar c) : _text(text), _c(c) {}
    qsizetype from(qsizetype pos)
    {
        // The initial -2 is below every position, so the first call searches; -1 is final. A
        // cached hit at or after pos is returned as is, which is the first hit only while the
        // queried positions never go back.
        if (_at == -1 || _at >= pos)
            return _at;
        _at = _text.indexOf(_c, pos);
        return _at;
    }

private:
    QStringView _text;
    QChar _c;
    qsizetype _at = -2; // -2: not searched yet, -1: none left
};

// A found close tag: start at its "<", end one past its ">"; -1 when absent.
struct Span {
    qsizetype start = -1;
    qsizetype end = -1;
};

// First "</name\s*>" at or after a position.
class NextClose {
public:
    NextClose(QStringView text, QLatin1StringView name) : _text(text), _name(name) {}
    Span from(qsizetype pos)
    {
        if (_none)
            return {};
        // The cached close still lies ahead, so it is still the first one; the default start of -1
        // forces the first search.
        if (_at.start >= pos)
            return _at;
        qsizetype p = pos;
        while ((p = _text.indexOf(u"</", p)) >= 0) {
            // Name, then any ASCII spaces, then ">": "</div >" matches, but "</divx>" does not,
            // because "x" is neither a space nor ">".
            if (wordAt(_text, p + 2, _name)) {
                qsizetype q = p + 2 + _name.size();
                while (q < _text.size() && isAsciiSpace(_text[q]))
                    ++q;
                if (q < _text.size() && _text[q] == u'>') {
                    _at = {p, q + 1};
                    return _at;
                }
            }
            ++p;
        }
        // No close from pos means none from any later pos either, so later calls return at once.
        _none = true;
        return {};
    }

private:
    QStringView _text;
    QLatin1StringView _name;
    Span _at;
    bool _none = false;
};

// First start of "display\s*:\s*none" (ASCII case-insensitive) at or after a position.
class NextDisplayNone {
public:
    explicit NextDisplayNone(QStringView text) : _text(text) {}
    qsizetype from(qsizetype pos)
    {
        if (_at == -1 || _at >= pos)
            return _at;
        // p+7 keeps room for the seven letters of "display"; the first-letter test skips most
        // positions before the word comparison.
        for (qsizetype p = pos; p + 7 <= _text.size(); ++p) {
            const char16_t u = _text[p].unicode();
            if (u != 'd' && u != 'D')
                continue;
            if (!wordAt(_text, p, QLatin1StringView("display")))
                continue;
            qsizetype q = p + 7;
            while (q < _text.size() && isAsciiSpace(_text[q]))
                ++q;
            if (q >= _text.size() || _text[q] != u':')
                continue;
            ++q;
            while (q < _text.size() && isAsciiSpace(_text[q]))
                ++q;
            if (wordAt(_text, q, QLatin1StringView("none"))) {
                _at = p;
                return _at;
            }
        }
        _at = -1;
        return _at;
    }

private:
    QStringView _text;
    qsizetype _at = -2; // -2: not searched yet, -1: none left
};

// The name from `names` that stands at `pos` followed by a word boundary, as an index.
template<size_t N>
int nameAt(QStringView text, qsizetype pos, const std::array<QLatin1StringView, N> &names)
{
    for (size_t i = 0; i < N; ++i) {
        // Array order decides, and the boundary rejects longer names: "<pre" is not "p", and
        // "<spanx" is not "span".
        if (wordAt(text, pos, names[i]) && boundaryAt(text, pos + names[i].size()))
            return int(i);
    }
    return -1;
}

// ---- the passes of htmlToText ----

// "<!--.*?-->" (dot matches newline) → " ".
QString dropComments(const QString &in)
{
    QStringView text(in);
    QString out;
    qsizetype last = 0;
    qsizetype p = text.indexOf(u"<!--");
    while (p >= 0) {
        const qsizetype close = text.indexOf(u"-->", p + 4);
        // An unclosed comment stops the pass and is left in place with the rest; dropUnclosedTail
        // cuts it off later.
        if (close < 0)
            break;
        // A space, not nothing, so words on both sides of the comment stay apart.
        out.append(text.mid(last, p - last)).append(QLatin1Char(' '));
        last = close + 3;
        p = text.indexOf(u"<!--", last);
    }
    if (last == 0)
        return in;
    out.append(text.mid(last));
    return out;
}

// "<(names)\b[^>]*>.*?</\1\s*>" (case-insensitive, dot matches newline) → " "; with
// `needsDisplayNone` the open tag must also hold "display\s*:\s*none".
template<size_t N>
QString dropBlocks(const QString &in, const std::array<QLatin1StringView, N> &names, bool needsDisplayNone)
{
    QStringView text(in);
    NextChar gt(text, QLatin1Char('>'));
    NextDisplayNone displayNone(text);
    // One close-tag searcher per name, made on first need, so each one's cache only moves forward
    // over the pass.
    std::array<std::optional<NextClose>, N> closes;
    QString out;
    qsizetype last = 0;
    qsizetype p = text.indexOf(QLatin1Char('<'));
    while (p >= 0) {
        const int name = nameAt(text, p + 1, names);
        if (name >= 0) {
            const qsizetype nameEnd = p + 1 + names[size_t(name)].size();
            // The first ">" after the name ends the open tag, as "[^>]*>" would.
            const qsizetype tagEnd = gt.from(nameEnd);
            if (tagEnd < 0)
                break; // no ">" anywhere after: no later block can open either
            bool hidden = true;
            if (needsDisplayNone) {
                const qsizetype d = displayNone.from(nameEnd);
                // Only a display:none inside this open tag counts; one found beyond tagEnd stays
                // cached for later tags, since nameEnd only grows.
                hidden = d >= 0 && d < tagEnd;
            }
            if (hidden) {
                auto &close = closes[size_t(name)];
                if (!close)
                    close.emplace(text, names[size_t(name)]);
                // The first matching close after the open tag ends the block, so nesting is not
                // counted: in "<div style=display:none><div>a</div>b</div>" the "b</div>" stays.
                const Span c = close->from(tagEnd + 1);
                // Without a close, the open tag stays and the scan goes on from the next "<".
                if (c.start >= 0) {
                    out.append(text.mid(last, p - last)).append(QLatin1Char(' '));
                    last = c.end;
                    p = text.indexOf(QLatin1Char('<'), last);
                    continue;
                }
            }
        }
        p = text.indexOf(QLatin1Char('<'), p + 1);
    }
    if (last == 0)
        return in;
    out.append(text.mid(last));
    return out;
}

// An unclosed comment or invisible block loses everything from its start; a tag broken off at
// the end becomes " ".
QString dropUnclosedTail(QString text)
{
    // Everything from the first remaining "<!--" on is dropped, since dropComments left that
    // comment without a "-->" after it.
    const qsizetype comment = text.indexOf(QLatin1String("<!--"));
    if (comment >= 0)
        text.truncate(comment);
    // Unlike htmlToText's list, this one lacks "head", so an unclosed head is kept and later
    // reduced tag by tag.
    static constexpr std::array<QLatin1StringView, 5> invisible{
        QLatin1StringView("style"), QLatin1StringView("script"), QLatin1StringView("title"),
        QLatin1StringView("noscript"), QLatin1StringView("template")};
    for (qsizetype p = text.indexOf(QLatin1Char('<')); p >= 0; p = text.indexOf(QLatin1Char('<'), p + 1)) {
        // Such an opener survived dropBlocks only without a matching close after it, so the text
        // is cut at the first one.
        if (nameAt(QStringView(text), p + 1, invisible) >= 0) {
            text.truncate(p);
            break;
        }
    }
    // "<[!/a-zA-Z][^>]*$": the first such "<" after the last ">".
    const qsizetype lastGt = text.lastIndexOf(QLatin1Char('>'));
    for (qsizetype p = text.indexOf(QLatin1Char('<'), lastGt + 1); p >= 0 && p + 1 < text.size();
         p = text.indexOf(QLatin1Char('<'), p + 1)) {
        const char16_t u = text.at(p + 1).unicode();
        if (u == '!' || u == '/' || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')) {
            text.truncate(p);
            text.append(QLatin1Char(' '));
            break;
        }
    }
    return text;
}

// "<\s*(br|/p|/div|/tr|/li|/h[1-6]|/table|/blockquote|hr)\b[^>]*>" → "\n", then "<[^>]+>" → " ".
QString replaceTags(const QString &in)
{
    // "/h1" to "/h6" are matched separately below, because they need a digit.
    static constexpr std::array<QLatin1StringView, 8> blockEnds{
        QLatin1StringView("br"),          QLatin1StringView("/p"),  QLatin1StringView("/div"),
        QLatin1StringView("/tr"),         QLatin1StringView("/li"), QLatin1StringView("/table"),
        QLatin1StringView("/blockquote"), QLatin1StringView("hr")};
    QStringView text(in);
    QString out;
    out.reserve(in.size());
    {
        NextChar gt(text, QLatin1Char('>'));
        qsizetype last = 0;
        for (qsizetype p = text.indexOf(QLatin1Char('<')); p >= 0; p = text.indexOf(QLatin1Char('<'), p + 1)) {
            qsizetype q = p + 1;
            while (q < text.size() && isAsciiSpace(text[q]))
                ++q;
            qsizetype nameEnd = -1;
            // With the boundary, "<br>" and "<br/>" count but "<bra>" does not.
            const int name = nameAt(text, q, blockEnds);
            if (name >= 0) {
                nameEnd = q + blockEnds[size_t(name)].size();
            } else if (wordAt(text, q, QLatin1StringView("/h")) && q + 2 < text.size() && text[q + 2] >= u'1'
                       && text[q + 2] <= u'6' && boundaryAt(text, q + 3)) {
                nameEnd = q + 3;
            }
            if (nameEnd < 0)
                continue;
            const qsizetype tagEnd = gt.from(nameEnd);
            // No ">" left means no later tag can close either; the rest is copied below unchanged.
            if (tagEnd < 0)
                break;
            out.append(text.mid(last, p - last)).append(QLatin1Char('\n'));
            last = tagEnd + 1;
            p = tagEnd;
        }
        out.append(text.mid(last));
    }

    QStringView pass(out);
    QString result;
    result.reserve(out.size());
    NextChar gt(pass, QLatin1Char('>'));
    qsizetype last = 0;
    for (qsizetype p = pass.indexOf(QLatin1Char('<')); p >= 0; p = pass.indexOf(QLatin1Char('<'), p + 1)) {
        // Skipped because "[^>]+" needs a character: "<>" and a final "<" stay as text. Anything
        // else up to the next ">" is a tag, so "5 < 6 > 4" becomes "5   4".
        if (p + 1 >= pass.size() || pass[p + 1] == u'>')
            continue;
        const qsizetype tagEnd = gt.from(p + 1);
        if (tagEnd < 0)
            break;
        result.append(pass.mid(last, p - last)).append(QLatin1Char(' '));
        last = tagEnd + 1;
        p = tagEnd;
    }
    result.append(pass.mid(last));
    return result;
}

const QRegularExpression &htmlMarker()
{
    // The "\s" of "a\s+href" is widened to Unicode spaces by patterns::compiled; built once, on
    // the first call.
    static const QRegularExpression re = patterns::compiled(
        QStringLiteral("<(!doctype|html|head|body|meta|style|table|tr|td|div|p|br|span|font|center|img|a\\s+href)\\b|"
                       "</(html|body|table|div|p|span|td|a)>"),
        patterns::ci);
    return re;
}

} // namespace

QString htmlToText(const QString &html)
{
    static constexpr std::array<QLatin1StringView, 6> invisible{
        QLatin1StringView("style"), QLatin1StringView("script"),   QLatin1StringView("head"),
        QLatin1StringView("title"), QLatin1StringView("noscript"), QLatin1StringView("template")};
    static constexpr std::array<QLatin1StringView, 3> hideable{QLatin1StringView("div"), QLatin1StringView("span"),
                                                               QLatin1StringView("p")};

    // Comments go first so markup inside them is never read as tags; entities are decoded last so
    // "&lt;b&gt;" ends as the text "<b>" rather than being removed as a tag.
    QString text = dropComments(html);
    text = dropBlocks(text, invisible, false);
    // Only div, span and p are dropped for an inline display:none, and only after head, style and
    // the like are gone.
    text = dropBlocks(text, hideable, true);
    // Runs after the block passes, so it sees only openers they could not close.
    text = dropUnclosedTail(std::move(text));
    text = replaceTags(text);
    text = decodeHtmlEntities(text);

    QString out;
    out.reserve(text.size());
    // Split on "\n" only; trimmed() then also removes a stray "\r" at either end of a line.
    for (QStringView line : QStringView(text).tokenize(QLatin1Char('\n'))) {
        const QString cleaned = collapseFillers(line).trimmed();
        // Lines left empty after cleaning are dropped, and the rest are joined by single "\n".
        if (cleaned.isEmpty())
            continue;
        if (!out.isEmpty())
            out.append(QLatin1Char('\n'));
        out.append(cleaned);
    }
    return out;
}

bool looksLikeHtml(const QString &text)
{
    if (!text.contains(QLatin1Char('<')))
        return false; // every marker starts with "<"; spares the regex for most plain texts
    QRegularExpressionMatchIterator it = htmlMarker().globalMatch(text);
    // Matches are counted, not just found: "<p>hi</p>" has "<p" and "</p>" and counts as HTML,
    // while "a <br> b" has one match and does not.
    int count = 0;
    while (it.hasNext()) {
        it.next();
        if (++count >= 2)
            return true;
    }
    return false;
}

// Lets the pattern registry reach the same compiled object.
QList<const QRegularExpression *> patternsources::htmlText()
{
    return {&htmlMarker()};
}

} // namespace velmo
