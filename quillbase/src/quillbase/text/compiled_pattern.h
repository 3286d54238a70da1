#pragma once

// The text scanners' patterns: each built once, at first use, and optimized at once rather than
// on its first match.
//
// In these patterns "\s" means every Unicode white space character (a no-break space before "₽",
// a thin space inside "30 %"), while "\d", "\w" and "\b" stay ASCII: switching the whole pattern
// to Unicode classes would also let "\d" take other scripts' digits and move word boundaries. So
// the builder spells "\s" (and "\S") out as an explicit class instead.

#include <QRegularExpression>
#include <QString>

namespace velmo::patterns {

inline constexpr auto ci = QRegularExpression::CaseInsensitiveOption;

// The members of the Unicode White_Space property, written for the inside of a class.
inline constexpr QStringView unicodeSpaceMembers =
    u"\\x{9}-\\x{D}\\x{20}\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}";

// The pattern with every "\s" and "\S" replaced by the Unicode space class; escaped backslashes,
// \Q...\E quotes and POSIX classes such as [:alpha:] are copied as they are. "\S" inside a class
// has no spelled-out form and is refused.
inline QString withUnicodeSpaces(QStringView pattern)
{
    QString out;
    out.reserve(pattern.size() + 64);
    bool inClass = false;
    qsizetype classStart = -1; // index just after "[" or "[^": a "]" there is a member
    const qsizetype n = pattern.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = pattern[i];
        if (c == u'\\' && i + 1 < n) {
            const QChar next = pattern[i + 1];
            if (next == u'Q') {
                const qsizetype end = pattern.indexOf(u"\\E", i + 2);
                const qsizetype stop = end < 0 ? n : end + 2;
                out += pattern.mid(i, stop - i);
                i = stop - 1;
            } else if (next == u's') {
                if (!inClass)
                    out += u'[';
                out += unicodeSpaceMembers;
                if (!inClass)
                    out += u']';
                ++i;
            } else if (next == u'S') {
                if (inClass)
                    qFatal("withUnicodeSpaces: \\S inside a class in %s", qPrintable(pattern.toString()));
                out += QLatin1String("[^");
                out += unicodeSpaceMembers;
                out += u']';
                ++i;
            } else {
                out += c;
                out += next;
                ++i;
            }
            continue;
        }
        if (!inClass) {
            if (c == u'[') {
                inClass = true;
                out += c;
                if (i + 1 < n && pattern[i + 1] == u'^') {
                    out += u'^';
                    ++i;
                }
                classStart = i + 1;
                continue;
            }
        } else if (c == u'[' && i + 1 < n && pattern[i + 1] == u':') {
            const qsizetype end = pattern.indexOf(u":]", i + 2);
            if (end >= 0) {
                out += pattern.mid(i, end + 2 - i);
                i = end + 1;
                continue;
            }
        } else if (c == u']' && i != classStart) {
            inClass = false;
        }
        out += c;
    }
    return out;
}

inline QRegularExpression compiled(const QString &pattern, QRegularExpression::PatternOptions options = {})
{
    QRegularExpression re(withUnicodeSpaces(pattern), options);
    re.optimize();
    return re;
}

} // namespace velmo::patterns
