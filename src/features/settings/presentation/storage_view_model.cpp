/*
 * Backs the offline storage page. It holds its own StorageUsageHandle for the figures and reads
 * the enabled switch and the limit from their controllers on each call. Actions run through
 * _busyWhile, which counts running jobs in _running, so busy flips only on the first start and the
 * last end, and invalidates the shared usage after every job, whether it succeeded or threw. A new
 * limit is saved and storage trimmed, switching off saves the setting then clears, and clearing
 * only clears.
 */
#include "storage_view_model.h"

#include "core/async/held_work.h"
#include "ui/controls/snack_bar_messenger.h"

#include "core/settings/settings_controllers.h"
#include "features/mail/data/mail_storage.h"
#include "storage_usage_value.h"

#include <QPointer>
#include <QVariantMap>

#include <algorithm>

namespace velmo {

StorageViewModel::StorageViewModel(QObject *parent) : ScreenModel(parent)
{
    // If the enabled controller is missing, the limit connection is skipped too; the page still
    // gets its usage handle.
    try {
        auto enabled = service<OfflineStorageEnabledController>();
        connect(enabled.get(), &OfflineStorageEnabledController::changed, this, &StorageViewModel::settingsChanged);
        auto limit = service<OfflineStorageLimitController>();
        // The headline shows the limit, so a new limit also changes the usage texts.
        connect(limit.get(), &OfflineStorageLimitController::changed, this, [this] {
            Q_EMIT settingsChanged();
            Q_EMIT usageChanged();
        });
    } catch (const std::exception &e) {
        qCWarning(lcStorage, "storage page without settings: %s", e.what());
    }
    // Creating the handle starts a fresh reading of the usage.
    _handle = new StorageUsageHandle(container(), this);
    connect(_handle, &StorageUsageHandle::changed, this, &StorageViewModel::usageChanged);
}

StorageViewModel::~StorageViewModel() = default;

bool StorageViewModel::enabled() const
{
    try {
        // A missing controller reads as off.
        return service<OfflineStorageEnabledController>()->state();
    } catch (const std::exception &) {
        return false;
    }
}

int StorageViewModel::limit() const
{
    try {
        return service<OfflineStorageLimitController>()->state();
    } catch (const std::exception &) {
        return OfflineStorageLimitController::kDefaultMegabytes;
    }
}

QVariantList StorageViewModel::limits()
{
    QVariantList out;
    // Each choice carries its megabytes and a title in the _megabytes format.
    for (int mb : OfflineStorageLimitController::allowedMegabytes())
        out << QVariantMap{{QStringLiteral("megabytes"), mb}, {QStringLiteral("title"), _megabytes(mb)}};
    return out;
}

std::optional<StorageUsage> StorageViewModel::_usage() const
{
    return _handle ? _handle->usage() : std::nullopt;
}

bool StorageViewModel::usageKnown() const
{
    return _usage().has_value();
}

QString StorageViewModel::headline() const
{
    return storageSummary(_usage(), limit());
}

double StorageViewModel::fraction() const
{
    const std::optional<StorageUsage> usage = _usage();
    if (!usage)
        return 0;
    // For example a 100 MB limit with 50 MB used gives 0.5; use above the limit is clamped to 1,
    // and a limit of zero or less reads as full.
    const double bytes = double(limit()) * double(MailStorage::kMegabyte);
    if (bytes <= 0)
        return 1;
    return std::clamp(double(usage->total()) / bytes, 0.0, 1.0);
}

QString StorageViewModel::bodiesText() const
{
    // Unknown usage formats a default-constructed StorageUsage.
    return _size(_usage().value_or(StorageUsage{}).bodies);
}

QString StorageViewModel::imagesText() const
{
    return _size(_usage().value_or(StorageUsage{}).images);
}

QString StorageViewModel::attachmentsText() const
{
    return _size(_usage().value_or(StorageUsage{}).attachments);
}

bool StorageViewModel::canClear() const
{
    const std::optional<StorageUsage> usage = _usage();
    // Nothing to clear while the usage is unknown or empty.
    return usage && usage->total() > 0;
}

void StorageViewModel::_invalidate()
{
    invalidateStorageUsage(container());
}

void StorageViewModel::_begin()
{
    // For example 0 to 1 emits, 1 to 2 does not; _end emits only when the count returns to 0.
    if (_running++ == 0)
        Q_EMIT busyChanged();
}

void StorageViewModel::_end()
{
    if (--_running == 0)
        Q_EMIT busyChanged();
}

bool StorageViewModel::requestEnabled(bool wanted)
{
    // Turning off only returns true and starts nothing; turning on starts saving the setting and
    // returns false.
    if (!wanted)
        return true;
    try {
        startHeldReported(service<OfflineStorageEnabledController>()->set(true), lcStorage(),
                          QStringLiteral("хранение писем"));
    } catch (const std::exception &e) {
        qCWarning(lcStorage, "storage not switched on: %s", e.what());
    }
    return false;
}

void StorageViewModel::confirmDisable()
{
    startHeldReported(disable(), lcStorage(), QStringLiteral("отключение хранения"));
}

void StorageViewModel::chooseLimit(int megabytes)
{
    startHeldReported(setLimit(megabytes), lcStorage(), QStringLiteral("предел хранилища"));
}

void StorageViewModel::confirmClear()
{
    startHeldReported(clear(), lcStorage(), QStringLiteral("удаление сохранённого"));
}

namespace {

QCoro::Task<> applyLimit(std::shared_ptr<OfflineStorageLimitController> limit, std::shared_ptr<MailStorage> storage,
                         int megabytes)
{
    // The limit is saved before any trim, so the trims read it.
    co_await limit->set(megabytes);
    // A trim that was already running read the old limit: joining it is not enough.
    const bool joined = storage->trimming();
    co_await storage->trim();
    if (joined)
        co_await storage->trim();
}

QCoro::Task<> switchOff(std::shared_ptr<OfflineStorageEnabledController> enabled, std::shared_ptr<MailStorage> storage)
{
    // A throw from saving the setting ends the task before the clear.
    co_await enabled->set(false);
    co_await storage->clear();
}

QCoro::Task<> clearAll(std::shared_ptr<MailStorage> storage)
{
    co_await storage->clear();
}

} // namespace

QCoro::Task<> StorageViewModel::_busyWhile(QCoro::Task<> work)
{
    const QPointer<StorageViewModel> self(this);
    // Taken before awaiting, as the view model may be gone when the work ends.
    ServiceContainer &box = container();
    _begin();
    // The failure is held so the invalidation and _end still run, then rethrown so this task fails
    // as the work did.
    std::exception_ptr failure;
    try {
        co_await std::move(work);
    } catch (...) {
        failure = std::current_exception();
    }
    // Whatever the outcome, files may be gone: read the usage again.
    invalidateStorageUsage(box);
    // The counter is a member, so only a living view model is updated.
    if (self)
        _end();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> StorageViewModel::setLimit(int megabytes)
{
    ServiceContainer &box = container();
    return _busyWhile(applyLimit(box.get<OfflineStorageLimitController>(), box.get<MailStorage>(), megabytes));
}

QCoro::Task<> StorageViewModel::disable()
{
    ServiceContainer &box = container();
    return _busyWhile(switchOff(box.get<OfflineStorageEnabledController>(), box.get<MailStorage>()));
}

QCoro::Task<> StorageViewModel::clear()
{
    return _busyWhile(clearAll(container().get<MailStorage>()));
}

} // namespace velmo
