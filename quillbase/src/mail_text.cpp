/*
 * Converts mail bodies to plain text and builds short previews from them. decodeText runs
 * decodeTransferEncoding (base64 or quoted-printable) and then mailtext::decodeCharset;
 * decodePartialText does the same for a body cut off part way, first dropping an unfinished base64
 * quartet or "=" escape. htmlToText strips markup through a fixed chain of passes, each a
 * hand-written scan equal to the regex in its comment, then decodes character references and
 * collapses blanks line by line. The NextChar, NextClose and NextDisplayNone searchers cache their
 * last hit, so they are only correct while each query position is at or after the previous one
 * over the same text. patterns() exposes the four regexes that are compiled once on first use.
 */
#include "mail_text.h"

#include "base64_digit.h"
#include "compiled_pattern.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <array>

namespace velmo {

namespace {

// ---- character helpers (ASCII semantics, as the markup patterns mean) ----

inline bool isAsciiSpace(QChar c)
{
    // Only these six count, unlike QChar::isSpace, so a no-break space between "display" and ":"
    // does not match "\s".
    const char16_t u = c.unicode();
    return u == ' ' || u == '\t' || u == '\n' || u == '\r' || u == '\v' || u == '\f';
}

inline bool isAsciiWord(QChar c)
{
    const char16_t u = c.unicode();
    // Non-ASCII letters are not word characters, so after the name "p" in "<pé" boundaryAt reports
    // a boundary.
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
}

inline char16_t asciiLower(char16_t u)
{
    // Shifts only A–Z by 32; every other unit, non-ASCII capitals included, passes unchanged and
    // can never equal an ASCII letter of `word`.
    return (u >= 'A' && u <= 'Z') ? char16_t(u + 32) : u;
}

// Does `word` (lower-case ASCII) stand at `pos`, compared ASCII case-insensitively?
bool wordAt(QStringView text, qsizetype pos, QLatin1StringView word)
{
    // The fit check keeps text[pos + i] in range. Only the text side is lowered, so `word` must be
    // given in lower case or its capitals never match.
    if (pos < 0 || pos + word.size() > text.size())
        return false;
    for (qsizetype i = 0; i < word.size(); ++i) {
        if (asciiLower(text[pos + i].unicode()) != char16_t(uchar(word[i].toLatin1())))
            return false;
    }
    return true;
}

// "\b" after a name that ends at `pos` (the name itself ends in a word character).
bool boundaryAt(QStringView text, qsizetype pos)
{
    // The end of the text also counts, so "<br" as the last three characters still names br.
    return pos >= text.size() || !isAsciiWord(text[pos]);
}

// The white space that previews and text lines collapse: blanks plus invisible joiners and fillers.
inline bool isFiller(QChar c)
{
    // Newline is not in the set, so collapseFillers keeps line breaks and htmlToText can still
    // split on them.
    switch (c.unicode()) {
    case u' ': case u'\t': case 0x00A0: case 0x2007: case 0x200B: case 0x200C: case 0x200D:
    case 0x034F: case 0xFEFF: case 0x00AD:
        return true;
    default:
        return false;
    }
}

QString collapseFillers(QStringView text)
{
    QString out(text.size(), Qt::Uninitialized);
    QChar *o = out.data();
    bool inRun = false;
    for (QChar c : text) {
        if (isFiller(c)) {
            if (!inRun)
                *o++ = QLatin1Char(' ');
            inRun = true;
        } else {
            *o++ = c;
            inRun = false;
        }
    }
    out.truncate(o - out.constData());
    return out;
}

QStringView trimmedRight(QStringView s)
{
    qsizetype end = s.size();
    // Uses the Unicode test QChar::isSpace, so a trailing no-break space is dropped too.
    while (end > 0 && s[end - 1].isSpace())
        --end;
    return s.left(end);
}

// ---- monotonic searches: each query starts at or after the previous one, so every search
// pointer only moves forward and a whole pass stays linear ----

class NextChar {
public:
    // Holds a view, not a copy: the text must outlive the searcher.
    NextChar(QStringView text, QChar c) : _text(text), _c(c) {}
    // Returns the cached hit while it still lies at or after `pos`, and -1 for good once the
    // character has run out; a query before an earlier one could skip a nearer occurrence. The
    // initial -2 is below every valid position, so the first query always searches.
    qsizetype from(qsizetype pos)
    {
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

// Half-open range of a closing tag, from "<" to one past its ">"; start -1 means none was found.
struct Span {
    qsizetype start = -1;
    qsizetype end = -1;
};

// First "</name\s*>" at or after a position.
class NextClose {
public:
    NextClose(QStringView text, QLatin1StringView name) : _text(text), _name(name) {}
    // Tries each "</" in turn: the name compared case-insensitively, then any ASCII spaces, then
    // ">". For "div" and "</DIV  >" at 10 the result is {10, 18}. No boundary test is needed after
    // the name, since the next character must be a space or ">": "</divx>" is passed over. Once
    // nothing is found, _none makes every later query return an empty Span at once.
    Span from(qsizetype pos)
    {
        if (_none)
            return {};
        // The default start of -1 is below every position, so the first query always scans.
        if (_at.start >= pos)
            return _at;
        qsizetype p = pos;
        while ((p = _text.indexOf(u"</", p)) >= 0) {
            if (wordAt(_text, p + 2, _name)) {
                qsizetype q = p + 2 + _name.size();
                while (q < _text.size() && isAsciiSpace(_text[q]))
                    ++q;
                if (q < _text.size() && _text[q] == u'>') {
                    _at = {p, q + 1};
                    return _at;
                }
            }
            // Step one past an "</" that did not close this name, so the next indexOf finds a
            // later one.
            ++p;
        }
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
        // "display" has seven letters, so a start closer than that to the end cannot match.
        for (qsizetype p = pos; p + 7 <= _text.size(); ++p) {
            const char16_t u = _text[p].unicode();
            // Cheap first-letter test before the full case-insensitive compare.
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
            // As in the pattern, nothing is required after "none", so "display:nonesuch" also
            // counts.
            if (wordAt(_text, q, QLatin1StringView("none"))) {
                _at = p;
                return _at;
            }
        }
        // With none left, every later query returns -1 without scanning.
        _at = -1;
        return _at;
    }

private:
    QStringView _text;
    qsizetype _at = -2; // -2: not searched yet, -1: none left
};

// The name from `names` that stands at `pos` followed by a word boundary, as an index.
template <size_t N>
int nameAt(QStringView text, qsizetype pos, const std::array<QLatin1StringView, N> &names)
{
    // Names are tried in order and the first one followed by a boundary wins; the boundary keeps
    // "p" from matching "<pre", where "r" is a word character.
    for (size_t i = 0; i < N; ++i) {
        if (wordAt(text, pos, names[i]) && boundaryAt(text, pos + names[i].size()))
            return int(i);
    }
    return -1;
}

// ---- the passes of htmlToText ----

// "<!--.*?-->" (dot matches newline) → " ".
QString dropComments(const QString &in)
{
    // Each "<!--" pairs with the first "-->" after it, and the whole span becomes one space. An
    // opener with no closer ends the loop and stays for dropUnclosedTail.
    QStringView text(in);
    QString out;
    qsizetype last = 0;
    qsizetype p = text.indexOf(u"<!--");
    while (p >= 0) {
        // The search starts after the four opener characters, so "<!-->" does not close itself;
        // its "-->" overlaps the opener.
        const qsizetype close = text.indexOf(u"-->", p + 4);
        if (close < 0)
            break;
        out.append(text.mid(last, p - last)).append(QLatin1Char(' '));
        last = close + 3;
        p = text.indexOf(u"<!--", last);
    }
    // Nothing was removed: the input is returned as it is rather than rebuilt.
    if (last == 0)
        return in;
    out.append(text.mid(last));
    return out;
}

// "<(names)\b[^>]*>.*?</\1\s*>" (case-insensitive, dot matches newline) → " "; with
// `needsDisplayNone` the open tag must also hold "display\s*:\s*none".
template <size_t N>
QString dropBlocks(const QString &in, const std::array<QLatin1StringView, N> &names, bool needsDisplayNone)
{
    QStringView text(in);
    NextChar gt(text, QLatin1Char('>'));
    NextDisplayNone displayNone(text);
    // One close-tag searcher per name, built only when that name first opens a dropped block; each
    // keeps its own forward-only position.
    std::array<std::optional<NextClose>, N> closes;
    QString out;
    qsizetype last = 0;
    qsizetype p = text.indexOf(QLatin1Char('<'));
    while (p >= 0) {
        const int name = nameAt(text, p + 1, names);
        if (name >= 0) {
            const qsizetype nameEnd = p + 1 + names[size_t(name)].size();
            // The open tag ends at the first ">" after the name, as "[^>]*>" does.
            const qsizetype tagEnd = gt.from(nameEnd);
            if (tagEnd < 0)
                break; // no ">" anywhere after: no later block can open either
            bool hidden = true;
            if (needsDisplayNone) {
                // display:none counts only if it starts before the tag's ">", inside this open
                // tag: in "<div><span style=display:none>" the div has its ">" at 4 and is kept,
                // while the span is dropped. Query positions grow with p, as the searcher
                // requires.
                const qsizetype d = displayNone.from(nameEnd);
                hidden = d >= 0 && d < tagEnd;
            }
            if (hidden) {
                auto &close = closes[size_t(name)];
                if (!close)
                    close.emplace(text, names[size_t(name)]);
                // Blocks do not nest: the first matching close ends the block, so "<div
                // style=display:none><div>x</div>y</div>" leaves " y</div>".
                const Span c = close->from(tagEnd + 1);
                // With no closing tag the open tag stays, and the scan moves on to the next "<".
                if (c.start >= 0) {
                    out.append(text.mid(last, p - last)).append(QLatin1Char(' '));
                    last = c.end;
                    // Resume after the close tag; every later query lies beyond it, so the
                    // searchers still move forward only.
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
    // Runs after the comment and block passes; a "<!--" left here has no "-->" after it, so
    // everything from it on goes.
    const qsizetype comment = text.indexOf(QLatin1String("<!--"));
    if (comment >= 0)
        text.truncate(comment);
    // The first remaining opener of one of these names cuts the text there, whether or not a close
    // follows later.
    static constexpr std::array<QLatin1StringView, 5> invisible{
        QLatin1StringView("style"), QLatin1StringView("script"), QLatin1StringView("title"),
        QLatin1StringView("noscript"), QLatin1StringView("template")};
    for (qsizetype p = text.indexOf(QLatin1Char('<')); p >= 0; p = text.indexOf(QLatin1Char('<'), p + 1)) {
        if (nameAt(QStringView(text), p + 1, invisible) >= 0) {
            text.truncate(p);
            break;
        }
    }
    // "<[!/a-zA-Z][^>]*$": the first such "<" after the last ">".
    const qsizetype lastGt = text.lastIndexOf(QLatin1Char('>'));
    // Looks only past the last ">", or from the start when there is none. The "<" must be followed
    // by "!", "/" or a letter, so "< 3" and a lone "<" at the very end stay. For "a > b <i class"
    // the text becomes "a > b  ".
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
    // First pass: each tag that ends a block, with optional ASCII spaces after "<", becomes "\n";
    // "/h1" to "/h6" are tested apart from the list. "<br/>" matches, since "/" is a boundary
    // after "br".
    static constexpr std::array<QLatin1StringView, 8> blockEnds{
        QLatin1StringView("br"), QLatin1StringView("/p"), QLatin1StringView("/div"), QLatin1StringView("/tr"),
        QLatin1StringView("/li"), QLatin1StringView("/table"), QLatin1StringView("/blockquote"),
        QLatin1StringView("hr")};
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
            const int name = nameAt(text, q, blockEnds);
            if (name >= 0) {
                nameEnd = q + blockEnds[size_t(name)].size();
            } else if (wordAt(text, q, QLatin1StringView("/h")) && q + 2 < text.size()
                       && text[q + 2] >= u'1' && text[q + 2] <= u'6' && boundaryAt(text, q + 3)) {
                nameEnd = q + 3;
            }
            if (nameEnd < 0)
                continue;
            const qsizetype tagEnd = gt.from(nameEnd);
            // No ">" is left anywhere, so no later tag can be completed; the rest is copied
            // unchanged.
            if (tagEnd < 0)
                break;
            // Text before the tag is copied and the tag itself replaced by the newline.
            out.append(text.mid(last, p - last)).append(QLatin1Char('\n'));
            last = tagEnd + 1;
            // Continue after the tag's ">"; gt is queried at growing positions, as it requires.
            p = tagEnd;
        }
        out.append(text.mid(last));
    }

    QStringView pass(out);
    QString result;
    result.reserve(out.size());
    // Second pass, "<[^>]+>": any "<" with at least one character before the next ">" becomes a
    // space, so "1 < 2 and 3 > 2" becomes "1   2". "<>" and a "<" at the very end are kept.
    NextChar gt(pass, QLatin1Char('>'));
    qsizetype last = 0;
    for (qsizetype p = pass.indexOf(QLatin1Char('<')); p >= 0; p = pass.indexOf(QLatin1Char('<'), p + 1)) {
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

// ---- character references ----

struct NamedEntity {
    QLatin1StringView name;
    char16_t replacement; // 0: nothing
};

// Names are compared case-sensitively, so "&AMP;" stays as written, as does any name not listed.
// Entries with 0 remove the reference entirely; "nbsp" gives a plain space so it collapses with
// its neighbours later.
constexpr std::array<NamedEntity, 27> namedEntities{{
    {QLatin1StringView("nbsp"), u' '},    {QLatin1StringView("amp"), u'&'},     {QLatin1StringView("lt"), u'<'},
    {QLatin1StringView("gt"), u'>'},      {QLatin1StringView("quot"), u'"'},    {QLatin1StringView("apos"), u'\''},
    {QLatin1StringView("laquo"), u'«'},   {QLatin1StringView("raquo"), u'»'},   {QLatin1StringView("mdash"), u'—'},
    {QLatin1StringView("ndash"), u'–'},   {QLatin1StringView("hellip"), u'…'},  {QLatin1StringView("rsquo"), u'’'},
    {QLatin1StringView("lsquo"), u'‘'},   {QLatin1StringView("rdquo"), u'”'},   {QLatin1StringView("ldquo"), u'“'},
    {QLatin1StringView("bdquo"), u'„'},   {QLatin1StringView("copy"), u'©'},    {QLatin1StringView("reg"), u'®'},
    {QLatin1StringView("trade"), u'™'},   {QLatin1StringView("euro"), u'€'},    {QLatin1StringView("rub"), u'₽'},
    {QLatin1StringView("bull"), u'•'},    {QLatin1StringView("middot"), u'·'},  {QLatin1StringView("times"), u'×'},
    {QLatin1StringView("zwnj"), 0},       {QLatin1StringView("zwj"), 0},        {QLatin1StringView("shy"), 0},
}};

// -1 for anything that is not a hexadecimal digit; the decimal path has already checked for 0–9
// before calling it.
inline int hexValue(char16_t u)
{
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

inline bool isAsciiLetter(char16_t u)
{
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

// Appends the character of a numeric reference; false when the number is beyond Unicode.
bool appendCodePoint(QString &out, QStringView digits, int base)
{
    // The limit is checked after each digit, so a long digit string fails before the value could
    // wrap: "&#x110000;" returns false and stays as written, while "&#0065;" gives "A".
    quint32 value = 0;
    for (QChar c : digits) {
        value = value * quint32(base) + quint32(hexValue(c.unicode()));
        if (value > 0x10FFFF)
            return false;
    }
    // NUL and surrogate halves would make invalid text; HTML reads them as U+FFFD too.
    if (value == 0 || (value >= 0xD800 && value <= 0xDFFF)) {
        out.append(QChar(QChar::ReplacementCharacter));
        return true;
    }
    // fromUcs4 writes a code point above U+FFFF as a surrogate pair, e.g. U+1F600 as two UTF-16
    // units.
    const char32_t cp = value;
    out.append(QString::fromUcs4(&cp, 1));
    return true;
}

// ---- previews ----

const QRegularExpression &quoteHeader()
{
    // Anchored at both ends and matched against a trimmed line, so the whole line must be the
    // header, with 4 to 80 characters between "on " and " wrote:".
    static const QRegularExpression re = patterns::compiled(QStringLiteral(
        "^(on .{4,80} wrote:|.{0,80}(написал|написала|пишет)\\s*\\(?а?\\)?:)\\z"), patterns::ci);
    return re;
}

const QRegularExpression &boilerplate()
{
    // Anchored only at the start: a line that merely begins with one of these phrases counts.
    static const QRegularExpression re = patterns::compiled(QStringLiteral(
        "^(view (this email )?in (your )?browser|открыть в браузере|если письмо (отображается|не отображается)|"
        "веб-версия|web version)"), patterns::ci);
    return re;
}

// Whether a non-empty line can match boilerplate(): its alternatives start with v, w, о, е or в,
// in either case. Other ASCII and Cyrillic letters have no case partner among those; any other
// first character is left to the regex.
bool mayBeBoilerplate(QStringView line)
{
    // front() needs a non-empty line; previewFromText tests isEmpty first. 0x400–0x4FF is the
    // Cyrillic block.
    const char16_t c = line.front().unicode();
    if (c < 0x80)
        return c == u'v' || c == u'V' || c == u'w' || c == u'W';
    if (c >= 0x400 && c <= 0x4FF)
        return c == u'о' || c == u'О' || c == u'е' || c == u'Е' || c == u'в' || c == u'В';
    return true;
}

const QRegularExpression &htmlMarker()
{
    // One match is not enough: looksLikeHtml asks for two.
    static const QRegularExpression re = patterns::compiled(QStringLiteral(
        "<(!doctype|html|head|body|meta|style|table|tr|td|div|p|br|span|font|center|img|a\\s+href)\\b|"
        "</(html|body|table|div|p|span|td|a)>"), patterns::ci);
    return re;
}

// Lone surrogates become U+FFFD and NULs go, so that a preview is always valid text.
QString validText(QString s)
{
    // An index loop because removing a NUL shifts the rest, and --i rechecks the same index. A
    // valid pair is stepped over whole, so only lone halves are replaced: "a\0b" gives "ab", and a
    // high surrogate at the end becomes U+FFFD.
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i);
        if (c.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) {
            ++i;
        } else if (c.isSurrogate()) {
            s[i] = QChar(QChar::ReplacementCharacter);
        } else if (c.unicode() == 0) {
            s.remove(i, 1);
            --i;
        }
    }
    return s;
}

// "win-1251", "cp-1251" and the like: misspelt names of the Windows code pages.
const QRegularExpression &windowsCodePage()
{
    // Matched against a name already lower-cased by normalisedName: "cp-1251" and "x-win_1252"
    // capture "1251" and "1252", to which decodeCharset prefixes "windows-".
    static const QRegularExpression re(QStringLiteral("^(?:x-)?(?:win|windows|cp)[-_ ]?(\\d{3,4})\\z"));
    return re;
}

// ---- transfer encodings ----

// Written through a pointer: previews decode a few hundred kilobytes of these per batch.
QByteArray base64Alphabet(const QByteArray &bytes)
{
    // Keeps only what base64Digit accepts plus "=", so line breaks and other noise between the
    // groups disappear before decoding.
    QByteArray out(bytes.size(), Qt::Uninitialized);
    char *o = out.data();
    for (char c : bytes) {
        if (base64Digit(c, '/') >= 0 || c == '=')
            *o++ = c;
    }
    out.truncate(o - out.constData());
    return out;
}

// Decodes base64 whose padding may be missing but is never wrong; none when it is not base64.
std::optional<QByteArray> decodeBase64(const QByteArray &text)
{
    // Padding is counted from the end and may not exceed what the data lacks of a multiple of
    // four: "QQ" and "QQ==" both give "A", while "QQ===" and "QUJD=" give none. A remainder of one
    // character is six bits, too few for a byte, so it fails too.
    qsizetype dataLength = text.size();
    while (dataLength > 0 && text.at(dataLength - 1) == '=')
        --dataLength;
    const qsizetype padding = text.size() - dataLength;
    const qsizetype rest = dataLength % 4;
    if (rest == 1)
        return std::nullopt;
    const qsizetype needed = rest == 0 ? 0 : 4 - rest;
    if (padding > needed)
        return std::nullopt;
    // Each full quartet yields three bytes and a remainder at most two, so this bound is never
    // exceeded.
    QByteArray out(dataLength / 4 * 3 + 2, Qt::Uninitialized);
    char *o = out.data();
    const char *in = text.constData();
    quint32 buffer = 0;
    int bits = 0;
    for (qsizetype i = 0; i < dataLength; ++i) {
        const int v = base64Digit(in[i], '/');
        if (v < 0)
            return std::nullopt; // "=" inside the data
        // Bytes are taken from the top of the bits collected: for "QQ" the buffer holds 12 bits,
        // one byte 0x41 is emitted and the 4 bits left over are dropped.
        buffer = (buffer << 6) | quint32(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            *o++ = char((buffer >> bits) & 0xFF);
        }
    }
    out.truncate(o - out.constData());
    return out;
}

// Lower-cases, removes quotes, then trims: "\"UTF-8\" " becomes "utf-8".
QString normalisedName(const std::optional<QString> &name)
{
    if (!name)
        return QString();
    QString n = name->toLower();
    n.remove(QLatin1Char('"'));
    return n.trimmed();
}

QString utf8WithoutReplacements(const QByteArray &bytes)
{
    // Invalid sequences turn into U+FFFD and are then removed, together with any U+FFFD the text
    // itself held.
    QString s = QString::fromUtf8(bytes);
    s.remove(QChar(QChar::ReplacementCharacter));
    return s;
}

bool isValidUtf8(const QByteArray &bytes)
{
    // Stateless, so nothing is carried over; the decoded text is discarded and only the error flag
    // read.
    auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)QString(decoder.decode(bytes));
    return !decoder.hasError();
}

} // namespace

QString htmlToText(const QString &html)
{
    static constexpr std::array<QLatin1StringView, 6> invisible{
        QLatin1StringView("style"), QLatin1StringView("script"), QLatin1StringView("head"),
        QLatin1StringView("title"), QLatin1StringView("noscript"), QLatin1StringView("template")};
    static constexpr std::array<QLatin1StringView, 3> hideable{
        QLatin1StringView("div"), QLatin1StringView("span"), QLatin1StringView("p")};

    // Order matters: comments go first so a "<style>" inside one opens no block, and closed blocks
    // go before dropUnclosedTail, which cuts at whatever opener remains.
    QString text = dropComments(html);
    text = dropBlocks(text, invisible, false);
    text = dropBlocks(text, hideable, true);
    text = dropUnclosedTail(std::move(text));
    text = replaceTags(text);
    // References are decoded only after every tag is gone, so "&lt;b&gt;" survives as the text
    // "<b>" instead of being removed as a tag.
    text = decodeHtmlEntities(text);

    QString out;
    out.reserve(text.size());
    // Lines split on "\n" only; a stray "\r" at a line's ends is removed by trimmed(). Blank lines
    // are dropped, so consecutive block ends leave a single line break.
    for (QStringView line : QStringView(text).tokenize(QLatin1Char('\n'))) {
        const QString cleaned = collapseFillers(line).trimmed();
        if (cleaned.isEmpty())
            continue;
        if (!out.isEmpty())
            out.append(QLatin1Char('\n'));
        out.append(cleaned);
    }
    return out;
}

// A reference needs its ";". Decimal digits are tried first, then "x" or "X" with hex digits;
// otherwise a letter run names an entry of namedEntities. Decoding happens once: "&amp;lt;" gives
// "&lt;", since the scan resumes after each ";".
QString decodeHtmlEntities(const QString &in)
{
    QStringView text(in);
    qsizetype p = text.indexOf(QLatin1Char('&'));
    if (p < 0)
        return in;
    QString out;
    out.reserve(in.size());
    qsizetype last = 0;
    const qsizetype n = text.size();
    for (; p >= 0; p = text.indexOf(QLatin1Char('&'), p + 1)) {
        qsizetype q = p + 1;
        if (q < n && text[q] == u'#') {
            ++q;
            qsizetype d = q;
            while (d < n && text[d] >= u'0' && text[d] <= u'9')
                ++d;
            int base = 10;
            qsizetype digitsStart = q;
            if (d == q || d >= n || text[d] != u';') {
                // Not "#\d+;": try "#[xX][0-9a-fA-F]+;".
                if (q >= n || (text[q] != u'x' && text[q] != u'X'))
                    continue;
                digitsStart = q + 1;
                d = digitsStart;
                while (d < n && hexValue(text[d].unicode()) >= 0)
                    ++d;
                if (d == digitsStart || d >= n || text[d] != u';')
                    continue;
                base = 16;
            }
            QString replacement;
            // A value beyond Unicode leaves the whole reference in place: last does not move, so
            // it is copied later with the text around it.
            if (!appendCodePoint(replacement, text.mid(digitsStart, d - digitsStart), base)) {
                p = d;
                continue; // stays as written
            }
            out.append(text.mid(last, p - last)).append(replacement);
            last = d + 1;
            p = d;
            continue;
        }
        qsizetype e = q;
        while (e < n && isAsciiLetter(text[e].unicode()))
            ++e;
        // Without a letter run ended by ";" the "&" is literal, and the next search starts one
        // character on.
        if (e == q || e >= n || text[e] != u';')
            continue;
        const QStringView name = text.mid(q, e - q);
        for (const NamedEntity &entity : namedEntities) {
            if (name == entity.name) {
                out.append(text.mid(last, p - last));
                if (entity.replacement)
                    out.append(QChar(entity.replacement));
                last = e + 1;
                break;
            }
        }
        // Known or not, the scan continues after the ";"; an unknown name stays in place because
        // last did not move.
        p = e;
    }
    if (last == 0)
        return in;
    out.append(text.mid(last));
    return out;
}

bool looksLikeHtml(const QString &text)
{
    if (!text.contains(QLatin1Char('<')))
        return false; // every marker starts with "<"; spares the regex for most plain texts
    QRegularExpressionMatchIterator it = htmlMarker().globalMatch(text);
    // Two markers are needed, so plain text holding one "<p" is not HTML, while "<div>x</div>"
    // matches twice.
    int count = 0;
    while (it.hasNext()) {
        it.next();
        if (++count >= 2)
            return true;
    }
    return false;
}

namespace {
// Control characters (binary content read as text) and replacement characters dropped; a tab
// stays, to be collapsed with the other blanks.
QString printableOnly(QStringView line)
{
    // Other_Control covers the C0 and C1 controls; line breaks were split off by the caller. When
    // nothing needs dropping the line is copied as it is.
    auto unprintable = [](QChar c) {
        return (c.category() == QChar::Other_Control && c != u'\t') || c == QChar::ReplacementCharacter;
    };
    if (std::none_of(line.begin(), line.end(), unprintable))
        return line.toString();
    QString out;
    out.reserve(line.size());
    for (QChar c : line) {
        if (!unprintable(c))
            out += c;
    }
    return out;
}
} // namespace

// Splits on "\n", "\r" or "\r\n"; pos <= n also visits an empty last line. A "--" line (also "-- "
// before trimming) or a quote header ends the preview; quoted, empty and boilerplate lines are
// only skipped.
QString previewFromText(const QString &text)
{
    QStringView all(text);
    QStringList kept;
    // Starting at -1 makes keptLength equal the joined length: lines of 100, 100 and 50 characters
    // give 100, 201 and then 252, which passes 240 and stops the scan.
    qsizetype keptLength = -1; // length of the kept lines joined with " "
    qsizetype pos = 0;
    const qsizetype n = all.size();
    while (pos <= n) {
        qsizetype end = pos;
        while (end < n && all[end] != u'\n' && all[end] != u'\r')
            ++end;
        const QStringView raw = all.mid(pos, end - pos);
        if (end < n && all[end] == u'\r' && end + 1 < n && all[end + 1] == u'\n')
            pos = end + 2;
        else
            pos = end + 1;

        const QString line = printableOnly(raw).trimmed();
        if (line == QLatin1String("--"))
            break;
        if (line.startsWith(QLatin1Char('>')))
            continue;
        // The cheap checks first: a quote header ends with ":", boilerplate starts with one of a few
        // letters; the regexes run only on lines that pass.
        if (line.endsWith(QLatin1Char(':')) && quoteHeader().match(line).hasMatch())
            break;
        if (line.isEmpty() || (mayBeBoilerplate(line) && boilerplate().match(line).hasMatch()))
            continue;
        kept.append(line);
        keptLength += line.size() + 1;
        if (keptLength > 240)
            break;
    }
    QString joined = collapseFillers(kept.join(QLatin1Char(' '))).trimmed();
    // Over 240 units the text is cut to 240 and an ellipsis appended, 241 in all; blanks before
    // the cut are trimmed so the ellipsis follows a character. Collapsing may bring the joined
    // text under the limit, and then nothing is cut.
    if (joined.size() > 240) {
        qsizetype cut = 240;
        // Never split a surrogate pair.
        if (joined.at(cut - 1).isHighSurrogate() && joined.at(cut).isLowSurrogate())
            --cut;
        joined = trimmedRight(QStringView(joined).left(cut)).toString() + QChar(0x2026);
    }
    return validText(std::move(joined));
}

// Splits on "\n" and drops a "\r" before it; a line ending in "=" joins the next with no break,
// other line ends become CRLF, and the last line gets none. "=XX" is decoded only when both digits
// lie on the line and are hexadecimal in either case; any other "=" is copied as is.
// "caf=C3=A9=\r\n!" gives "caf", 0xC3, 0xA9, "!".
QByteArray mailtext::decodeQuotedPrintable(QStringView text)
{
    QByteArray out;
    out.reserve(text.size());
    qsizetype pos = 0;
    const qsizetype n = text.size();
    while (true) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), pos);
        const bool lastLine = end < 0;
        if (lastLine)
            end = n;
        qsizetype lineEnd = end;
        if (!lastLine && lineEnd > pos && text[lineEnd - 1] == u'\r')
            --lineEnd;
        bool soft = false;
        if (lineEnd > pos && text[lineEnd - 1] == u'=') {
            soft = true;
            --lineEnd;
        }
        for (qsizetype i = pos; i < lineEnd; ++i) {
            const char16_t u = text[i].unicode();
            if (u == '=' && i + 2 < lineEnd) {
                const int hi = hexValue(text[i + 1].unicode());
                const int lo = hexValue(text[i + 2].unicode());
                if (hi >= 0 && lo >= 0) {
                    out.append(char(hi * 16 + lo));
                    i += 2;
                    continue;
                }
            }
            // Callers here pass text built by fromLatin1, where each unit holds one byte, so the
            // mask loses nothing for them.
            out.append(char(u & 0xFF));
        }
        if (lastLine)
            break;
        if (!soft)
            out.append("\r\n", 2);
        pos = end + 1;
    }
    return out;
}

QByteArray decodeTransferEncoding(const QByteArray &bytes, const std::optional<QString> &encoding)
{
    // Compared trimmed and lower-cased; a base64 body that fails gives an empty array, and any
    // other or missing encoding returns the bytes unchanged.
    const QString e = encoding ? encoding->trimmed().toLower() : QString();
    if (e == QLatin1String("base64"))
        return decodeBase64(base64Alphabet(bytes)).value_or(QByteArray());
    if (e == QLatin1String("quoted-printable"))
        return mailtext::decodeQuotedPrintable(QString::fromLatin1(bytes));
    return bytes;
}

QString mailtext::decodeCharset(const QByteArray &bytes, const std::optional<QString> &charset)
{
    // Tried in order: UTF-8 for no name, UTF-8 or US-ASCII (so 8-bit bytes under an ASCII label
    // still read as UTF-8); then the name as Qt knows it; then a misspelt Windows code page; then
    // UTF-8 if the bytes are valid as such, else windows-1251.
    const QString name = normalisedName(charset);
    if (name.isEmpty() || name == QLatin1String("utf-8") || name == QLatin1String("utf8")
        || name == QLatin1String("us-ascii"))
        return utf8WithoutReplacements(bytes);

    QStringDecoder decoder(name.toLatin1().constData());
    if (!decoder.isValid()) {
        const QRegularExpressionMatch m = windowsCodePage().match(name);
        if (m.hasMatch())
            decoder = QStringDecoder(("windows-" + m.captured(1)).toLatin1().constData());
    }
    if (!decoder.isValid()) {
        if (isValidUtf8(bytes))
            return QString::fromUtf8(bytes);
        decoder = QStringDecoder("windows-1251");
    }
    return decoder.decode(bytes);
}

QString decodeText(const QByteArray &bytes, const std::optional<QString> &charset,
                   const std::optional<QString> &encoding)
{
    return mailtext::decodeCharset(decodeTransferEncoding(bytes, encoding), charset);
}

QString decodePartialText(const QByteArray &bytes, const std::optional<QString> &charset,
                          const std::optional<QString> &encoding)
{
    // A missing encoding counts as 7bit, which falls to the raw branch.
    const QString e = encoding ? encoding->trimmed().toLower() : QStringLiteral("7bit");
    QByteArray decoded;
    if (e == QLatin1String("base64")) {
        QByteArray text = base64Alphabet(bytes);
        // An unfinished final quartet is dropped so the cut-off end does not fail the length
        // check: 10 alphabet characters become 8 and yield 6 bytes.
        text.truncate(text.size() / 4 * 4);
        const auto data = decodeBase64(text);
        if (!data)
            return QString();
        decoded = *data;
    } else if (e == QLatin1String("quoted-printable")) {
        QString text = QString::fromLatin1(bytes);
        const qsizetype lastEquals = text.lastIndexOf(QLatin1Char('='));
        // A "=" among the last two characters starts an escape cut off by the end: "abc=4" has it
        // at 3, and 3 >= 5 - 2, so the text becomes "abc".
        if (lastEquals >= 0 && lastEquals >= text.size() - 2)
            text.truncate(lastEquals);
        decoded = mailtext::decodeQuotedPrintable(text);
    } else {
        decoded = bytes;
    }
    return mailtext::decodeCharset(decoded, charset);
}

QList<const QRegularExpression *> mailtext::patterns()
{
    // Calling each accessor compiles its regex if needed; the pointers are to function statics and
    // stay valid for the rest of the program.
    return {&quoteHeader(), &boilerplate(), &htmlMarker(), &windowsCodePage()};
}

} // namespace velmo
