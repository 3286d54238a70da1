/*
 * Holds one static table of MailCategoryInfo rows, built on first use and indexed by each
 * MailCategory's integer value. info() reads a row by category and at() by int index with a
 * fallback; the QML getters and all() go through them. Colours are stored as pointers to members
 * of SorelTokens, so colors() picks that field from whichever tokens it is given.
 */
#include "ui/elements/mail_categories.h"

#include <QVariantMap>

#include <array>

namespace velmo {

namespace {

const std::array<MailCategoryInfo, 5> &table()
{
    // Rows must stay in MailCategory order, since info() and at() index by the enumerator's
    // integer value.
    static const std::array<MailCategoryInfo, 5> rows{{
        {MailCategory::important, velmo::label(MailCategory::important),
         QStringLiteral("Письма от людей и ответы в переписке"), QStringLiteral("important"), &SorelTokens::important},
        {MailCategory::codes, velmo::label(MailCategory::codes),
         QStringLiteral("Коды подтверждения, сброс пароля, входы в аккаунт"), QStringLiteral("codes"),
         &SorelTokens::codes},
        {MailCategory::notifications, velmo::label(MailCategory::notifications),
         QStringLiteral("Заказы, доставка, банки, билеты, соцсети"), QStringLiteral("services"),
         &SorelTokens::notifications},
        {MailCategory::newsletters, velmo::label(MailCategory::newsletters),
         QStringLiteral("Акции, дайджесты и новостные рассылки"), QStringLiteral("newsletters"),
         &SorelTokens::newsletters},
        {MailCategory::spam, velmo::label(MailCategory::spam),
         QStringLiteral("То, что отметил спам-фильтр или вы сами"), QStringLiteral("spam"), &SorelTokens::spam},
    }};
    return rows;
}

} // namespace

const MailCategoryInfo &MailCategories::info(MailCategory category)
{
    // There is no range check here: the category's value must be a valid row index.
    return table()[size_t(category)];
}

const MailCategoryInfo &MailCategories::at(int index)
{
    // An index of -1 or 7, for example, answers with the important row.
    if (index < 0 || index >= count())
        return info(MailCategory::important);
    return table()[size_t(index)];
}

QVariantList MailCategories::all()
{
    QVariantList out;
    for (const MailCategoryInfo &row : table()) {
        // "index" is the category's integer value, the same one the QML getters take.
        out.append(QVariantMap{{QStringLiteral("index"), int(row.category)},
                               {QStringLiteral("wire"), velmo::wireName(row.category)},
                               {QStringLiteral("label"), row.label},
                               {QStringLiteral("description"), row.description},
                               {QStringLiteral("icon"), row.icon}});
    }
    return out;
}

QString MailCategories::label(int index) const
{
    return at(index).label;
}

QString MailCategories::description(int index) const
{
    return at(index).description;
}

QString MailCategories::icon(int index) const
{
    return at(index).icon;
}

QString MailCategories::wireName(int index) const
{
    return velmo::wireName(at(index).category);
}

CategoryColors MailCategories::colors(int index, const SorelTokens &tokens)
{
    // Reads the member that the row's pointer names, out of the given tokens.
    return tokens.*(at(index).colors);
}

} // namespace velmo
