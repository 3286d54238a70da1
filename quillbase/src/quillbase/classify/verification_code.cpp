#include "quillbase/classify/verification_code.h"

#include "quillbase/text/compiled_pattern.h"
#include "quillbase/text/pattern_registry.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <deque>
#include <iterator>

namespace velmo::codeextraction {

namespace {

using patterns::ci;
using patterns::compiled;

const QRegularExpression &keywordPattern()
{
    static const QRegularExpression re = compiled(
        QStringLiteral("(код(?:а|ом|ы)?(?![а-яё])|code|пароль|паролем|password|passcode|\\bpin\\b|pin-код|\\botp\\b|"
                       "одноразов[а-яё]*|verification|введите|\\b2fa\\b)"),
        ci);
    return re;
}

const QRegularExpression &digitCodePattern()
{
    static const QRegularExpression re = compiled(
        QStringLiteral("(?<![\\p{L}\\p{N}_.,:/+#№@-])(?<!\\d[ -])(?<!№ )(?<!# )(?<![Nn]o\\. )(?:([A-Z]{1,3})-)?"
                       "(\\d{4,8}|\\d{3}[ -]\\d{3}|\\d{2}[ -]\\d{2}[ -]\\d{2})"
                       "(?![\\p{L}\\p{N}_:/%₽$€@-]|[.,]\\d|[ -]\\d|\\s?(?:₽|руб|р\\.|usd|eur|%|гб|мб))"),
        ci);
    return re;
}

const QRegularExpression &alphanumericCodePattern()
{
    static const QRegularExpression re = compiled(
        QStringLiteral("(?<![\\p{L}\\p{N}])(?=[A-Z0-9]*\\d)(?=[A-Z0-9]*[A-Z])([A-Z0-9]{5,8})(?![\\p{L}\\p{N}])"), {});
    return re;
}

// The stop words are plain words in lower case, compared without regard to case. Matching them
// with patterns cost two engine calls per keyword, most of the time taken by a text of keywords.

// "промокод", "трек-код", "штрих-код", "promo code", "QR-код" and the like are no code keywords.
constexpr std::array<QStringView, 15> prefixStopWords{u"промо",     u"промо-", u"трек-",  u"трек ",   u"штрих-",
                                                      u"штрих",     u"promo ", u"promo-", u"coupon ", u"discount ",
                                                      u"tracking ", u"gift ",  u"bar",    u"qr-",     u"qr "};
// "код заказа", "код товара", "код купона" and the like are no code keywords either.
constexpr std::array<QStringView, 14> suffixStopWords{
    u"заказа",        u"отслеживания", u"товара", u"скидки", u"купона",  u"региона",  u"страны",
    u"подразделения", u"бронирования", u"брони",  u"билета", u"подарка", u"подарочн", u"активации подарочной"};

// Case folding, with the Latin and Cyrillic letters of the stop words done inline.
char16_t folded(QChar c)
{
    const char16_t u = c.unicode();
    if (u < 0x80)
        return u >= u'A' && u <= u'Z' ? char16_t(u + 0x20) : u;
    if (u >= 0x410 && u <= 0x42F) // А to Я
        return char16_t(u + 0x20);
    if (u >= 0x430 && u <= 0x45F) // а to я, ѐ to џ
        return u;
    return c.toCaseFolded().unicode();
}

// Whether `text` at `from` holds `word`, letter case aside; `from` may lie outside the text.
bool holdsFolded(QStringView text, qsizetype from, QStringView word)
{
    if (from < 0 || from + word.size() > text.size())
        return false;
    for (qsizetype i = 0; i < word.size(); ++i) {
        if (folded(text[from + i]) != word[i].unicode())
            return false;
    }
    return true;
}

bool stoppedByPrefix(QStringView text, qsizetype keywordStart)
{
    if (keywordStart == 0)
        return false;
    const char16_t last = folded(text[keywordStart - 1]);
    return std::any_of(prefixStopWords.cbegin(), prefixStopWords.cend(), [&](QStringView word) {
        return word.back().unicode() == last && holdsFolded(text, keywordStart - word.size(), word);
    });
}

// After optional white space (every Unicode space).
bool stoppedBySuffix(QStringView text, qsizetype keywordEnd)
{
    qsizetype i = keywordEnd;
    while (i < text.size() && text[i].isSpace())
        ++i;
    if (i == text.size())
        return false;
    const char16_t first = folded(text[i]);
    return std::any_of(suffixStopWords.cbegin(), suffixStopWords.cend(),
                       [&](QStringView word) { return word.front().unicode() == first && holdsFolded(text, i, word); });
}

// For texts that went through validated(). Without it the engine checks the whole text again at
// every match call.
constexpr auto prechecked = QRegularExpression::DontCheckSubjectStringMatchOption;

// Lone surrogates become U+FFFD (one unit for one, so offsets stay), after which the matches may
// skip PCRE's own check of the text.
QString validated(QString text)
{
    if (QStringView(text).isValidUtf16())
        return text;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            text[i] = QChar::ReplacementCharacter;
    }
    return text;
}

// No-break, thin and the other Unicode space separators (category Zs) are blanks here: the stop
// rules ("№ ", "1 500", "12 345") are written with a blank.
bool isOtherSpace(char16_t u)
{
    return u == 0x00A0 || u == 0x1680 || (u >= 0x2000 && u <= 0x200A) || u == 0x202F || u == 0x205F || u == 0x3000;
}

void blankSpaces(QString &text)
{
    // Read first: a text without such spaces (nearly every one) stays shared, not copied.
    const QStringView view(text);
    const auto first = std::find_if(view.cbegin(), view.cend(), [](QChar c) { return isOtherSpace(c.unicode()); });
    if (first == view.cend())
        return;
    for (qsizetype i = first - view.cbegin(); i < text.size(); ++i) {
        if (isOtherSpace(text.at(i).unicode()))
            text[i] = QLatin1Char(' ');
    }
}

// The two keyword spans that can be nearest to a candidate: the last one ending at or before its
// start and the first one starting at or after its end (spans in text order do not overlap, and
// the ones between these two overlap the candidate).
struct Neighbours {
    std::optional<KeywordSpan> before;
    std::optional<KeywordSpan> after;
};

// Up to 60 characters after a keyword or 40 before one; the nearer counts.
std::optional<qsizetype> distanceFrom(qsizetype start, qsizetype end, const Neighbours &near)
{
    std::optional<qsizetype> best;
    if (near.before && start - near.before->end <= 60)
        best = start - near.before->end;
    if (near.after && near.after->start - end <= 40 && (!best || near.after->start - end < *best))
        best = near.after->start - end;
    return best;
}

// Whether a keyword match can hold this character (or what case folding makes of it).
bool mayBeInKeyword(QChar c)
{
    return c.isLetterOrNumber() || c == u'-';
}

// The keyword spans of a valid text, read in text order while candidates, given in text order, ask
// for their neighbours. Only the spans around a candidate are held, and the text far before a
// candidate is not searched at all: a text of a million keywords costs no more than its reading.
class KeywordCursor {
public:
    explicit KeywordCursor(const QString &valid) : _text(valid) {}

