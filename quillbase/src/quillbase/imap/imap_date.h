#pragma once

// IMAP date-time, the form of APPEND's internal date: "16-Dec-2026 07:25:00 +0300" (English month,
// the time as the sender's clock showed it, its offset from UTC).

#include <QByteArray>
#include <QDateTime>

namespace velmo {

// The quoted date-time of `when` in its own offset, e.g. "\"06-Mar-2026 09:05:00 -0130\"".
// Empty for an invalid date.
QByteArray imapDateTime(const QDateTime &when);

} // namespace velmo
