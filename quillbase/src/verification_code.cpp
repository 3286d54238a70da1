/*
 * Finds a one-time code in a mail subject or preview. keywordSpans collects keyword matches such
 * as "код", "code", "password" and "otp", dropping those that follow promo or tracking words or
 * precede nouns like "заказа". findCode then picks the digit candidate nearest a kept keyword: up
 * to 40 characters before it or 60 after. Candidates are 4 to 8 digits, or 3+3 or 2+2+2 groups.
 * Only when no digit candidate qualifies does it take a letter-and-digit token within 20
 * characters. extractVerificationCode tries the subject before the preview.
 */
#include "verification_code.h"

#include "compiled_pattern.h"

#include <QRegularExpression>

namespace velmo::codeextraction {

namespace {

using patterns::ci;
using patterns::compiled;

const QRegularExpression &keywordPattern()
{
    // "код" may take the endings а, ом or ы but must not be followed by another Cyrillic letter.
    // So "кода" is a keyword and "кодировка" is not. "pin", "otp" and "2fa" need word boundaries.
    static const QRegularExpression re = compiled(QStringLiteral(
        "(код(?:а|ом|ы)?(?![а-яё])|code|пароль|паролем|password|passcode|\\bpin\\b|pin-код|\\botp\\b|"
        "одноразов[а-яё]*|verification|введите|\\b2fa\\b)"), ci);
    return re;
}

// Tested on the lower-cased text just before a keyword.
const QRegularExpression &prefixStopPattern()
{
    // Ends in \z, so a stop word counts only when it ends right where the keyword starts.
    // "промокод" leaves "промо" before the keyword, and "tracking code" leaves "tracking ".
    static const QRegularExpression re = compiled(QStringLiteral(
        "(промо|промо-|трек-|трек |штрих-|штрих|promo |promo-|coupon |discount |tracking |gift |bar|qr[- ])\\z"), ci);
    return re;
}

// Anchored at the keyword's end when matched.
const QRegularExpression &suffixStopPattern()
{
    // Optional white space followed by one of these nouns, as in "код заказа". There is no
    // boundary after the noun, so "подарочн" also covers its longer forms.
    static const QRegularExpression re = compiled(QStringLiteral(
        "\\s*(заказа|отслеживания|товара|скидки|купона|региона|страны|подразделения|бронирования|брони|"
        "билета|подарка|подарочн|активации подарочной)"), ci);
    return re;
}

const QRegularExpression &digitCodePattern()
{
    // The lookbehinds reject digits glued to letters, digits or punctuation, or following "№ ", "#
    // ", "No. " or another digit group. An optional prefix of 1 to 3 letters and a hyphen, as in
    // "G-123456", is allowed, and group 2 is the number. The lookaheads reject following letters,
    // decimals, more digit groups, and units such as "500 руб" or "20%".
    static const QRegularExpression re = compiled(QStringLiteral(
        "(?<![\\p{L}\\p{N}_.,:/+#№@-])(?<!\\d[ -])(?<!№ )(?<!# )(?<![Nn]o\\. )(?:([A-Z]{1,3})-)?"
        "(\\d{4,8}|\\d{3}[ -]\\d{3}|\\d{2}[ -]\\d{2}[ -]\\d{2})"
        "(?![\\p{L}\\p{N}_:/%₽$€@-]|[.,]\\d|[ -]\\d|\\s?(?:₽|руб|р\\.|usd|eur|%|гб|мб))"), ci);
    return re;
}

const QRegularExpression &alphanumericCodePattern()
{
    // A 5 to 8 character run of A-Z and 0-9, not glued to letters or digits. The two lookaheads
    // require at least one digit and one letter, so "AB12C" matches but "ABCDE" and "12345" do
    // not.
    static const QRegularExpression re = compiled(QStringLiteral(
        "(?<![\\p{L}\\p{N}])(?=[A-Z0-9]*\\d)(?=[A-Z0-9]*[A-Z])([A-Z0-9]{5,8})(?![\\p{L}\\p{N}])"), {});
    return re;
}

// The prefix stop words are at most 9 characters, so the tail before a keyword is enough.
constexpr qsizetype prefixWindow = 16;

bool stoppedByPrefix(const QString &text, qsizetype keywordStart)
{
    // The window starts 16 characters back, for example characters 4 to 19 for a keyword at 20. It
    // moves one further if it would begin on the second half of a surrogate pair.
    qsizetype from = qMax<qsizetype>(0, keywordStart - prefixWindow);
    if (from > 0 && text.at(from).isLowSurrogate())
        ++from;
    const QString before = QStringView(text).mid(from, keywordStart - from).toString().toLower();
    return prefixStopPattern().match(before).hasMatch();
}

bool stoppedBySuffix(const QString &text, qsizetype keywordEnd)
{
    // Anchored at the keyword's end, so the stop noun must follow it directly, apart from white
    // space.
    return suffixStopPattern()
        .match(text, keywordEnd, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption)
        .hasMatch();
}

// Only four-digit values from 1900 to 2099 count as years. "2025" does; "1234" and "20250" do not.
bool looksLikeYear(const QString &digits)
{
    if (digits.size() != 4)
        return false;
    const int value = digits.toInt();
    return value >= 1900 && value <= 2099;
}

} // namespace

QList<KeywordSpan> keywordSpans(const QString &text)
{
    QList<KeywordSpan> spans;
    QRegularExpressionMatchIterator it = keywordPattern().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const qsizetype start = m.capturedStart(0);
        const qsizetype end = m.capturedEnd(0);
        // A keyword dropped here cannot anchor any candidate.
        if (stoppedByPrefix(text, start) || stoppedBySuffix(text, end))
            continue;
        spans.append({start, end});
    }
    return spans;
}

