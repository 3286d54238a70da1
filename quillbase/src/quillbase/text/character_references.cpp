// Numeric and named character references of HTML.
#include "quillbase/text/mail_text.h"

#include "quillbase/text/text_chars.h"

#include <array>

namespace velmo {

namespace {

using textchars::hexValue;

// A named reference's letters without "&" and ";", and the single UTF-16 unit it becomes.
struct NamedEntity {
    QLatin1StringView name;
    char16_t replacement; // 0: nothing
};

// Searched one entry at a time with an exact, case-sensitive comparison, so "&AMP;" or "&Amp;"
// stays as written.
constexpr std::array<NamedEntity, 27> namedEntities{{
    {QLatin1StringView("nbsp"), u' '},  {QLatin1StringView("amp"), u'&'},    {QLatin1StringView("lt"), u'<'},
    {QLatin1StringView("gt"), u'>'},    {QLatin1StringView("quot"), u'"'},   {QLatin1StringView("apos"), u'\''},
    {QLatin1StringView("laquo"), u'«'}, {QLatin1StringView("raquo"), u'»'},  {QLatin1StringView("mdash"), u'—'},
    {QLatin1StringView("ndash"), u'–'}, {QLatin1StringView("hellip"), u'…'}, {QLatin1StringView("rsquo"), u'’'},
    {QLatin1StringView("lsquo"), u'‘'}, {QLatin1StringView("rdquo"), u'”'},  {QLatin1StringView("ldquo"), u'“'},
    {QLatin1StringView("bdquo"), u'„'}, {QLatin1StringView("copy"), u'©'},   {QLatin1StringView("reg"), u'®'},
    {QLatin1StringView("trade"), u'™'}, {QLatin1StringView("euro"), u'€'},   {QLatin1StringView("rub"), u'₽'},
    {QLatin1StringView("bull"), u'•'},  {QLatin1StringView("middot"), u'·'}, {QLatin1StringView("times"), u'×'},
    {QLatin1StringView("zwnj"), 0},     {QLatin1StringView("zwj"), 0},       {QLatin1StringView("shy"), 0},
}};

inline bool isAsciiLetter(char16_t u)
{
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

// Appends the character of a numeric reference; false when the number is beyond Unicode.
bool appendCodePoint(QString &out, QStringView digits, int base)
{
    quint32 value = 0;
    for (QChar c : digits) {
        // hexValue also serves base 10, where the digits are 0-9. Checking the bound after each
        // digit keeps value at most 0x10FFFF*16+15, so a quint32 never wraps.
        value = value * quint32(base) + quint32(hexValue(c.unicode()));
        if (value > 0x10FFFF)
            return false;
    }
    // NUL and surrogate halves would make invalid text; HTML reads them as U+FFFD too.
    if (value == 0 || (value >= 0xD800 && value <= 0xDFFF)) {
        out.append(QChar(QChar::ReplacementCharacter));
        return true;
    }
    const char32_t cp = value;
    out.append(QString::fromUcs4(&cp, 1));
    return true;
}

} // namespace

// Walks from one "&" to the next, copying the untouched text between replacements in chunks;
// `last` is the first input index not yet copied. Example "a&#65;b": p=1, the digits "65" end at
// the ";" at index 5, so out gets "a" then "A", last becomes 6, and the tail "b" gives "aAb".
QString decodeHtmlEntities(const QString &in)
{
    QStringView text(in);
    qsizetype p = text.indexOf(QLatin1Char('&'));
    // No "&" at all: the input is returned without building a copy.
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
            // Decimal needs one or more digits, then ";"; otherwise the same position is tried as
            // "x" plus hex digits.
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
            // A number above U+10FFFF keeps the whole reference as written; p moves to its ";", so
            // the search resumes after it.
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
        // A named reference needs one or more ASCII letters, then ";"; "&amp" without ";" or a
        // bare "& " stays.
        if (e == q || e >= n || text[e] != u';')
            continue;
        const QStringView name = text.mid(q, e - q);
        for (const NamedEntity &entity : namedEntities) {
            if (name == entity.name) {
                out.append(text.mid(last, p - last));
                // Entries with replacement 0 (zwnj, zwj, shy) are removed with nothing in their
                // place.
                if (entity.replacement)
                    out.append(QChar(entity.replacement));
                last = e + 1;
                break;
            }
        }
        // Reached for unknown names too: "&foo;" stays, and the search resumes after its ";".
        p = e;
    }
    // last is 0 only if no reference was replaced, so the input is returned unchanged.
    if (last == 0)
        return in;
    out.append(text.mid(last));
    return out;
}

} // namespace velmo
