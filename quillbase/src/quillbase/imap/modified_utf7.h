#pragma once

// Mailbox names on the IMAP wire are modified UTF-7: printable ASCII stands for itself ("&" is
// written "&-"), everything else is UTF-16 in a modified base64 between "&" and "-".

#include <QByteArray>
#include <QString>

namespace velmo {

QByteArray encodeModifiedUtf7(const QString &name);

// Lenient: a malformed shift sequence is kept as it stands, so that an odd server name still shows.
QString decodeModifiedUtf7(const QByteArray &wire);

} // namespace velmo
