#pragma once

#include <QList>
#include <QString>

#include <optional>

class QRegularExpression;

namespace velmo {

// The one-time code of a message: found in the subject, else in the preview; none without a code
// keyword nearby. Order numbers, tracking numbers, prices, dates and phone fragments are refused.
std::optional<QString> extractVerificationCode(const QString &subject, const QString &preview);

namespace codeextraction {

// One code keyword that survived the stop lists; UTF-16 offsets, end exclusive.
struct KeywordSpan {
    qsizetype start = 0;
    qsizetype end = 0;
    friend bool operator==(const KeywordSpan &, const KeywordSpan &) = default;
};

std::optional<QString> findCode(const QString &text);
QList<KeywordSpan> keywordSpans(const QString &text);
// Up to 40 characters before a keyword or 60 after it; the nearest span counts, none when no span
// is near enough or the candidate overlaps every keyword. The spans are in text order, as
// keywordSpans() gives them.
std::optional<qsizetype> distanceToKeyword(qsizetype start, qsizetype end, const QList<KeywordSpan> &spans);

} // namespace codeextraction
} // namespace velmo
