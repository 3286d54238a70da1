/*
 * Builds the text placed under new mail, from the account's own signature or from a default built
 * on the sender name.
 */
#include "features/accounts/domain/signature.h"

#include <QStringList>

namespace velmo {

QString defaultSignature(const std::optional<QString> &name)
{
    const QString trimmed = name.value_or(QString()).trimmed();
    QStringList lines;
    // A name made only of blanks counts as no name; the empty QString becomes the blank line
    // before the last line once joined.
    if (!trimmed.isEmpty())
        lines << QStringLiteral("С уважением,") << trimmed << QString();
    lines << QStringLiteral("Отправлено из Velmo");
    return lines.join(QLatin1Char('\n'));
}

QString signatureFor(const EmailAccount &account)
{
    return (account.signatureText ? *account.signatureText : defaultSignature(account.senderName)).trimmed();
}

} // namespace velmo
