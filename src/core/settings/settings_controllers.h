#pragma once

// The user settings that live beside the stores: theme mode, remote images in HTML mail, offline
// storage and its size limit. Each controller reads its key once when it is created; `set` changes
// the state at once (watchers rebuild before the write) and then writes the preference.

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace velmo {

class PreferencesStore;
class ServiceContainer;

enum class ThemeMode { system, light, dark };

namespace theme_mode {
QString name(ThemeMode mode);
// The mode named exactly so; any other text gives none.
std::optional<ThemeMode> parse(const QString &text);
} // namespace theme_mode

class ThemeModeController : public QObject {
    Q_OBJECT
public:
    static inline const QString kKey = QStringLiteral("theme_mode");
    explicit ThemeModeController(std::shared_ptr<PreferencesStore> preferences);
    ThemeMode state() const { return _state; }
    QCoro::Task<> set(ThemeMode mode);
Q_SIGNALS:
    void changed();

private:
    std::shared_ptr<PreferencesStore> _preferences;
    ThemeMode _state;
};

class RemoteImagesController : public QObject {
    Q_OBJECT
public:
    static inline const QString kKey = QStringLiteral("load_remote_images");
    explicit RemoteImagesController(std::shared_ptr<PreferencesStore> preferences);
    bool state() const { return _state; }
    QCoro::Task<> set(bool load);
Q_SIGNALS:
    void changed();

private:
    std::shared_ptr<PreferencesStore> _preferences;
    bool _state;
};

class OfflineStorageEnabledController : public QObject {
    Q_OBJECT
public:
    static inline const QString kKey = QStringLiteral("offline_storage_enabled");
    explicit OfflineStorageEnabledController(std::shared_ptr<PreferencesStore> preferences);
    bool state() const { return _state; }
    QCoro::Task<> set(bool enabled);
Q_SIGNALS:
    void changed();

private:
    std::shared_ptr<PreferencesStore> _preferences;
    bool _state;
};

class OfflineStorageLimitController : public QObject {
    Q_OBJECT
public:
    static inline const QString kKey = QStringLiteral("offline_storage_limit_mb");
    static constexpr int kDefaultMegabytes = 250;
    static const QList<int> &allowedMegabytes(); // 100, 250, 500, 1024, 2048

    explicit OfflineStorageLimitController(std::shared_ptr<PreferencesStore> preferences);
    int state() const { return _state; }
    // Stored as given; only the next start checks it against the allowed values.
    QCoro::Task<> set(int megabytes);
Q_SIGNALS:
    void changed();

private:
    std::shared_ptr<PreferencesStore> _preferences;
    int _state;
};

// Registers the four controllers; each reads PreferencesStore from the container when created.
void provideSettingsControllers(ServiceContainer &container);

} // namespace velmo
