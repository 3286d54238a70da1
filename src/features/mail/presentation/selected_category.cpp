/*
 * Holds the inbox tab as an optional category and signals only on a real change; setValue maps an
 * out-of-range index to the all tab.
 */
#include "features/mail/presentation/selected_category.h"

namespace velmo {

void SelectedCategory::set(std::optional<MailCategory> category)
{
    if (_state == category)
        return;
    _state = category;
    Q_EMIT changed();
}

void SelectedCategory::setValue(int index)
{
    if (index >= 0 && index < int(allMailCategories.size()))
        set(MailCategory(index));
    else
        set(std::nullopt);
}

} // namespace velmo
