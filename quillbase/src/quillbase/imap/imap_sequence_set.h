#pragma once

// IMAP sequence sets ("1:3,7"), the compact form of message numbers or UIDs in a command.

#include <QByteArray>
#include <QByteArrayView>

#include <optional>
#include <utility>
#include <vector>

namespace velmo {

// The compact set of `numbers`, sorted, duplicates dropped, runs joined: {7,1,2,3} → "1:3,7".
// Empty for an empty list.
QByteArray imapSequenceSet(std::vector<qint64> numbers);

// A number of a set or a partial fetch: 1 to 18 decimal digits, so it cannot pass qint64.
std::optional<qint64> imapNumber(QByteArrayView text);

// The ranges (low, high) of a set as a server writes it ("1:3,7", "9:5" is 5:9); none when it is
// not one ("*" included: servers write numbers).
std::optional<std::vector<std::pair<qint64, qint64>>> parseImapSequenceSet(QByteArrayView text);
// How many numbers the ranges hold.
qint64 imapSequenceCount(const std::vector<std::pair<qint64, qint64>> &ranges);

} // namespace velmo
