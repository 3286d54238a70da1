/*
 * Keeps the agent-access state and drives the MCP endpoint server from it. Each public operation
 * is wrapped by queued and run on a SerialQueue, so enable, disable, key and setting changes never
 * interleave. The private _ methods persist through AgentAccessStore first, then update _state
 * through copyWith and setState, which emits stateChanged. _start always stops any previous
 * server, then builds an McpProtocol whose tool list is read at each request and an McpServer
 * bound to the key and port. Awaits go through guarded with a QPointer to this object.
 */
#include "features/agent/data/agent_access.h"

#include "core/async/guarded.h"
#include "core/container/service_container.h"
#include "core/logging/log.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>

#include <openssl/rand.h>

Q_LOGGING_CATEGORY(lcAgentAccess, "velmo.agent.access")

#ifndef VELMO_VERSION
#define VELMO_VERSION "0.0.0"
#endif

namespace velmo {

// Unset fields keep their value, but error always takes the change's value. For example,
// copyWith({.running = true}) on a state with an error gives running true and no error.
AgentAccessState AgentAccessState::copyWith(const Change &change) const
{
    AgentAccessState next = *this;
    if (change.enabled)
        next.enabled = *change.enabled;
    if (change.allowChanges)
        next.allowChanges = *change.allowChanges;
    if (change.running)
        next.running = *change.running;
    if (change.token)
        next.token = change.token;
    next.error = change.error;
    return next;
}

AgentAccess::AgentAccess(std::shared_ptr<AgentAccessStore> store, ToolSource tools, Options options, QObject *parent)
    : QObject(parent), _store(std::move(store)), _tools(std::move(tools)), _options(std::move(options))
{
    // A missing setting means off for enabled and on for allowChanges; the key is not read here.
    _state.enabled = _store->readBool(enabledKey).value_or(false);
    _state.allowChanges = _store->readBool(changesKey).value_or(true);
}

AgentAccess::~AgentAccess() = default;

QString AgentAccess::newToken()
{
    // Leaving the buffer uninitialised is fine, since RAND_bytes either fills all 32 bytes or
    // fails. A failure throws a VelmoError with a user-facing message and a technical detail.
    QByteArray bytes(32, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), int(bytes.size())) != 1)
        throw VelmoError(QStringLiteral("Не удалось создать ключ. Попробуйте ещё раз."),
                         QStringLiteral("RAND_bytes failed"));
    // Base64url output is ASCII, so reading it as Latin-1 loses nothing.
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString AgentAccess::portTakenMessage(quint16 port)
{
    return QStringLiteral("Порт %1 занят — возможно, Velmo уже открыта в другом окне").arg(port);
}

// The version comes from the options first, then the application version, then the compiled-in
// VELMO_VERSION, which defaults to "0.0.0".
QString AgentAccess::version() const
{
    if (!_options.version.isEmpty())
        return _options.version;
    const QString app = QCoreApplication::applicationVersion();
    return app.isEmpty() ? QStringLiteral(VELMO_VERSION) : app;
}

// stateChanged is emitted on every call, even when the new state equals the old one.
void AgentAccess::setState(AgentAccessState state)
{
    _state = std::move(state);
    Q_EMIT stateChanged();
}

QCoro::Task<> AgentAccess::queued(std::function<QCoro::Task<>(AgentAccess *)> step)
{
    // The queue's own state is shared, so a step still queued when this object goes away finds out
    // through the guard instead of touching it.
    const QPointer<AgentAccess> self(this);
    // requireOwner runs when the queue reaches this step, not when it is enqueued, so a step
    // waiting behind others still checks the owner.
    std::function<QCoro::Task<>()> operation = [self, step]() -> QCoro::Task<> {
        requireOwner(self, QStringLiteral("agent access is gone"));
        return step(self.data());
    };
    // Coroutine rule 1 (README, "Coroutine rules"): the task is made first.
    QCoro::Task<> run = _queue.run<void>(std::move(operation));
    co_await std::move(run);
}

QCoro::Task<> AgentAccess::restore()
{
    return queued([](AgentAccess *a) { return a->_restore(); });
}

QCoro::Task<> AgentAccess::setEnabled(bool enabled)
{
    return queued([enabled](AgentAccess *a) { return a->_setEnabled(enabled); });
}

QCoro::Task<> AgentAccess::setAllowChanges(bool allowChanges)
{
    return queued([allowChanges](AgentAccess *a) { return a->_setAllowChanges(allowChanges); });
}

QCoro::Task<> AgentAccess::regenerateToken()
{
    return queued([](AgentAccess *a) { return a->_regenerateToken(); });
}

QCoro::Task<QString> AgentAccess::_token()
{
    const QPointer<AgentAccess> self(this);
    std::shared_ptr<AgentAccessStore> store = _store;
    std::optional<QString> stored = co_await store->readSecret(tokenKey);
    // An empty stored key would let "Bearer " alone in: make a real one instead.
    if (stored && !stored->isEmpty())
        co_return *stored;
    // With no key stored, a new one is made and written before it is returned, so the next read
    // finds the same key.
    const QString made = newToken();
    co_await guarded(self, store->writeSecret(tokenKey, made), QStringLiteral("agent access is gone"));
    co_return made;
}