// A candidate wholly before a keyword counts when the gap is at most 40. One starting at or after
// the keyword's end counts when the gap is at most 60. One overlapping the keyword gets nothing
// from that span. The smallest distance over all spans wins: in "Code: 123456" the distance is 2.
std::optional<qsizetype> distanceToKeyword(qsizetype start, qsizetype end, const QList<KeywordSpan> &spans)
{
    std::optional<qsizetype> best;
    for (const KeywordSpan &span : spans) {
        std::optional<qsizetype> distance;
        if (start < span.end) {
            if (end <= span.start && span.start - end <= 40)
                distance = span.start - end;
        } else if (start - span.end <= 60) {
            distance = start - span.end;
        }
        if (distance && (!best || *distance < *best))
            best = distance;
    }
    return best;
}

std::optional<QString> findCode(const QString &input)
{
    if (input.isEmpty())
        return std::nullopt;
    QString text = input;
    text.replace(QChar(0x00A0), QLatin1Char(' '));

    const QList<KeywordSpan> spans = keywordSpans(text);
    // Without a keyword there is no code, whatever digits the text holds.
    if (spans.isEmpty())
        return std::nullopt;

    std::optional<QString> best;
    qsizetype bestDistance = 0;
    QRegularExpressionMatchIterator digits = digitCodePattern().globalMatch(text);
    while (digits.hasNext()) {
        const QRegularExpressionMatch m = digits.next();
        // Group 2 loses its separators, so "123 456" becomes "123456". A letter prefix in group 1
        // is not part of the code.
        QString candidate = m.captured(2);
        candidate.remove(QLatin1Char(' '));
        candidate.remove(QLatin1Char('-'));
        const qsizetype start = m.capturedStart(0);
        const qsizetype end = m.capturedEnd(0);
        if (looksLikeYear(candidate)) {
            // A year counts only right behind a keyword ("Код: 2025").
            bool rightAfterKeyword = false;
            for (const KeywordSpan &span : spans) {
                const qsizetype gap = start - span.end;
                // A year counts only 0 to 3 characters after a keyword's end. A year before a
                // keyword never counts.
                if (gap >= 0 && gap <= 3) {
                    rightAfterKeyword = true;
                    break;
                }
            }
            if (!rightAfterKeyword)
                continue;
        }
        const auto distance = distanceToKeyword(start, end, spans);
        if (!distance)
            continue;
        // Strictly less, so among equal distances the earliest candidate stays.
        if (!best || *distance < bestDistance) {
            best = candidate;
            bestDistance = *distance;
        }
    }
    // Any digit candidate beats every letter-and-digit token, however far away it is.
    if (best)
        return best;

    QRegularExpressionMatchIterator tokens = alphanumericCodePattern().globalMatch(text);
    while (tokens.hasNext()) {
        const QRegularExpressionMatch m = tokens.next();
        const auto distance = distanceToKeyword(m.capturedStart(0), m.capturedEnd(0), spans);
        if (!distance || *distance > 20)
            continue;
        const QString token = m.captured(1);
        // A token in which the keyword pattern finds a match is skipped. The first remaining token
        // in text order is returned, not the nearest.
        if (keywordPattern().match(token).hasMatch())
            continue;
        return token;
    }
    return std::nullopt;
}

QList<const QRegularExpression *> patterns()
{
    return {&keywordPattern(), &prefixStopPattern(), &suffixStopPattern(), &digitCodePattern(),
            &alphanumericCodePattern()};
}

} // namespace velmo::codeextraction

namespace velmo {

std::optional<QString> extractVerificationCode(const QString &subject, const QString &preview)
{
    // The preview is searched only when the subject yields no code.
    if (auto code = codeextraction::findCode(subject))
        return code;
    return codeextraction::findCode(preview);
}

} // namespace velmo
