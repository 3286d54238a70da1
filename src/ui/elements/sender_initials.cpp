#include "ui/elements/sender_initials.h"

#include "quillbase/records/mail_summary.h"

#include <QStringList>
#include <QTextBoundaryFinder>

namespace velmo {

namespace {

bool keeps(char32_t ucs)
{
    // By code point, so letters outside the BMP count as letters too.
    switch (QChar::category(ucs)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return QChar::isSpace(ucs);
    }
}

// Combining marks stay with the letter they belong to: a decomposed "й" (и + U+0306) is one
// grapheme, and its mark must not turn into a blank that splits the word.
bool isMark(char32_t ucs)
{
    const auto c = QChar::category(ucs);
    return c == QChar::Mark_NonSpacing || c == QChar::Mark_SpacingCombining || c == QChar::Mark_Enclosing;
}

QString firstGrapheme(const QString &word)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, word);
    const qsizetype end = finder.toNextBoundary();
    return word.left(end > 0 ? end : word.size());
}

} // namespace

QString SenderInitials::fromName(const QString &displayName)
{
    QString cleaned;
    cleaned.reserve(displayName.size());
    bool afterKept = false;
    for (const char32_t ucs : displayName.toUcs4()) {
        const bool kept = keeps(ucs) && !QChar::isSpace(ucs);
        if (kept || (afterKept && isMark(ucs))) {
            cleaned.append(QString::fromUcs4(&ucs, 1));
            afterKept = true;
        } else {
            cleaned.append(QLatin1Char(' '));
            afterKept = false;
        }
    }
    const QStringList parts = cleaned.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return QStringLiteral("@");
    QString result = firstGrapheme(parts[0]);
    if (parts.size() > 1)
        result += firstGrapheme(parts[1]);
    return result.toUpper();
}

QString SenderInitials::of(const MailContact &contact)
{
    return fromName(contact.displayName());
}

QString SenderInitials::initials(const QString &name, const QString &address) const
{
    const QString trimmed = name.trimmed();
    return of(MailContact(address, trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed)));
}

} // namespace velmo
