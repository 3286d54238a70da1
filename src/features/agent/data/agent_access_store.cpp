/*
 * Implements AgentAccessStore over the app's PreferencesStore and SecureStore, fetching each from
 * the container on every call. In the asynchronous methods the key is copied into a local before
 * the await, because the parameter is a reference the caller's frame may not keep alive. The
 * fetched store is held in a shared_ptr local for the same span.
 */
#include "features/agent/data/agent_access_store.h"

#include "core/container/service_container.h"
#include "core/settings/preferences_store.h"
#include "core/settings/secure_store.h"

namespace velmo {

SettingsAgentAccessStore::SettingsAgentAccessStore(ServiceContainer &container) : _container(&container)
{
}

std::optional<bool> SettingsAgentAccessStore::readBool(const QString &key)
{
    return _container->get<PreferencesStore>()->getBool(key);
}

QCoro::Task<> SettingsAgentAccessStore::writeBool(const QString &key, bool value)
{
    // The store is held in this frame for the length of the write.
    std::shared_ptr<PreferencesStore> preferences = _container->get<PreferencesStore>();
    const QString name = key;
    co_await preferences->setBool(name, value);
}

QCoro::Task<std::optional<QString>> SettingsAgentAccessStore::readSecret(const QString &key)
{
    std::shared_ptr<SecureStore> secure = _container->get<SecureStore>();
    QString name = key;
    // The secure store's optional is passed straight through to the caller.
    co_return co_await secure->read(std::move(name));
}

QCoro::Task<> SettingsAgentAccessStore::writeSecret(const QString &key, QString value)
{
    std::shared_ptr<SecureStore> secure = _container->get<SecureStore>();
    QString name = key;
    co_await secure->write(std::move(name), std::move(value));
}

} // namespace velmo
