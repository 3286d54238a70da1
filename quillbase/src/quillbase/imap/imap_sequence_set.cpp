/*
 * Converts between lists of message numbers and IMAP sequence-set text. imapSequenceSet sorts the
 * numbers, drops duplicates and joins consecutive runs into "low:high" pieces.
 * parseImapSequenceSet splits server text on commas, reads each side with imapNumber and orders
 * each pair, and imapSequenceCount then sums those inclusive ranges.
 */
#include "quillbase/imap/imap_sequence_set.h"

#include <algorithm>

namespace velmo {

QByteArray imapSequenceSet(std::vector<qint64> numbers)
{
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    QByteArray out;
    for (size_t i = 0; i < numbers.size();) {
        size_t j = i;
        // Extends j while the next number is exactly one more: {1,2,3,7} gives i=0, j=2 for "1:3",
        // then i=j=3 for "7".
        while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1)
            ++j;
        if (!out.isEmpty())
            out += ',';
        out += QByteArray::number(numbers[i]);
        if (j > i)
            out += ':' + QByteArray::number(numbers[j]);
        i = j + 1;
    }
    return out;
}

std::optional<qint64> imapNumber(QByteArrayView text)
{
    // Eighteen digits top out at 999999999999999999, below the qint64 maximum, so the loop below
    // cannot overflow.
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    qint64 n = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}

std::optional<std::vector<std::pair<qint64, qint64>>> parseImapSequenceSet(QByteArrayView text)
{
    std::vector<std::pair<qint64, qint64>> out;
    if (text.isEmpty())
        return std::nullopt;
    for (QByteArrayView piece : QByteArray(text.data(), text.size()).split(',')) {
        const qsizetype colon = piece.indexOf(':');
        const std::optional<qint64> a = imapNumber(colon < 0 ? piece : piece.first(colon));
        const std::optional<qint64> b = colon < 0 ? a : imapNumber(piece.sliced(colon + 1));
        if (!a || !b)
            return std::nullopt;
        out.emplace_back(std::min(*a, *b), std::max(*a, *b));
    }
    return out;
}

qint64 imapSequenceCount(const std::vector<std::pair<qint64, qint64>> &ranges)
{
    qint64 n = 0;
    for (const auto &[low, high] : ranges)
        n += high - low + 1;
    return n;
}

} // namespace velmo
