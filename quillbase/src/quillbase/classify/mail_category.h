#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace velmo {

// Declaration order is the index order used everywhere (tabs, sorting, defaults).
enum class MailCategory { important, codes, notifications, newsletters, spam };

inline constexpr std::array<MailCategory, 5> allMailCategories{MailCategory::important, MailCategory::codes,
                                                               MailCategory::notifications, MailCategory::newsletters,
                                                               MailCategory::spam};

// The wire string ("important", …) that the database, relay, push payloads and agent tools carry.
QString wireName(MailCategory category);
// The Russian label every screen shows ("Важное", …).
QString label(MailCategory category);
// Exact, case-sensitive match of a wire string; readers choose their own fallback.
std::optional<MailCategory> tryParseMailCategory(QStringView text);
// The categories notified unless the user says otherwise, in index order.
QList<MailCategory> defaultNotifiedCategories();
// "MailCategory.spam", for logs.
QString toString(MailCategory category);

enum class ClassificationSource { userRule, provider, heuristics };

// "rule", "provider", "heuristics".
QString wireName(ClassificationSource source);
std::optional<ClassificationSource> tryParseClassificationSource(QStringView text);
// "ClassificationSource.userRule", for logs.
QString toString(ClassificationSource source);

// Where a message was filed, who decided, why (a Russian sentence, never empty), and the
// message's one-time code whatever the category.
struct Classification {
    MailCategory category = MailCategory::important;
    ClassificationSource source = ClassificationSource::heuristics;
    QString reason;
    std::optional<QString> code;

    // "Classification(codes, heuristics, Код подтверждения)".
    QString toString() const;

    friend bool operator==(const Classification &, const Classification &) = default;
};

} // namespace velmo