    // The next span that survives the stop words.
    std::optional<KeywordSpan> next()
    {
        if (!_matches)
            _matches = keywordPattern().globalMatch(_text, _readTo, QRegularExpression::NormalMatch, prechecked);
        while (_matches->hasNext()) {
            const QRegularExpressionMatch m = _matches->next();
            const qsizetype start = m.capturedStart(0);
            const qsizetype end = m.capturedEnd(0);
            _readTo = end;
            if (!stoppedByPrefix(_text, start) && !stoppedBySuffix(_text, end))
                return KeywordSpan{start, end};
        }
        _readTo = _text.size();
        return std::nullopt;
    }

    // For the candidate at [start, end); each candidate starts at or after the previous one's end.
    Neighbours around(qsizetype start, qsizetype end)
    {
        skipTo(start - 60); // a span ending before this is too far behind
        // A span ending by this start lies behind every later candidate too.
        while (ahead(0) && _ahead.front().end <= start) {
            _before = _ahead.front();
            _ahead.pop_front();
        }
        std::optional<KeywordSpan> after;
        for (size_t i = 0; ahead(i); ++i) {
            if (_ahead[i].start >= end) {
                after = _ahead[i];
                break;
            }
        }
        return {_before, after};
    }

private:
    // Spans ending before `from` count for no candidate any more. When the text up to there is
    // unread, reading resumes at the last point before it that no match can straddle: the search
    // from there finds the very matches that a search from the start would.
    void skipTo(qsizetype from)
    {
        if (!_ahead.empty() || from <= _readTo)
            return;
        qsizetype resume = from;
        while (resume > _readTo && mayBeInKeyword(_text[resume - 1]))
            --resume;
        if (resume <= _readTo)
            return;
        _matches.reset();
        _readTo = resume;
    }

