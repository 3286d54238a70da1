// One-line previews of a message's text.
#include "quillbase/text/mail_text.h"

#include "quillbase/text/compiled_pattern.h"
#include "quillbase/text/pattern_registry.h"
#include "quillbase/text/text_chars.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace velmo {

namespace {

using textchars::collapseFillers;
using textchars::trimmedRight;

const QRegularExpression &quoteHeader()
{
    static const QRegularExpression re = patterns::compiled(
        QStringLiteral("^(on .{4,80} wrote:|.{0,80}(написал|написала|пишет)\\s*\\(?а?\\)?:)\\z"), patterns::ci);
    return re;
}

const QRegularExpression &boilerplate()
{
    static const QRegularExpression re = patterns::compiled(
        QStringLiteral(
            "^(view (this email )?in (your )?browser|открыть в браузере|если письмо (отображается|не отображается)|"
            "веб-версия|web version)"),
        patterns::ci);
    return re;
}

// Whether a non-empty line can match boilerplate(): its alternatives start with v, w, о, е or в,
// in either case. Other ASCII and Cyrillic letters have no case partner among those; any other
// first character is left to the regex.
bool mayBeBoilerplate(QStringView line)
{
    const char16_t c = line.front().unicode();
    if (c < 0x80)
        return c == u'v' || c == u'V' || c == u'w' || c == u'W';
    if (c >= 0x400 && c <= 0x4FF)
        return c == u'о' || c == u'О' || c == u'е' || c == u'Е' || c == u'в' || c == u'В';
    return true;
}

// Lone surrogates become U+FFFD and NULs go, so that a preview is always valid text.
QString validText(QString s)
{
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

// Control characters (binary content read as text) and replacement characters dropped; a tab
// stays, to be collapsed with the other blanks.
QString printableOnly(QStringView line)
{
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

QString previewFromText(const QString &text)
{
    QStringView all(text);
    QStringList kept;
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
    if (joined.size() > 240) {
        qsizetype cut = 240;
        // Never split a surrogate pair.
        if (joined.at(cut - 1).isHighSurrogate() && joined.at(cut).isLowSurrogate())
            --cut;
        joined = trimmedRight(QStringView(joined).left(cut)).toString() + QChar(0x2026);
    }
    return validText(std::move(joined));
}

QList<const QRegularExpression *> patternsources::mailPreview()
{
    return {&quoteHeader(), &boilerplate()};
}

} // namespace velmo
