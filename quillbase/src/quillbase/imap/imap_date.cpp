/*
 * Formats a QDateTime as a quoted IMAP date-time in its own offset, using the C locale so month
 * names stay English.
 */
#include "quillbase/imap/imap_date.h"

#include <QLocale>

#include <cstdlib>

namespace velmo {

QByteArray imapDateTime(const QDateTime &when)
{
    if (!when.isValid())
        return {};
    // Minutes from UTC: -5400 s gives -90, written -0130.
    const int offset = when.offsetFromUtc() / 60;
    const QString date = QLocale::c().toString(when, QStringLiteral("dd-MMM-yyyy HH:mm:ss"))
        + QStringLiteral(" %1%2%3")
              .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
              .arg(std::abs(offset) / 60, 2, 10, QLatin1Char('0'))
              .arg(std::abs(offset) % 60, 2, 10, QLatin1Char('0'));
    return '"' + date.toLatin1() + '"';
}

} // namespace velmo
