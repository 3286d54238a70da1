/*
 * Works out the recipients and the subject for replies, replies to all and forwards from the
 * answered message's summary. Every address comparison goes through sameAddress, which ignores
 * letter case; unique and the own-address filter both use it.
 */
#include "features/compose/domain/reply_rule.h"

#include <QRegularExpression>

#include <algorithm>

namespace velmo {

bool ReplyRule::sameAddress(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QList<MailContact> ReplyRule::unique(const QList<MailContact> &contacts)
{
    QList<MailContact> out;
    for (const MailContact &c : contacts) {
        const auto seen = [&](const MailContact &o) { return sameAddress(o.email(), c.email()); };
        // Keeps the first contact of each address, display name included; later spellings of the
        // same address are dropped.
        if (std::none_of(out.cbegin(), out.cend(), seen))
            out << c;
    }
    return out;
}

ReplyRule::Recipients ReplyRule::recipients(ComposeMode mode, const MailSummary &original, const QString &ownAddress)
{
    Recipients out;
    if (mode != ComposeMode::reply && mode != ComposeMode::replyAll)
        return out;
    // Reply-To wins over From whenever the original had it.
    const MailContact target = original.replyTo.value_or(original.from);
    const auto sendable = [](const MailContact &c) { return isSendableAddress(c.email()); };
    if (mode == ComposeMode::reply) {
        // A target that cannot be sent leaves the plain reply with an empty To.
        if (sendable(target))
            out.to = {target};
        return out;
    }
    // Drops unsendable addresses and the own mailbox, then removes repeats. Example: From A, To
    // [me, B, a], Cc [C, ME] with own address "me" gives To [A, B] and Cc [C].
    const auto others = [&](const QList<MailContact> &list) {
        QList<MailContact> kept;
        for (const MailContact &c : list) {
            if (sendable(c) && !sameAddress(c.email(), ownAddress))
                kept << c;
        }
        return unique(kept);
    };
    QList<MailContact> to{target};
    to += original.to;
    out.to = others(to);
    out.cc = others(original.cc);
    // A message of one's own to oneself: the reply still has somebody to go to.
    if (out.to.isEmpty() && out.cc.isEmpty() && sendable(target))
        out.to = {target};
    return out;
}

QString ReplyRule::prefixed(const QString &prefix, const QString &subject)
{
    // The prefix is escaped so it matches literally, and blanks are allowed before it and before
    // the colon. So " re : Hi" counts as already prefixed, while "Fwd: Hi" in a reply becomes "Re:
    // Fwd: Hi".
    const QRegularExpression already(
        QStringLiteral("^\\s*") + QRegularExpression::escape(prefix) + QStringLiteral("\\s*:"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    if (already.match(subject).hasMatch())
        return subject;
    return prefix + QStringLiteral(": ") + subject;
}

QString ReplyRule::subject(ComposeMode mode, const QString &originalSubject)
{
    switch (mode) {
    case ComposeMode::reply:
    case ComposeMode::replyAll:
        return prefixed(QStringLiteral("Re"), originalSubject);
    case ComposeMode::forward:
        return prefixed(QStringLiteral("Fwd"), originalSubject);
    case ComposeMode::blank:
        break;
    }
    // Blank mode leaves the switch and returns the subject untouched.
    return originalSubject;
}

} // namespace velmo
