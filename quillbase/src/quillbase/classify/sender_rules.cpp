/*
 * Keeps the user's sender rules in a map keyed by kind and pattern, and matches a sender to its
 * most specific rule. match tries the exact address first, then walks up the domain one label at a
 * time. learn returns a changed copy of the book: it adds an address rule and, once at least three
 * address rules at one non-personal domain share a category, a domain rule as well.
 */
#include "quillbase/classify/sender_rules.h"

#include "quillbase/classify/mail_classifier.h"

#include <QDateTime>

#include <algorithm>

namespace velmo {

QString wireName(SenderRuleKind kind)
{
    return kind == SenderRuleKind::domain ? QStringLiteral("domain") : QStringLiteral("address");
}

std::optional<SenderRuleKind> tryParseSenderRuleKind(QStringView text)
{
    if (text == u"address")
        return SenderRuleKind::address;
    if (text == u"domain")
        return SenderRuleKind::domain;
    return std::nullopt;
}

QString toString(SenderRuleKind kind)
{
    return QStringLiteral("SenderRuleKind.") + wireName(kind);
}

SenderRuleBook::SenderRuleBook(const QList<SenderRule> &rules)
{
    for (const SenderRule &rule : rules)
        _rules.insert(_key(rule.kind, rule.pattern), rule);
}

// The kind prefix keeps an address rule and a domain rule with the same text under separate keys,
// e.g. "domain:example.com".
QString SenderRuleBook::_key(SenderRuleKind kind, const QString &pattern)
{
    return wireName(kind) + QLatin1Char(':') + pattern;
}

std::optional<SenderRule> SenderRuleBook::match(const QString &address) const
{
    if (_rules.isEmpty())
        return std::nullopt;
    const QString normalised = address.trimmed().toLower();
    auto it = _rules.constFind(_key(SenderRuleKind::address, normalised));
    if (it != _rules.constEnd())
        return *it;
    const qsizetype at = normalised.lastIndexOf(QLatin1Char('@'));
    if (at < 0)
        return std::nullopt;
    // a.b.example.com tries a.b.example.com, b.example.com, example.com; never the last label alone.
    QString candidate = normalised.mid(at + 1);
    // A sender such as "user@" gives an empty candidate, so the loop never runs and no domain rule
    // is tried.
    while (candidate.contains(QLatin1Char('.'))) {
        it = _rules.constFind(_key(SenderRuleKind::domain, candidate));
        if (it != _rules.constEnd())
            return *it;
        candidate = candidate.mid(candidate.indexOf(QLatin1Char('.')) + 1);
    }
    return std::nullopt;
}

SenderRuleBook SenderRuleBook::learn(const QString &address, MailCategory category) const
{
    return learn(address, category, QDateTime::currentMSecsSinceEpoch());
}

SenderRuleBook SenderRuleBook::learn(const QString &address, MailCategory category, qint64 updatedAt) const
{
    const QString normalised = address.trimmed().toLower();
    // A sender-less message must not leave a rule that would file every sender-less message.
    if (normalised.isEmpty())
        return *this;

    // The copy leaves this book unchanged, because QMap shares its data until the insert detaches
    // it.
    SenderRuleBook book = *this;
    book._rules.insert(_key(SenderRuleKind::address, normalised),
                       SenderRule{normalised, SenderRuleKind::address, category, updatedAt});

    const qsizetype at = normalised.lastIndexOf(QLatin1Char('@'));
    const QString domain = at < 0 ? QString() : normalised.mid(at + 1);
    // Personal mailbox domains never become domain rules, so many contacts at one large provider
    // never file the whole provider.
    if (!domain.isEmpty() && !personalMailDomains().contains(domain)) {
        const QString suffix = QLatin1Char('@') + domain;
        int count = 0;
        // The count runs after the insert, so the new address counts itself: the third distinct
        // example.com address learned under one category creates "domain:example.com". Learning an
        // already counted address again adds nothing.
        for (const SenderRule &rule : std::as_const(book._rules)) {
            if (rule.kind == SenderRuleKind::address && rule.category == category && rule.pattern.endsWith(suffix))
                ++count;
        }
        if (count >= 3) {
            // The insert also replaces a domain rule of another category, so the domain follows
            // the latest category to reach three addresses.
            book._rules.insert(_key(SenderRuleKind::domain, domain),
                               SenderRule{domain, SenderRuleKind::domain, category, updatedAt});
        }
    }
    return book;
}

SenderRuleBook SenderRuleBook::remove(const SenderRule &rule) const
{
    SenderRuleBook book = *this;
    // Only the key built from kind and pattern matters. Removing a rule that is not there returns
    // an equal copy.
    book._rules.remove(_key(rule.kind, rule.pattern));
    return book;
}

QList<SenderRule> SenderRuleBook::rules() const
{
    QList<SenderRule> out = _rules.values();
    // stable_sort keeps rules with equal updatedAt in the map's key order: address rules before
    // domain rules, and alphabetical within each.
    std::stable_sort(out.begin(), out.end(),
                     [](const SenderRule &a, const SenderRule &b) { return a.updatedAt > b.updatedAt; });
    return out;
}

} // namespace velmo