QCoro::Task<> AgentAccess::_restore()
{
    const QPointer<AgentAccess> self(this);
    const QString token = co_await guarded(self, _token());
    // The key is in the state before _start runs, so _start does not load it a second time.
    setState(_state.copyWith({.token = token}));
    if (_state.enabled)
        co_await _start();
}

QCoro::Task<> AgentAccess::_setEnabled(bool enabled)
{
    const QPointer<AgentAccess> self(this);
    std::shared_ptr<AgentAccessStore> store = _store;
    // The setting is written before the state changes. If the write throws, the state and the
    // server stay as they were.
    co_await guarded(self, store->writeBool(enabledKey, enabled));
    QString token;
    // A key already loaded is reused; otherwise it is loaded or made now, because _start needs
    // one.
    if (_state.token) {
        token = *_state.token;
    } else {
        token = co_await guarded(self, _token());
    }
    setState(_state.copyWith({.enabled = enabled, .token = token}));
    if (enabled)
        co_await _start();
    else
        co_await _stop();
}

QCoro::Task<> AgentAccess::_setAllowChanges(bool allowChanges)
{
    const QPointer<AgentAccess> self(this);
    std::shared_ptr<AgentAccessStore> store = _store;
    co_await guarded(self, store->writeBool(changesKey, allowChanges));
    // No restart is needed, because the protocol's tool lambda reads _state.allowChanges at each
    // request.
    setState(_state.copyWith({.allowChanges = allowChanges}));
}

QCoro::Task<> AgentAccess::_regenerateToken()
{
    const QPointer<AgentAccess> self(this);
    std::shared_ptr<AgentAccessStore> store = _store;
    // The new key is persisted before it enters the state. The server is restarted only when
    // access is enabled; _start stops the old server first.
    const QString token = newToken();
    co_await guarded(self, store->writeSecret(tokenKey, token));
    setState(_state.copyWith({.token = token}));
    if (_state.enabled)
        co_await _start();
}

QCoro::Task<> AgentAccess::_start()
{
    const QPointer<AgentAccess> self(this);
    // Stopping first keeps a restart from leaving two servers on the port.
    co_await guarded(self, _stop());
    const QString appVersion = version();
    std::shared_ptr<McpToolSource> source = _tools();
    QString token;
    if (_state.token) {
        token = *_state.token;
    } else {
        token = co_await guarded(self, _token());
        setState(_state.copyWith({.token = token}));
    }
    // The setting is read at each request, so a change of it needs no restart.
    auto protocol = std::make_shared<McpProtocol>(
        [self, source]() -> std::vector<McpTool> {
            if (!self || !source)
                return {};
            return source->tools(self->_state.allowChanges);
        },
        appVersion);
    // Without a clock in the options, the system clock is used.
    Clock &clock = _options.clock ? *_options.clock : Clock::system();
    auto server = std::make_unique<McpServer>(protocol, token, _options.port, clock);
    try {
        // Only these two start failures are turned into a state error; any other exception
        // propagates out of the queued step. In both handled cases _server stays null and running
        // is false.
        co_await guarded(self, server->start());
    } catch (const SocketError &e) {
        // A guarded await that throws this found its owner alive.
        qCWarning(lcAgentAccess).noquote() << "endpoint did not start:" << e.detail();
        // The socket's own detail goes only to the log; the user sees the port-taken message with
        // the port number.
        setState(_state.copyWith({.running = false, .error = portTakenMessage(_options.port)}));
        co_return;
    } catch (const ResourceExhaustedError &e) {
        qCWarning(lcAgentAccess).noquote() << "endpoint did not start:" << e.detail();
        setState(_state.copyWith({.running = false, .error = e.message()}));
        co_return;
    }
    // The server is kept only after it has started. Setting running to true also clears any
    // earlier error, since copyWith replaces error.
    _server = std::move(server);
    setState(_state.copyWith({.running = true}));
}

QCoro::Task<> AgentAccess::_stop()
{
    const QPointer<AgentAccess> self(this);
    // Moving out empties _server before the await, so a second _stop finds nothing to stop.
    // running is set to false even when there was no server.
    if (auto server = std::move(_server)) {
        co_await guarded(self, server->stop());
    }
    setState(_state.copyWith({.running = false}));
}

void provideAgentAccess(ServiceContainer &container)
{
    // The store is made from the container itself, so it looks up the preferences and secure store
    // at each call.
    container.provide<AgentAccessStore>([](ServiceContainer &c) -> std::shared_ptr<AgentAccessStore> {
        return std::make_shared<SettingsAgentAccessStore>(c);
    });
    container.provide<AgentAccess>([](ServiceContainer &c) {
        // The container's address is captured, so the tool source is resolved at each _start; the
        // container must outlive the AgentAccess.
        ServiceContainer *owner = &c;
        return std::make_shared<AgentAccess>(c.get<AgentAccessStore>(),
                                             [owner] { return owner->get<McpToolSource>(); });
    });
}

} // namespace velmo
