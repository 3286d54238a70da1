#pragma once

// Where agent access keeps its settings: the two switches in the preferences, the key in the
// secure store (never in the preferences).

#include <QCoroTask>
#include <QString>

#include <optional>

namespace velmo {

class ServiceContainer;

// Booleans of the preferences (read at once, written asynchronously) and strings of the secure
// store; tests put an in-memory one in its place.
class AgentAccessStore {
public:
    virtual ~AgentAccessStore() = default;
    virtual std::optional<bool> readBool(const QString &key) = 0;
    virtual QCoro::Task<> writeBool(const QString &key, bool value) = 0;
    virtual QCoro::Task<std::optional<QString>> readSecret(const QString &key) = 0;
    virtual QCoro::Task<> writeSecret(const QString &key, QString value) = 0;
};

// The app's PreferencesStore and SecureStore, read from the container at each use.
class SettingsAgentAccessStore : public AgentAccessStore {
public:
    explicit SettingsAgentAccessStore(ServiceContainer &container);

    std::optional<bool> readBool(const QString &key) override;
    QCoro::Task<> writeBool(const QString &key, bool value) override;
    QCoro::Task<std::optional<QString>> readSecret(const QString &key) override;
    QCoro::Task<> writeSecret(const QString &key, QString value) override;

private:
    ServiceContainer *_container;
};

} // namespace velmo
