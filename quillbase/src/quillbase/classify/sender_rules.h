#pragma once

#include "quillbase/classify/mail_category.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace velmo {

enum class SenderRuleKind { address, domain };

// "address", "domain".
QString wireName(SenderRuleKind kind);
std::optional<SenderRuleKind> tryParseSenderRuleKind(QStringView text);
// "SenderRuleKind.address", for logs.
QString toString(SenderRuleKind kind);

// Mail from an address, or from a domain and its sub-domains, goes to a category. `updatedAt` is
// milliseconds since the epoch (UTC) and takes no part in equality.
struct SenderRule {
    QString pattern;
    SenderRuleKind kind = SenderRuleKind::address;
    MailCategory category = MailCategory::important;
    qint64 updatedAt = 0;

    friend bool operator==(const SenderRule &a, const SenderRule &b) noexcept
    {
        return a.pattern == b.pattern && a.kind == b.kind && a.category == b.category;
    }
};

// The user's rules, keyed by kind and pattern. Immutable: learn and remove return a new book.
class SenderRuleBook {
public:
    SenderRuleBook() = default;
    // A later rule with the kind and pattern of an earlier one replaces it.
    explicit SenderRuleBook(const QList<SenderRule> &rules);

    // The address rule for the sender, else the most specific domain rule, else none.
    std::optional<SenderRule> match(const QString &address) const;
    // Files the sender's address under the category (now, UTC) and, once three addresses of a
    // non-personal domain share the category, the whole domain. An empty address changes nothing.
    SenderRuleBook learn(const QString &address, MailCategory category) const;
    SenderRuleBook learn(const QString &address, MailCategory category, qint64 updatedAt) const;
    // Removes the rule with the same kind and pattern; its category and time do not matter.
    SenderRuleBook remove(const SenderRule &rule) const;
    // Newest first.
    QList<SenderRule> rules() const;

    bool isEmpty() const noexcept { return _rules.isEmpty(); }
    qsizetype size() const noexcept { return _rules.size(); }

private:
    static QString _key(SenderRuleKind kind, const QString &pattern);
    QMap<QString, SenderRule> _rules;
};

} // namespace velmo
