#pragma once

// The user's agent-access settings, the agent key, and the endpoint server they control. The
// agent screen watches the state and calls the operations; the mail runtime calls restore() at
// start so that an endpoint that was on stays on across restarts. The operations run one after
// another, so an "off" that follows an "on" always ends with nothing listening.

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/async/serial_queue.h"
#include "features/agent/data/agent_access_store.h"
#include "features/agent/data/mcp_server.h"
#include "features/agent/data/mcp_tool.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace velmo {

class ServiceContainer;

struct AgentAccessState {
    bool enabled = false;
    bool allowChanges = true;
    bool running = false;
    std::optional<QString> token;
    std::optional<QString> error;

    // The fields to change; error is always replaced, so a change that names none clears it.
    struct Change {
        std::optional<bool> enabled = {};
        std::optional<bool> allowChanges = {};
        std::optional<bool> running = {};
        std::optional<QString> token = {};
        std::optional<QString> error = {};
    };
    AgentAccessState copyWith(const Change &change) const;
    bool operator==(const AgentAccessState &) const = default;
};

struct AgentAccessOptions {
    quint16 port = McpServer::defaultPort;
    // Empty: the application's version.
    QString version;
    Clock *clock = nullptr;
};

class AgentAccess : public QObject {
    Q_OBJECT
public:
    static inline const QString enabledKey = QStringLiteral("agent_access_enabled");
    static inline const QString changesKey = QStringLiteral("agent_access_changes");
    static inline const QString tokenKey = QStringLiteral("agent.token");

    using Options = AgentAccessOptions;
    using ToolSource = std::function<std::shared_ptr<McpToolSource>()>;

    // Reads the two settings at once; the key is loaded by the first operation.
    AgentAccess(std::shared_ptr<AgentAccessStore> store, ToolSource tools, Options options = {},
                QObject *parent = nullptr);
    // Stops the running server.
    ~AgentAccess() override;

    const AgentAccessState &state() const { return _state; }

    // Loads (or makes) the key, then starts the server when access is on.
    QCoro::Task<> restore();
    QCoro::Task<> setEnabled(bool enabled);
    // The running server is kept: the tool list is read anew for every request.
    QCoro::Task<> setAllowChanges(bool allowChanges);
    // A new key; a running server is restarted with it, and the old key is refused from then on.
    QCoro::Task<> regenerateToken();

    // 32 random bytes in URL-safe base64 without padding: 43 characters.
    static QString newToken();
    static QString portTakenMessage(quint16 port);

    // The running server, for tests; null when none.
    McpServer *server() const { return _server.get(); }

Q_SIGNALS:
    void stateChanged();

private:
    QCoro::Task<> queued(std::function<QCoro::Task<>(AgentAccess *)> step);
    QCoro::Task<> _restore();
    QCoro::Task<> _setEnabled(bool enabled);
    QCoro::Task<> _setAllowChanges(bool allowChanges);
    QCoro::Task<> _regenerateToken();
    QCoro::Task<QString> _token();
    QCoro::Task<> _start();
    QCoro::Task<> _stop();
    QString version() const;
    void setState(AgentAccessState state);

    std::shared_ptr<AgentAccessStore> _store;
    ToolSource _tools;
    Options _options;
    AgentAccessState _state;
    std::unique_ptr<McpServer> _server;
    SerialQueue _queue;
};

// Registers AgentAccess, and AgentAccessStore on the app's preferences and secure store. AgentAccess
// takes the tools from the McpToolSource of the container at each start.
void provideAgentAccess(ServiceContainer &container);

} // namespace velmo
