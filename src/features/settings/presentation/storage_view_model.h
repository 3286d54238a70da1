#pragma once

// The storage page: the offline-storage switch, the usage with its bar, the limit and clearing.
// The switch is controlled: turning it off only asks (the page's dialog answers with
// confirmDisable()), so it stays on while the question shows.

#include "storage_usage_value.h"
#include "ui/screen_model.h"

#include <QCoroTask>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace velmo {

class StorageUsageHandle;

class StorageViewModel : public ScreenModel {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(bool enabled READ enabled NOTIFY settingsChanged)
    Q_PROPERTY(int limit READ limit NOTIFY settingsChanged)
    // {megabytes, title} of the five limits, smallest first.
    Q_PROPERTY(QVariantList limits READ limits CONSTANT)
    Q_PROPERTY(bool usageKnown READ usageKnown NOTIFY usageChanged)
    // "Считаем…" until known, else the used size, " из " and the limit.
    Q_PROPERTY(QString headline READ headline NOTIFY usageChanged)
    // The used share of the limit, 0 to 1.
    Q_PROPERTY(double fraction READ fraction NOTIFY usageChanged)
    Q_PROPERTY(QString bodiesText READ bodiesText NOTIFY usageChanged)
    Q_PROPERTY(QString imagesText READ imagesText NOTIFY usageChanged)
    Q_PROPERTY(QString attachmentsText READ attachmentsText NOTIFY usageChanged)
    // The clearing button: the usage is known and above 0.
    Q_PROPERTY(bool canClear READ canClear NOTIFY usageChanged)
    // A limit change or a clear runs.
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    explicit StorageViewModel(QObject *parent = nullptr);
    ~StorageViewModel() override;

    bool enabled() const;
    int limit() const;
    static QVariantList limits();
    bool usageKnown() const;
    QString headline() const;
    double fraction() const;
    QString bodiesText() const;
    QString imagesText() const;
    QString attachmentsText() const;
    bool canClear() const;
    bool busy() const { return _running > 0; }

    // The switch's wish: on at once; off returns true, and the page asks before confirmDisable().
    Q_INVOKABLE bool requestEnabled(bool wanted);
    // "Не хранить": storage off, every stored body and file deleted.
    Q_INVOKABLE void confirmDisable();
    Q_INVOKABLE void chooseLimit(int megabytes);
    // "Удалить": every stored body and file deleted.
    Q_INVOKABLE void confirmClear();

    // The work the calls start, for tests.
    QCoro::Task<> setLimit(int megabytes);
    QCoro::Task<> disable();
    QCoro::Task<> clear();

Q_SIGNALS:
    void settingsChanged();
    void usageChanged();
    void busyChanged();

private:
    void _invalidate();
    // Shows the page busy while the work runs, then reads the usage again whatever the outcome.
    QCoro::Task<> _busyWhile(QCoro::Task<> work);
    void _begin();
    void _end();
    std::optional<StorageUsage> _usage() const;

    StorageUsageHandle *_handle = nullptr;
    int _running = 0;
};

} // namespace velmo
