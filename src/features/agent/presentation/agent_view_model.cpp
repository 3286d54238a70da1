/*
 * Backs the agent page by reading every state property afresh from the AgentAccess service and
 * passing key-bearing texts through the mask unless the key is shown. The switches and key renewal
 * run as held coroutines that keep a busy count. Without a registered AgentAccess the page still
 * builds: its properties read a default state and its operations only log a warning.
 */
#include "agent_view_model.h"

#include "core/async/held_work.h"

#include "core/async/async.h"
#include "core/json/json.h"
#include "features/agent/data/agent_access.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPointer>

namespace velmo {

namespace {

Q_LOGGING_CATEGORY(lcAgentScreen, "velmo.screens.agent")

constexpr qint64 kCopiedMs = 4'000;

} // namespace

// Called with keyText() for display, so while masked the shown command carries the bullets;
// copyText() passes the real key.
QString claudeCodeCommand(const QString &key)
{
    return QStringLiteral("claude mcp add --transport http velmo ") + kAgentEndpoint
        + QStringLiteral(" --header \"Authorization: Bearer ") + key + u'"';
}

QString mcpJsonConfig(const QString &key)
{
    Json args = Json::array();
    args.push_back("-y");
    args.push_back("mcp-remote");
    args.push_back(json::toStd(kAgentEndpoint));
    args.push_back("--header");
    args.push_back(json::toStd(QStringLiteral("Authorization: Bearer ") + key));
    Json velmo = Json::object();
    velmo["command"] = "npx";
    velmo["args"] = args;
    Json servers = Json::object();
    servers["velmo"] = velmo;
    Json root = Json::object();
    root["mcpServers"] = servers;
    return QString::fromUtf8(json::dump(root, 2));
}

QString maskedKey()
{
    // The length is fixed, so the masked text does not reveal how long the key is.
    return QString(kMaskedKeyLength, QChar(0x2022));
}

AgentViewModel::AgentViewModel(QObject *parent) : ScreenModel(parent)
{
    try {
        auto access = service<AgentAccess>();
        // Text changes are emitted too, because the key, command and config texts are built from
        // the token held in the state.
        connect(access.get(), &AgentAccess::stateChanged, this, [this] {
            Q_EMIT stateChanged();
            Q_EMIT textsChanged();
        });
    } catch (const std::exception &e) {
        // The page stays usable but never hears of state changes.
        qCWarning(lcAgentScreen, "agent page without agent access: %s", e.what());
    }
}

namespace {

// Looked up on every property read; a missing service yields a default AgentAccessState instead of
// an exception.
AgentAccessState stateOf()
{
    try {
        return ServiceContainer::instance().get<AgentAccess>()->state();
    } catch (const std::exception &) {
        return {};
    }
}

} // namespace

bool AgentViewModel::enabled() const
{
    return stateOf().enabled;
}

bool AgentViewModel::allowChanges() const
{
    return stateOf().allowChanges;
}

bool AgentViewModel::running() const
{
    return stateOf().running;
}

QString AgentViewModel::statusText() const
{
    const AgentAccessState state = stateOf();
    // An error wins over the running state.
    if (state.error)
        return *state.error;
    return state.running ? QStringLiteral("Работает на этом компьютере") : QStringLiteral("Выключен");
}

bool AgentViewModel::statusIsError() const
{
    return stateOf().error.has_value();
}

QString AgentViewModel::changesText() const
{
    return stateOf().allowChanges ? QStringLiteral("Письма от агента уходят через 30 секунд — их можно отменить здесь")
                                  : QStringLiteral("Агент только читает и ищет");
}

QString AgentViewModel::_key() const
{
    return stateOf().token.value_or(QString());
}

bool AgentViewModel::showConnection() const
{
    const AgentAccessState state = stateOf();
    // Both a switched-on endpoint and a non-empty token are needed; an enabled endpoint with an
    // empty token hides the section.
    return state.enabled && state.token && !state.token->isEmpty();
}

QString AgentViewModel::keyText() const
{
    return _keyShown ? _key() : maskedKey();
}

QString AgentViewModel::commandText() const
{
    return claudeCodeCommand(keyText());
}

QString AgentViewModel::configText() const
{
    return mcpJsonConfig(keyText());
}

QString AgentViewModel::copyText(const QString &what) const
{
    const QString key = _key();
    // The address carries no key, so it is copied even when there is none; every other name needs
    // a key.
    if (what == QLatin1String("address"))
        return kAgentEndpoint;
    if (key.isEmpty())
        return {};
    if (what == QLatin1String("key"))
        return key;
    if (what == QLatin1String("command"))
        return claudeCodeCommand(key);
    if (what == QLatin1String("config"))
        return mcpJsonConfig(key);
    return {};
}

void AgentViewModel::copy(const QString &what)
{
    const QString text = copyText(what);
    // Nothing is copied and no message shows for an unknown name or a missing key.
    if (text.isEmpty())
        return;
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
    if (auto bars = messenger())
        bars->showText(QStringLiteral("Скопировано"), kCopiedMs);
}

void AgentViewModel::toggleKeyShown()
{
    _keyShown = !_keyShown;
    Q_EMIT keyShownChanged();
    // The key, command and config texts all depend on the flag.
    Q_EMIT textsChanged();
}

void AgentViewModel::setEnabled(bool enabled)
{
    _run([enabled](AgentAccess &access) { return access.setEnabled(enabled); });
}

void AgentViewModel::setAllowChanges(bool allowChanges)
{
    _run([allowChanges](AgentAccess &access) { return access.setAllowChanges(allowChanges); });
}

void AgentViewModel::regenerateToken()
{
    _run([](AgentAccess &access) { return access.regenerateToken(); });
}

void AgentViewModel::_run(std::function<QCoro::Task<>(AgentAccess &)> step)
{
    startHeld(_runStep(std::move(step)), lcAgentScreen(), QStringLiteral("доступ для агентов"));
}

QCoro::Task<> AgentViewModel::_runStep(std::function<QCoro::Task<>(AgentAccess &)> step)
{
    // The step may finish after the page is destroyed; the guard is checked before `this` is
    // touched again.
    const QPointer<AgentViewModel> self(this);
    std::shared_ptr<AgentAccess> access;
    try {
        access = service<AgentAccess>();
    } catch (const std::exception &e) {
        qCWarning(lcAgentScreen, "no agent access: %s", e.what());
        // The counter is left untouched, so busy never turns on for a step that could not start.
        co_return;
    }
    // Overlapping steps share one counter; busyChanged fires only on 0→1 and 1→0, e.g. two quick
    // toggles emit once at the start and once after both end.
    if (_running++ == 0)
        Q_EMIT busyChanged();
    std::exception_ptr failure;
    try {
        // The failure is held rather than left to propagate, so the counter is decremented before
        // the error is shown.
        co_await step(*access);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (--_running == 0)
        Q_EMIT busyChanged();
    if (failure)
        showError(failure);
}

} // namespace velmo
