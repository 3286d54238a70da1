#pragma once

#include "quillbase/classify/mail_category.h"
#include "quillbase/classify/mail_signals.h"
#include "quillbase/classify/sender_rules.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>

class QRegularExpression;

namespace velmo {

// Files a message into a category: a sender rule first, then the provider's spam verdict, then a
// weighted ballot of heuristics. Pure and stateless; one constant instance serves everyone.
class MailClassifier {
public:
    Classification classify(const MailSignals &signals, const SenderRuleBook &rules) const;

    // The heuristic tallies per category (index order; spam always 0), for diagnostics and tests.
    std::array<int, 5> tallies(const MailSignals &signals) const;
};

// Public mailbox domains of the large consumer providers (also never generalised into domain rules).
const QSet<QString> &personalMailDomains();
// Domains of online services that send account and transaction mail; sub-domains count too.
const QSet<QString> &serviceDomains();
// Headers that mass-mailing services add.
const QStringList &massMailerHeaders();

namespace classifierdetail {
// The server's own spam verdict in the signal headers.
bool serverFlaggedSpam(const MailSignals &signals);
} // namespace classifierdetail

} // namespace velmo
