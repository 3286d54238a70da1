#pragma once

// Who a reply, a reply to all or a forward is addressed to, and its subject: one rule for the
// compose screen and the agent's send tool. Addresses compare without regard to letter case, so
// the sending mailbox never lands among the recipients of a reply to all however a header spelled
// it; addresses that cannot be sent (a sender without a domain) are left out.

#include "features/compose/domain/outgoing_message.h"

#include <QList>
#include <QString>

namespace velmo {

class ReplyRule {
public:
    struct Recipients {
        QList<MailContact> to;
        QList<MailContact> cc;

        friend bool operator==(const Recipients &, const Recipients &) = default;
    };

    // Reply: the original's Reply-To, else its sender. Reply to all: that address, then the
    // original's To, and its Cc as Cc, each list without repeats and without `ownAddress` (which
    // stays only when it is the one address a reply could go to). Forward and blank: nobody.
    static Recipients recipients(ComposeMode mode, const MailSummary &original, const QString &ownAddress);

    // "Re: …" for replies, "Fwd: …" for forwards; a subject that already starts with that prefix and
    // a colon (any letter case) stays as it is. Blank: unchanged.
    static QString subject(ComposeMode mode, const QString &originalSubject);

    static QString prefixed(const QString &prefix, const QString &subject);
    // The first contact of each address, in order.
    static QList<MailContact> unique(const QList<MailContact> &contacts);
    static bool sameAddress(const QString &a, const QString &b);
};

} // namespace velmo
