#pragma once

// IMAP sequence sets ("1:3,7"), the compact form of message numbers or UIDs in a command.

#include <QByteArray>

#include <vector>

namespace velmo {

// The compact set of `numbers`, sorted, duplicates dropped, runs joined: {7,1,2,3} → "1:3,7".
// Empty for an empty list.
QByteArray imapSequenceSet(std::vector<qint64> numbers);

} // namespace velmo
