/*
 * Classifies mail with the stored sender rules and the known correspondents, both read from the
 * cache once and then held, and re-files mail when a rule is learned or removed. learn and
 * removeRule build the new rule book, adopt it in memory, collect the affected messages and pass
 * them to _saveAndReclassify. That method classifies each message once and writes the rules and
 * every new category column in a single replaceRulesAndUpdate call.
 */
#include "features/mail/data/classification_service.h"

#include "core/analytics/analytics.h"
#include "core/container/service_container.h"
#include "features/accounts/data/accounts_controller.h"
#include "features/mail/data/mail_cache.h"

namespace velmo {

ClassificationService::ClassificationService(std::shared_ptr<MailCache> cache, OwnAddresses ownAddresses)
    : _cache(std::move(cache)), _ownAddresses(std::move(ownAddresses))
{
}

QString ClassificationService::_domain(const QString &address)
{
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    return at < 0 ? address : address.mid(at + 1);
}

QCoro::Task<SenderRuleBook> ClassificationService::rules()
{
    // The book is read from the cache on first use only; later calls reuse it until learn or
    // removeRule replace it.
    if (!_book) {
        const QList<SenderRule> stored = co_await _cache->rules();
        _book = SenderRuleBook(stored);
    }
    // Coroutine rule 2 (README, "Coroutine rules"): a copy, the cache keeps its book.
    co_return SenderRuleBook(*_book);
}

QCoro::Task<QSet<QString>> ClassificationService::knownCorrespondents()
{
    if (!_known) {
        QSet<QString> known = co_await _cache->knownCorrespondents();
        _known = std::move(known);
    }
    co_return QSet<QString>(*_known);
}

void ClassificationService::forgetCorrespondents()
{
    // The next knownCorrespondents call reads the set from the cache again.
    _known.reset();
}

QCoro::Task<Classification> ClassificationService::classify(MailSummary summary, bool inJunkFolder,
                                                            QSet<QString> ownAddresses)
{
    // Both awaits reach the cache only the first time; later calls use the held copies.
    const SenderRuleBook book = co_await rules();
    const QSet<QString> known = co_await knownCorrespondents();
    const MailSignals signals = summary.signals(inJunkFolder, known.contains(summary.from.email()), ownAddresses);
    co_return _classifier.classify(signals, book);
}

QCoro::Task<> ClassificationService::learn(MessageItem item, MailCategory category)
{
    Analytics::Parameters parameters;
    parameters.insert(QStringLiteral("from"), wireName(item.category));
    parameters.insert(QStringLiteral("to"), wireName(category));
    Analytics::event(QStringLiteral("category_changed"), parameters);

    const QString sender = item.summary.from.email();
    const SenderRuleBook current = co_await rules();
    SenderRuleBook book = current.learn(sender, category);
    _book = book; // classification in this run follows the new rules even if storing them fails

    // The sender's own mail always; and when a domain rule now applies to the sender (its own
    // domain's or a parent domain's), all mail that rule reaches, sub-domains included.
    QList<MessageItem> affected = co_await _cache->fromSender(sender);
    const std::optional<SenderRule> domainRule = book.match(QStringLiteral("x@") + _domain(sender));
    std::optional<QString> domain;
    if (domainRule && domainRule->kind == SenderRuleKind::domain)
        domain = domainRule->pattern;
    co_await _saveAndReclassify(std::move(book), std::move(affected), std::move(domain));
}

QCoro::Task<> ClassificationService::removeRule(SenderRule rule)
{
    const SenderRuleBook current = co_await rules();
    SenderRuleBook book = current.remove(rule);
    _book = book;
    QList<MessageItem> affected;
    std::optional<QString> domain;
    // A domain rule's mail is paged from the cache inside _saveAndReclassify; a sender rule only
    // needs that sender's mail.
    if (rule.kind == SenderRuleKind::domain)
        domain = rule.pattern; // the rule reached its sub-domains too
    else
        affected = co_await _cache->fromSender(rule.pattern);
    co_await _saveAndReclassify(std::move(book), std::move(affected), std::move(domain));
}

QCoro::Task<> ClassificationService::_saveAndReclassify(SenderRuleBook book, QList<MessageItem> items,
                                                        std::optional<QString> domain)
{
    QList<std::pair<MessageRef, ColumnValues>> updates;
    // done keeps a message from being classified twice when it is both in the given items and on a
    // domain page.
    QSet<MessageRef> done;
    QHash<QString, QSet<QString>> ownByAccount;
    // after is the paging cursor; each page's next becomes the start of the following request.
    qint64 after = 0;
    for (;;) {
        for (const MessageItem &item : std::as_const(items)) {
            if (done.contains(item.ref))
                continue;
            done.insert(item.ref);
            // Own addresses are looked up once per account within this call, then reused for that
            // account's other messages.
            auto own = ownByAccount.find(item.ref.accountId);
            if (own == ownByAccount.end())
                own = ownByAccount.insert(item.ref.accountId,
                                          _ownAddresses ? _ownAddresses(item.ref.accountId) : QSet<QString>());
            const Classification c = co_await classify(item.summary, item.role == MailboxRole::junk, *own);
            updates.push_back({item.ref,
                               ColumnValues{{QStringLiteral("category"), SqlValue(wireName(c.category))},
                                            {QStringLiteral("category_source"), SqlValue(wireName(c.source))},
                                            {QStringLiteral("category_reason"), SqlValue(c.reason)},
                                            {QStringLiteral("code"), SqlValue(c.code)}}});
        }
        // Without a domain, only the given items are processed. With one, pages are fetched until
        // an empty page comes back.
        if (!domain)
            break;
        MessagePage page = co_await _cache->fromDomainPage(*domain, true, after, kRefilePage);
        items = std::move(page.items);
        after = page.next;
        if (items.isEmpty())
            break;
    }
    // Nothing is written until all pages are processed. The rules and the updates go in one call,
    // so an empty update list still stores the new rules.
    co_await _cache->replaceRulesAndUpdate(book.rules(), std::move(updates));
}

void provideClassificationService(ServiceContainer &container)
{
    // The default lookup gives the account's email, or an empty set for an unknown account. The
    // container is captured by pointer, so it must outlive the service.
    ServiceContainer *scope = &container;
    provideClassificationService(container, [scope](const QString &accountId) {
        QSet<QString> own;
        if (auto account = scope->get<AccountsController>()->byId(accountId))
            own.insert(account->email);
        return own;
    });
}

void provideClassificationService(ServiceContainer &container, ClassificationService::OwnAddresses ownAddresses)
{
    // The factory takes the MailCache from the container it is called with and shares the
    // own-address lookup.
    container.provide<ClassificationService>([ownAddresses](ServiceContainer &c) {
        return std::make_shared<ClassificationService>(c.get<MailCache>(), ownAddresses);
    });
}

} // namespace velmo
