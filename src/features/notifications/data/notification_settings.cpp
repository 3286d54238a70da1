/*
 * Backs the two notification settings with a PreferencesStore. Each controller reads its value
 * once at construction and keeps it in memory. On a change it updates that value, emits changed(),
 * and then awaits the write. provideNotificationSettings registers factories that build each
 * controller over the container's PreferencesStore.
 */
#include "features/notifications/data/notification_settings.h"

#include "core/container/service_container.h"
#include "core/settings/preferences_store.h"

#include <QStringList>

namespace velmo {

NotifiedCategoriesController::NotifiedCategoriesController(std::shared_ptr<PreferencesStore> preferences)
    : _preferences(std::move(preferences))
{
    // Only an absent key gives the default set. A stored empty list is present, so it loads as no
    // categories rather than as the defaults.
    const std::optional<QStringList> names = _preferences->getStringList(kKey);
    if (!names) {
        _state = defaultNotifiedCategories();
        return;
    }
    // Walks allMailCategories rather than the stored names. The loaded list therefore follows
    // allMailCategories' order, duplicate stored names collapse to one entry, and unknown names
    // drop out.
    for (MailCategory category : allMailCategories)
        if (names->contains(wireName(category)))
            _state.append(category);
}

QCoro::Task<> NotifiedCategoriesController::toggle(MailCategory category, bool on)
{
    QList<MailCategory> next = _state;
    // Turning on a category that is already present, or turning off one that is absent, leaves the
    // list as it was, yet changed() still fires and the list is written again.
    if (on && !next.contains(category))
        next.append(category);
    else if (!on)
        next.removeAll(category);
    // State and signal come before the write, so watchers see the new set at once; a write that
    // throws leaves the new set in memory.
    _state = next;
    Q_EMIT changed();
    QStringList names;
    for (MailCategory c : next)
        names.append(wireName(c));
    co_await _preferences->setStringList(kKey, names);
}

// A missing stored value reads as false, so previews are shown unless the user hid them.
NotificationPreviewHiddenController::NotificationPreviewHiddenController(std::shared_ptr<PreferencesStore> preferences)
    : _preferences(std::move(preferences)), _state(_preferences->getBool(kKey).value_or(false))
{
}

QCoro::Task<> NotificationPreviewHiddenController::set(bool hidden)
{
    _state = hidden;
    Q_EMIT changed();
    co_await _preferences->setBool(kKey, hidden);
}

void provideNotificationSettings(ServiceContainer &container)
{
    container.provide<NotifiedCategoriesController>(
        [](ServiceContainer &c) { return std::make_shared<NotifiedCategoriesController>(c.get<PreferencesStore>()); });
    container.provide<NotificationPreviewHiddenController>([](ServiceContainer &c) {
        return std::make_shared<NotificationPreviewHiddenController>(c.get<PreferencesStore>());
    });
}

} // namespace velmo
