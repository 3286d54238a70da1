/*
 * Keeps all preferences as one JSON object in memory, filled by openAt, and rewrites the whole
 * file after each set or remove. The typed getters look a key up in that object. The setters
 * convert their value to JSON and pass it to store, which assigns it and calls save. open only
 * works out the folder and hands the path to openAt. providePreferences registers a factory that
 * throws UnimplementedError whenever the container is asked to build the store.
 */
#include "core/settings/preferences_store.h"

#include "core/container/service_container.h"
#include "core/platform/app_paths.h"
#include "core/storage/storage_errors.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QSaveFile>

Q_LOGGING_CATEGORY(lcPreferences, "velmo.preferences")

namespace velmo {

PreferencesError::PreferencesError(QString detail)
    : VelmoError(QStringLiteral("Не удалось сохранить настройки."), std::move(detail))
{
}

PreferencesStore::PreferencesStore(QString path, Json values) : _path(std::move(path)), _values(std::move(values))
{
}

QCoro::Task<std::shared_ptr<PreferencesStore>> PreferencesStore::open()
{
    // Nothing is awaited here: the task holds openAt's result, and a PreferencesError thrown by
    // openAt surfaces when the task is awaited.
    co_return openAt(QDir(AppPaths::supportDir()).filePath(kFileName));
}

std::shared_ptr<PreferencesStore> PreferencesStore::openAt(const QString &path)
{
    QFile file(path);
    // A missing file gives an empty store without creating the file; the file first appears on the
    // first set or remove.
    if (!file.exists())
        return std::shared_ptr<PreferencesStore>(new PreferencesStore(path, Json::object()));
    QString problem;
    Json values;
    // A file that exists but cannot be opened is handled like bad content and is renamed aside
    // below.
    if (!file.open(QIODevice::ReadOnly)) {
        problem = file.errorString();
    } else {
        try {
            // Valid JSON that is not an object, such as an array or a bare number, is rejected
            // too, because every getter and setter indexes by key.
            values = json::parse(file.readAll());
            if (!values.is_object())
                problem = QStringLiteral("not a JSON object");
        } catch (const FormatError &e) {
            problem = e.detail();
        }
        file.close();
    }
    if (problem.isEmpty())
        return std::shared_ptr<PreferencesStore>(new PreferencesStore(path, std::move(values)));
    // The suffix is the UTC time to the second, so unreadable files found in different seconds
    // keep separate copies.
    const QString aside =
        path + QStringLiteral(".broken-") + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmss"));
    qCWarning(lcPreferences).noquote() << "preferences file unreadable (" << problem << "), kept as" << aside;
    // The store does not start empty while the bad file still sits at path, since the next save
    // would overwrite it.
    if (!QFile::rename(path, aside))
        throw PreferencesError(QStringLiteral("cannot move unreadable %1 aside").arg(path));
    return std::shared_ptr<PreferencesStore>(new PreferencesStore(path, Json::object()));
}

std::optional<QString> PreferencesStore::getString(const QString &key) const
{
    auto it = _values.find(json::toStd(key));
    if (it == _values.end() || !it->is_string())
        return std::nullopt;
    return json::toQString(it->get<std::string>());
}

std::optional<bool> PreferencesStore::getBool(const QString &key) const
{
    auto it = _values.find(json::toStd(key));
    if (it == _values.end() || !it->is_boolean())
        return std::nullopt;
    return it->get<bool>();
}

std::optional<qint64> PreferencesStore::getInt(const QString &key) const
{
    auto it = _values.find(json::toStd(key));
    if (it == _values.end() || !it->is_number_integer())
        return std::nullopt;
    // An unsigned value above INT64_MAX, such as 2^63, does not fit qint64 and reads as none.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(INT64_MAX))
        return std::nullopt;
    return it->get<std::int64_t>();
}

std::optional<QStringList> PreferencesStore::getStringList(const QString &key) const
{
    auto it = _values.find(json::toStd(key));
    if (it == _values.end() || !it->is_array())
        return std::nullopt;
    QStringList out;
    // A single non-string element makes the whole list none, not a shorter list.
    for (const auto &element : *it) {
        if (!element.is_string())
            return std::nullopt;
        out << json::toQString(element.get<std::string>());
    }
    return out;
}

bool PreferencesStore::contains(const QString &key) const
{
    return _values.contains(json::toStd(key));
}

QStringList PreferencesStore::keys() const
{
    QStringList out;
    for (auto it = _values.begin(); it != _values.end(); ++it)
        out << json::toQString(it.key());
    return out;
}

QCoro::Task<> PreferencesStore::setString(const QString &key, const QString &value)
{
    // The setters are plain functions that return store's task, so the key and value are converted
    // before any coroutine frame exists.
    return store(key, Json(json::toStd(value)));
}

QCoro::Task<> PreferencesStore::setBool(const QString &key, bool value)
{
    return store(key, Json(value));
}

QCoro::Task<> PreferencesStore::setInt(const QString &key, qint64 value)
{
    return store(key, Json(std::int64_t(value)));
}

QCoro::Task<> PreferencesStore::setStringList(const QString &key, const QStringList &value)
{
    Json list = Json::array();
    for (const QString &s : value)
        list.push_back(json::toStd(s));
    return store(key, std::move(list));
}

QCoro::Task<> PreferencesStore::remove(const QString &key)
{
    // Erasing a key that is not stored changes nothing, but the file is still rewritten.
    _values.erase(json::toStd(key));
    save();
    co_return;
}

QCoro::Task<> PreferencesStore::store(const QString &key, Json value)
{
    _values[json::toStd(key)] = std::move(value);
    save();
    co_return;
}

void PreferencesStore::save() const
{
    // QSaveFile writes to a temporary file and replaces _path only on commit.
    QSaveFile file(_path);
    if (!file.open(QIODevice::WriteOnly))
        throw PreferencesError(QStringLiteral("%1: %2").arg(_path, file.errorString()));
    // The folder is private to the user; keep the file so as well.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray text = json::dump(_values, 2);
    // A short write also counts as a failure; without a commit, QSaveFile discards the temporary
    // file and the old file stays as it was.
    if (file.write(text) != text.size() || !file.commit())
        throw PreferencesError(QStringLiteral("%1: %2").arg(_path, file.errorString()));
}

void providePreferences(ServiceContainer &container)
{
    container.provide<PreferencesStore>([](ServiceContainer &) -> std::shared_ptr<PreferencesStore> {
        throw UnimplementedError(QStringLiteral("sharedPreferencesProvider должен быть переопределён"));
    });
}

} // namespace velmo
