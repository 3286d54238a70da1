#pragma once

// Connects the pure classifier and the rule book to the store: classifies newly fetched mail,
// learns a sender rule when the user files a message and re-files the stored mail it reaches,
// and removes rules for the sorting-rules screen.

#include "features/mail/domain/message_item.h"
#include "quillbase/classify/mail_category.h"
#include "quillbase/classify/mail_classifier.h"
#include "quillbase/classify/sender_rules.h"
#include "quillbase/records/mail_summary.h"

#include <QCoroTask>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace velmo {

class MailCache;
class ServiceContainer;

class ClassificationService {
public:
    // The account's own addresses, read afresh at each call.
    using OwnAddresses = std::function<QSet<QString>(const QString &accountId)>;

    // Messages of a domain read at once while its mail is re-filed.
    static constexpr int kRefilePage = 500;

    ClassificationService(std::shared_ptr<MailCache> cache, OwnAddresses ownAddresses);

    QCoro::Task<Classification> classify(MailSummary summary, bool inJunkFolder, QSet<QString> ownAddresses);
    // Learns the sender's rule (and the domain's, on the third address), stores the rules and
    // re-files the stored mail the rules now reach: the sender's own messages and, when a domain
    // rule applies, every message from that domain and its sub-domains. Rules and re-filed rows
    // are written in one transaction with one cache change.
    QCoro::Task<> learn(MessageItem item, MailCategory category);
    QCoro::Task<> removeRule(SenderRule rule);
    // Loaded from the cache once, then kept and replaced by learn and remove.
    QCoro::Task<SenderRuleBook> rules();
    QCoro::Task<QSet<QString>> knownCorrespondents();
    // The next classification reloads the correspondents (after mail was sent to new addresses).
    void forgetCorrespondents();

    static QString _domain(const QString &address);

private:
    // Re-files `items`, then (with a domain) the domain's mail and its sub-domains' page by page, so
    // that only the updates, never every message of a large domain, are held at once.
    QCoro::Task<> _saveAndReclassify(SenderRuleBook book, QList<MessageItem> items,
                                     std::optional<QString> domain = std::nullopt);

    std::shared_ptr<MailCache> _cache;
    OwnAddresses _ownAddresses;
    std::optional<SenderRuleBook> _book;
    std::optional<QSet<QString>> _known;
    MailClassifier _classifier;
};

// Registers ClassificationService over the container's MailCache. The own-addresses lookup reads
// the current account list (AccountsController from the container) at each call: a set with the
// account's address, or an empty set when no account has the id.
void provideClassificationService(ServiceContainer &container);
// The same with another lookup (tests).
void provideClassificationService(ServiceContainer &container, ClassificationService::OwnAddresses ownAddresses);

} // namespace velmo
