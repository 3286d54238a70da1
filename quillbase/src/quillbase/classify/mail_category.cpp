/*
 * Converts MailCategory and ClassificationSource values to wire names, display labels and log
 * strings, and parses wire names back. Parsing tries the wireName of each value in turn, so it
 * accepts exactly the strings wireName produces and nothing else.
 */
#include "quillbase/classify/mail_category.h"

namespace velmo {

QString wireName(MailCategory category)
{
    switch (category) {
    case MailCategory::important:
        return QStringLiteral("important");
    case MailCategory::codes:
        return QStringLiteral("codes");
    case MailCategory::notifications:
        return QStringLiteral("notifications");
    case MailCategory::newsletters:
        return QStringLiteral("newsletters");
    case MailCategory::spam:
        return QStringLiteral("spam");
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer; such a
    // value reads as important on the wire.
    return QStringLiteral("important");
}

QString label(MailCategory category)
{
    switch (category) {
    case MailCategory::important:
        return QStringLiteral("Важное");
    case MailCategory::codes:
        return QStringLiteral("Коды");
    case MailCategory::notifications:
        return QStringLiteral("Сервисы");
    case MailCategory::newsletters:
        return QStringLiteral("Рассылки");
    case MailCategory::spam:
        return QStringLiteral("Спам");
    }
    // A value outside the enumerators has no label.
    return QString();
}

std::optional<MailCategory> tryParseMailCategory(QStringView text)
{
    // Exact and case-sensitive: "spam" parses, while "Spam" and " spam" give nullopt.
    for (MailCategory c : allMailCategories) {
        if (text == wireName(c))
            return c;
    }
    return std::nullopt;
}

QList<MailCategory> defaultNotifiedCategories()
{
    return {MailCategory::important, MailCategory::codes, MailCategory::notifications};
}

QString toString(MailCategory category)
{
    // For example "MailCategory.codes", built on the wire name.
    return QStringLiteral("MailCategory.") + wireName(category);
}

QString wireName(ClassificationSource source)
{
    switch (source) {
    case ClassificationSource::userRule:
        // The wire name of userRule is "rule", so parsing accepts "rule" and refuses "userRule".
        return QStringLiteral("rule");
    case ClassificationSource::provider:
        return QStringLiteral("provider");
    case ClassificationSource::heuristics:
        return QStringLiteral("heuristics");
    }
    return QStringLiteral("heuristics");
}

std::optional<ClassificationSource> tryParseClassificationSource(QStringView text)
{
    for (ClassificationSource s :
         {ClassificationSource::userRule, ClassificationSource::provider, ClassificationSource::heuristics}) {
        if (text == wireName(s))
            return s;
    }
    return std::nullopt;
}

QString toString(ClassificationSource source)
{
    switch (source) {
    case ClassificationSource::userRule:
        return QStringLiteral("ClassificationSource.userRule");
    case ClassificationSource::provider:
        return QStringLiteral("ClassificationSource.provider");
    case ClassificationSource::heuristics:
        return QStringLiteral("ClassificationSource.heuristics");
    }
    return QString();
}

// Uses wire names rather than toString forms, and the reason as given; the code is left out.
QString Classification::toString() const
{
    return QStringLiteral("Classification(") + wireName(category) + QStringLiteral(", ") + wireName(source)
        + QStringLiteral(", ") + reason + QStringLiteral(")");
}

} // namespace velmo
