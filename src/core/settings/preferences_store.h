#pragma once

// The preferences store: settings and bookkeeping flags by key, in a JSON file in the
// application-support folder. Values are kept in memory from the open on, so reads are immediate;
// every write replaces the file atomically (a crash leaves the old file or the new one, never half).

#include "core/errors/velmo_error.h"
#include "core/json/json.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace velmo {

class ServiceContainer;

class PreferencesError : public VelmoError {
public:
    explicit PreferencesError(QString detail);
};

class PreferencesStore {
public:
    static inline const QString kFileName = QStringLiteral("preferences.json");

    // Opens "preferences.json" in the application-support folder.
    static QCoro::Task<std::shared_ptr<PreferencesStore>> open();
    // Opens (or starts) the file at `path`. A file that cannot be read as preferences is moved
    // aside to "<name>.broken-<time>" and the store starts empty, so nothing of it is lost.
    static std::shared_ptr<PreferencesStore> openAt(const QString &path);

    const QString &path() const { return _path; }

    // Each read gives none when the key is not stored or holds a value of another type.
    std::optional<QString> getString(const QString &key) const;
    std::optional<bool> getBool(const QString &key) const;
    std::optional<qint64> getInt(const QString &key) const;
    std::optional<QStringList> getStringList(const QString &key) const;
    bool contains(const QString &key) const;
    QStringList keys() const;

    // Each write changes the value in memory at once, then writes the file; a failed file write
    // throws PreferencesError and leaves the new value in memory for this run.
    QCoro::Task<> setString(const QString &key, const QString &value);
    QCoro::Task<> setBool(const QString &key, bool value);
    QCoro::Task<> setInt(const QString &key, qint64 value);
    QCoro::Task<> setStringList(const QString &key, const QStringList &value);
    QCoro::Task<> remove(const QString &key);

private:
    explicit PreferencesStore(QString path, Json values);
    QCoro::Task<> store(const QString &key, Json value);
    void save() const;

    QString _path;
    Json _values; // an object
};

// Registers PreferencesStore with a body that fails: the entry point opens the store and replaces it.
void providePreferences(ServiceContainer &container);

} // namespace velmo