    // Whether there is an i-th span ahead, reading on as far as needed.
    bool ahead(size_t i)
    {
        while (_ahead.size() <= i) {
            const std::optional<KeywordSpan> span = next();
            if (!span)
                return false;
            _ahead.push_back(*span);
        }
        return true;
    }

    const QString &_text;
    std::optional<QRegularExpressionMatchIterator> _matches;
    qsizetype _readTo = 0; // the text before this was searched, or is skipped
    std::optional<KeywordSpan> _before;
    std::deque<KeywordSpan> _ahead;
};

// Four digits are written without separators.
bool looksLikeYear(QStringView digits)
{
    if (digits.size() != 4)
        return false;
    const int value = digits.toInt();
    return value >= 1900 && value <= 2099;
}

bool hasAsciiDigit(QStringView text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

} // namespace

QList<KeywordSpan> keywordSpans(const QString &text)
{
    const QString valid = validated(text);
    KeywordCursor cursor(valid);
    QList<KeywordSpan> spans;
    while (const std::optional<KeywordSpan> span = cursor.next())
        spans.append(*span);
    return spans;
}

std::optional<qsizetype> distanceToKeyword(qsizetype start, qsizetype end, const QList<KeywordSpan> &spans)
{
    const auto after =
        std::partition_point(spans.cbegin(), spans.cend(), [start](const KeywordSpan &s) { return s.end <= start; });
    const auto following =
        std::partition_point(after, spans.cend(), [end](const KeywordSpan &s) { return s.start < end; });
    Neighbours near;
    if (after != spans.cbegin())
        near.before = *std::prev(after);
    if (following != spans.cend())
        near.after = *following;
    return distanceFrom(start, end, near);
}

std::optional<QString> findCode(const QString &input)
{
    // Both kinds of code hold an ASCII digit.
    if (!hasAsciiDigit(input))
        return std::nullopt;
    QString text = validated(input);
    blankSpaces(text);

    std::optional<QStringView> best; // group 2 of the best match, within `text`
    qsizetype bestDistance = 0;
    {
        KeywordCursor keywords(text);
        QRegularExpressionMatchIterator digits =
            digitCodePattern().globalMatch(text, 0, QRegularExpression::NormalMatch, prechecked);
        while (digits.hasNext()) {
            const QRegularExpressionMatch m = digits.next();
            const qsizetype start = m.capturedStart(0);
            const qsizetype end = m.capturedEnd(0);
            const Neighbours near = keywords.around(start, end);
            const QStringView candidate = m.capturedView(2);
            // A year counts only right behind a keyword ("Код: 2025").
            if (looksLikeYear(candidate) && !(near.before && start - near.before->end <= 3))
                continue;
            const auto distance = distanceFrom(start, end, near);
            if (!distance)
                continue;
            if (!best || *distance < bestDistance) {
                best = candidate;
                bestDistance = *distance;
            }
        }
    }
    if (best) {
        // A code written in groups comes back as one run of digits.
        QString digits = best->toString();
        digits.remove(QLatin1Char(' '));
        digits.remove(QLatin1Char('-'));
        return digits;
    }

    KeywordCursor keywords(text);
    QRegularExpressionMatchIterator tokens =
        alphanumericCodePattern().globalMatch(text, 0, QRegularExpression::NormalMatch, prechecked);
    while (tokens.hasNext()) {
        const QRegularExpressionMatch m = tokens.next();
        const qsizetype start = m.capturedStart(0);
        const qsizetype end = m.capturedEnd(0);
        const Neighbours near = keywords.around(start, end);
        const auto distance = distanceFrom(start, end, near);
        if (!distance || *distance > 20)
            continue;
        const QString token = m.captured(1);
        if (keywordPattern().match(token).hasMatch())
            continue;
        return token;
    }
    return std::nullopt;
}

} // namespace velmo::codeextraction

QList<const QRegularExpression *> velmo::patternsources::verificationCode()
{
    using namespace velmo::codeextraction;
    return {&keywordPattern(), &digitCodePattern(), &alphanumericCodePattern()};
}

namespace velmo {

std::optional<QString> extractVerificationCode(const QString &subject, const QString &preview)
{
    if (auto code = codeextraction::findCode(subject))
        return code;
    return codeextraction::findCode(preview);
}

} // namespace velmo
