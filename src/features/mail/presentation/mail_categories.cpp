/*
 * Maps an integer category, as QML passes it, to its text, icon, description and wire name. Each
 * MailCategories method checks the index with at() and returns an empty string for an index out of
 * range; the icon and description texts come from switches here.
 */
#include "features/mail/presentation/mail_categories.h"

#include <optional>

namespace velmo {

namespace {

std::optional<MailCategory> at(int index)
{
    // The index is taken as the enum's value; anything below zero or at or past the count of
    // allMailCategories is rejected.
    if (index < 0 || index >= int(allMailCategories.size()))
        return std::nullopt;
    return MailCategory(index);
}

} // namespace

QString categoryIcon(MailCategory category)
{
    switch (category) {
    case MailCategory::important:
        return QStringLiteral("category-important");
    case MailCategory::codes:
        return QStringLiteral("category-codes");
    case MailCategory::notifications:
        return QStringLiteral("category-notifications");
    case MailCategory::newsletters:
        return QStringLiteral("category-newsletters");
    case MailCategory::spam:
        return QStringLiteral("category-spam");
    }
    // Reached only for a value outside the listed enumerators.
    return {};
}

QString categoryDescription(MailCategory category)
{
    switch (category) {
    case MailCategory::important:
        return QStringLiteral("Письма от людей и ответы в переписке");
    case MailCategory::codes:
        return QStringLiteral("Коды подтверждения, сброс пароля, входы в аккаунт");
    case MailCategory::notifications:
        return QStringLiteral("Заказы, доставка, банки, билеты, соцсети");
    case MailCategory::newsletters:
        return QStringLiteral("Акции, дайджесты и новостные рассылки");
    case MailCategory::spam:
        return QStringLiteral("То, что отметил спам-фильтр или вы сами");
    }
    return {};
}

// Out-of-range indices, including the all tab's -1, give an empty label.
QString MailCategories::label(int category) const
{
    const auto c = at(category);
    return c ? velmo::label(*c) : QString();
}

QString MailCategories::icon(int category) const
{
    const auto c = at(category);
    return c ? categoryIcon(*c) : QString();
}

QString MailCategories::description(int category) const
{
    const auto c = at(category);
    return c ? categoryDescription(*c) : QString();
}

QString MailCategories::wireName(int category) const
{
    const auto c = at(category);
    return c ? velmo::wireName(*c) : QString();
}

} // namespace velmo
