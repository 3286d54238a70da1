/*
 * Backs the settings page. The constructor creates a child RulesModel whose countChanged is
 * forwarded as rulesChanged, connects each service it finds to the signal of the properties it
 * feeds, starts following storage usage and reads the push permission once. Getters look up their
 * service on each call through maybe, which yields null for a missing one, and then fall back to
 * off, empty or default values. Setters start held tasks on the controllers; notification changes
 * are then synced to the relay through RelayRegistrar. A StorageUsageHandle exists only while
 * offline storage is enabled.
 */
#include "settings_view_model.h"

#include "core/async/held_work.h"

#include "core/async/async.h"
#include "core/settings/settings_controllers.h"
#include "features/accounts/data/accounts_controller.h"
#include "features/accounts/data/relay_registrar.h"
#include "features/agent/data/agent_access.h"
#include "features/mail/data/sync_status.h"
#include "features/notifications/data/desktop_notifications.h"
#include "features/notifications/data/notification_settings.h"
#include "features/notifications/data/push_messaging.h"
#include "rules_model.h"
#include "settings_screens_log.h"
#include "storage_usage_value.h"
#include "ui/navigation/app_routes.h"

#include <QPointer>
#include <QVariantMap>

namespace velmo {

QString appVersionFooter()
{
    // relayAppVersion() is "<version>+<build>".
    const QString full = relayAppVersion();
    // For example "1.2.2+8" gives "Velmo 1.2.2 (8)"; a version with no '+' is shown whole after
    // "Velmo ".
    const qsizetype plus = full.lastIndexOf(u'+');
    if (plus < 0)
        return QStringLiteral("Velmo ") + full;
    return QStringLiteral("Velmo ") + full.left(plus) + QStringLiteral(" (") + full.mid(plus + 1) + u')';
}

namespace {

// Any std::exception from the container's get becomes nullptr, so callers test the pointer instead
// of catching.
template<typename T>
std::shared_ptr<T> maybe()
{
    try {
        return ServiceContainer::instance().get<T>();
    } catch (const std::exception &) {
        return nullptr;
    }
}

} // namespace

SettingsViewModel::SettingsViewModel(QObject *parent) : ScreenModel(parent)
{
    // Parented to the view model, so it is deleted with it.
    _rules = new RulesModel(this);
    connect(_rules, &RulesModel::countChanged, this, &SettingsViewModel::rulesChanged);
    _connect();
    // Creates the usage handle now if storage is already on, and emits storageChanged.
    _followStorage();
    // Until this task ends _pushGranted stays empty and notificationsForbidden reads false.
    startHeld(_readPushPermission(), lcSettingsScreens(), QStringLiteral("разрешение уведомлений"));
}

SettingsViewModel::~SettingsViewModel() = default;

void SettingsViewModel::_connect()
{
    // A missing service gets no connection; its property keeps its fallback value.
    if (auto s = maybe<AccountsController>())
        connect(s.get(), &AccountsController::changed, this, &SettingsViewModel::accountsChanged);
    // A sync status change re-emits accountsChanged because each account entry carries a failed
    // flag.
    if (auto s = maybe<SyncStatusController>())
        connect(s.get(), &SyncStatusController::changed, this, &SettingsViewModel::accountsChanged);
    if (auto s = maybe<NotifiedCategoriesController>())
        connect(s.get(), &NotifiedCategoriesController::changed, this, &SettingsViewModel::notificationsChanged);
    if (auto s = maybe<NotificationPreviewHiddenController>())
        connect(s.get(), &NotificationPreviewHiddenController::changed, this, &SettingsViewModel::notificationsChanged);
    if (auto s = maybe<DesktopNotifications>())
        connect(s.get(), &DesktopNotifications::initializedChanged, this, &SettingsViewModel::notificationsChanged);
    if (auto s = maybe<RemoteImagesController>())
        connect(s.get(), &RemoteImagesController::changed, this, &SettingsViewModel::remoteImagesChanged);
    if (auto s = maybe<AgentAccess>())
        connect(s.get(), &AgentAccess::stateChanged, this, &SettingsViewModel::agentChanged);
    // Routed through _followStorage, not straight to storageChanged, so the handle is made or
    // dropped before the card re-reads.
    if (auto s = maybe<OfflineStorageEnabledController>())
        connect(s.get(), &OfflineStorageEnabledController::changed, this, &SettingsViewModel::_followStorage);
    if (auto s = maybe<OfflineStorageLimitController>())
        connect(s.get(), &OfflineStorageLimitController::changed, this, &SettingsViewModel::storageChanged);
    if (auto s = maybe<ThemeModeController>())
        connect(s.get(), &ThemeModeController::changed, this, &SettingsViewModel::themeModeChanged);
}

// The card watches the usage only while storage is on.
void SettingsViewModel::_followStorage()
{
    // Deleting the handle releases its share of the shared usage value; once the last share goes,
    // the value is dropped.
    const bool on = storageEnabled();
    if (on && !_usage) {
        _usage = new StorageUsageHandle(container(), this);
        connect(_usage, &StorageUsageHandle::changed, this, &SettingsViewModel::storageChanged);
    } else if (!on && _usage) {
        delete _usage;
        _usage = nullptr;
    }
    // Emitted on every call, including the one from the constructor.
    Q_EMIT storageChanged();
}

QCoro::Task<> SettingsViewModel::_readPushPermission()
{
    const QPointer<SettingsViewModel> self(this);
    std::shared_ptr<PushMessaging> push = maybe<PushMessaging>();
    // With no PushMessaging, or when the read fails, the permission counts as granted.
    bool granted = true;
    if (push) {
        try {
            granted = co_await push->isPermissionGranted();
        } catch (const std::exception &e) {
            qCWarning(lcSettingsScreens, "push permission not read: %s", e.what());
        }
    }
    // The page can be gone once the permission is answered; then nothing is stored or emitted.
    if (!self)
        co_return;
    _pushGranted = granted;
    Q_EMIT notificationsChanged();
}

QVariantList SettingsViewModel::accounts() const
{
    QVariantList out;
    auto accounts = maybe<AccountsController>();
    if (!accounts)
        return out;
    auto status = maybe<SyncStatusController>();
    for (const EmailAccount &account : accounts->state()) {
        // An account counts as failed only when sync status exists and reports an error for its
        // id.
        const bool failed = status && status->of(account.id).error;
        out << QVariantMap{{QStringLiteral("id"), account.id},
                           {QStringLiteral("email"), account.email},
                           {QStringLiteral("provider"), account.provider.id()},
                           {QStringLiteral("providerTitle"), account.provider.title()},
                           {QStringLiteral("failed"), failed}};
    }
    return out;
}

bool SettingsViewModel::notificationsForbidden() const
{
    // Push is not configured on this build, so its permission is always missing; what counts is
    // whether the desktop notifications found a service. Until they know, the row stays normal.
    if (!_pushGranted || *_pushGranted)
        return false;
    auto desktop = maybe<DesktopNotifications>();
    // No desktop service, or one whose start finished without success, forbids; one still starting
    // does not.
    return !desktop || (desktop->isInitializeFinished() && !desktop->isInitialized());
}

QVariantList SettingsViewModel::notifiedCategories() const
{
    QVariantList out;
    if (auto notified = maybe<NotifiedCategoriesController>()) {
        // Categories go out as ints, the same indexes CategoryRole uses.
        for (MailCategory category : notified->state())
            out << int(category);
    }
    return out;
}

bool SettingsViewModel::previewHidden() const
{
    auto hidden = maybe<NotificationPreviewHiddenController>();
    return hidden && hidden->state();
}

int SettingsViewModel::rulesCount() const
{
    return _rules->count();
}

QString SettingsViewModel::rulesText() const
{
    const int count = rulesCount();
    // With no rules the text explains how a rule gets made; otherwise it shows the count.
    if (count == 0)
        return QStringLiteral("Перенесите письмо в другую категорию — Velmo запомнит отправителя");
    return QStringLiteral("Запомнено отправителей: ") + QString::number(count);
}

bool SettingsViewModel::remoteImages() const
{
    auto images = maybe<RemoteImagesController>();
    return images && images->state();
}

QString SettingsViewModel::agentText() const
{
    auto access = maybe<AgentAccess>();
    // A missing service reads as a default-constructed state.
    const AgentAccessState state = access ? access->state() : AgentAccessState{};
    if (!state.enabled)
        return QStringLiteral("Claude и другие агенты по MCP — выключен");
    return state.allowChanges ? QStringLiteral("Включён: чтение, ответы и действия")
                              : QStringLiteral("Включён: только чтение");
}

bool SettingsViewModel::storageEnabled() const
{
    auto enabled = maybe<OfflineStorageEnabledController>();
    return enabled && enabled->state();
}

QString SettingsViewModel::storageText() const
{
    if (!storageEnabled())
        return QStringLiteral("Не хранятся — без интернета не откроются");
    auto limit = maybe<OfflineStorageLimitController>();
    // A missing limit controller falls back to the default limit.
    const int megabytes = limit ? limit->state() : OfflineStorageLimitController::kDefaultMegabytes;
    // A missing handle gives nullopt, which storageSummary shows as still counting.
    return storageSummary(_usage ? _usage->usage() : std::nullopt, megabytes);
}

int SettingsViewModel::themeMode() const
{
    auto theme = maybe<ThemeModeController>();
    // A missing controller reads as 0, the system mode.
    return theme ? int(theme->state()) : 0;
}

void SettingsViewModel::openAccount(const QString &accountId)
{
    // No router, no navigation.
    if (auto r = router())
        r->push(AppRoutes::accountSettings(accountId));
}

void SettingsViewModel::setNotified(int category, bool on)
{
    startHeld(toggleNotified(category, on), lcSettingsScreens(), QStringLiteral("уведомления о категории"));
}

void SettingsViewModel::setPreviewHidden(bool hidden)
{
    startHeld(hidePreview(hidden), lcSettingsScreens(), QStringLiteral("текст уведомлений"));
}

QCoro::Task<> SettingsViewModel::toggleNotified(int category, bool on)
{
    // Indexes outside allMailCategories are ignored.
    if (category < 0 || category >= int(allMailCategories.size()))
        co_return;
    ServiceContainer &box = container();
    auto notified = box.get<NotifiedCategoriesController>();
    auto registrar = box.get<RelayRegistrar>();
    // The toggle is awaited first so the sync carries the new set; a throw from it skips the sync.
    co_await notified->toggle(MailCategory(category), on);
    co_await registrar->syncPreferences();
}

QCoro::Task<> SettingsViewModel::hidePreview(bool hidden)
{
    ServiceContainer &box = container();
    auto controller = box.get<NotificationPreviewHiddenController>();
    auto registrar = box.get<RelayRegistrar>();
    // The setting is saved before the installation sync, which then carries it.
    co_await controller->set(hidden);
    co_await registrar->syncInstallation();
}

void SettingsViewModel::setRemoteImages(bool load)
{
    // Without the controller the switch does nothing.
    if (auto images = maybe<RemoteImagesController>())
        startHeld(images->set(load), lcSettingsScreens(), QStringLiteral("картинки в письмах"));
}

void SettingsViewModel::setThemeMode(int mode)
{
    // Only 0, 1 and 2 are valid modes; anything else is ignored.
    if (mode < 0 || mode > 2)
        return;
    if (auto theme = maybe<ThemeModeController>())
        startHeld(theme->set(ThemeMode(mode)), lcSettingsScreens(), QStringLiteral("оформление"));
}

void SettingsViewModel::refreshStorage()
{
    // With storage off there is no handle, so nothing is read.
    if (_usage)
        _usage->invalidate();
}

} // namespace velmo
