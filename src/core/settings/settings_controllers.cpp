/*
 * Holds one setting per controller, read from PreferencesStore in the constructor. When the key is
 * absent, of the wrong type or not an accepted value, the controller uses its default: system for
 * the theme, true for both booleans, and kDefaultMegabytes for the limit. set returns the store's
 * write task. If that task fails, the in-memory state and the changed signal are not rolled back.
 */
#include "core/settings/settings_controllers.h"

#include "core/container/service_container.h"
#include "core/settings/preferences_store.h"

namespace velmo {

namespace theme_mode {
QString name(ThemeMode mode)
{
    switch (mode) {
    case ThemeMode::light:
        return QStringLiteral("light");
    case ThemeMode::dark:
        return QStringLiteral("dark");
    case ThemeMode::system:
        break;
    }
    // system is also the name given to any value outside the three listed cases.
    return QStringLiteral("system");
}

std::optional<ThemeMode> parse(const QString &text)
{
    // parse matches against name(), so every stored name reads back as its mode. The match is
    // exact: "Dark" gives none, and the constructor falls back to system.
    for (ThemeMode m : {ThemeMode::system, ThemeMode::light, ThemeMode::dark})
        if (name(m) == text)
            return m;
    return std::nullopt;
}
} // namespace theme_mode

ThemeModeController::ThemeModeController(std::shared_ptr<PreferencesStore> preferences)
    : _preferences(std::move(preferences)),
      _state(theme_mode::parse(_preferences->getString(kKey).value_or(QString())).value_or(ThemeMode::system))
{
}

QCoro::Task<> ThemeModeController::set(ThemeMode mode)
{
    _state = mode;
    Q_EMIT changed();
    // A failed file write reaches whoever awaits this task as PreferencesError.
    return _preferences->setString(kKey, theme_mode::name(mode));
}

RemoteImagesController::RemoteImagesController(std::shared_ptr<PreferencesStore> preferences)
    : _preferences(std::move(preferences)), _state(_preferences->getBool(kKey).value_or(true))
{
}

QCoro::Task<> RemoteImagesController::set(bool load)
{
    _state = load;
    Q_EMIT changed();
    return _preferences->setBool(kKey, load);
}

OfflineStorageEnabledController::OfflineStorageEnabledController(std::shared_ptr<PreferencesStore> preferences)
    : _preferences(std::move(preferences)), _state(_preferences->getBool(kKey).value_or(true))
{
}

QCoro::Task<> OfflineStorageEnabledController::set(bool enabled)
{
    _state = enabled;
    Q_EMIT changed();
    return _preferences->setBool(kKey, enabled);
}

const QList<int> &OfflineStorageLimitController::allowedMegabytes()
{
    static const QList<int> values{100, 250, 500, 1024, 2048};
    return values;
}

OfflineStorageLimitController::OfflineStorageLimitController(std::shared_ptr<PreferencesStore> preferences)
    : _preferences(std::move(preferences)), _state(kDefaultMegabytes)
{
    // Membership alone is not enough. For example, 4294967396 (2^32 + 100) becomes 100 when cast
    // to int and would pass contains, so the equality check also requires the stored value to fit
    // in int unchanged.
    if (auto stored = _preferences->getInt(kKey);
        stored && allowedMegabytes().contains(int(*stored)) && *stored == qint64(int(*stored)))
        _state = int(*stored);
}

QCoro::Task<> OfflineStorageLimitController::set(int megabytes)
{
    _state = megabytes;
    Q_EMIT changed();
    // Values outside allowedMegabytes are written too.
    return _preferences->setInt(kKey, megabytes);
}

void provideSettingsControllers(ServiceContainer &container)
{
    container.provide<ThemeModeController>(
        [](ServiceContainer &c) { return std::make_shared<ThemeModeController>(c.get<PreferencesStore>()); });
    container.provide<RemoteImagesController>(
        [](ServiceContainer &c) { return std::make_shared<RemoteImagesController>(c.get<PreferencesStore>()); });
    container.provide<OfflineStorageEnabledController>([](ServiceContainer &c) {
        return std::make_shared<OfflineStorageEnabledController>(c.get<PreferencesStore>());
    });
    container.provide<OfflineStorageLimitController>(
        [](ServiceContainer &c) { return std::make_shared<OfflineStorageLimitController>(c.get<PreferencesStore>()); });
}

} // namespace velmo
