#pragma once

// Shared by the relay and notification tests: a blocking wait that carries failures out, a
// container wired to the fake relay, and a private session bus with a keyring.

#include "core/async/clock.h"
#include "core/container/service_container.h"
#include "core/platform/app_paths.h"
#include "core/settings/preferences_store.h"
#include "core/settings/secure_store.h"
#include "features/accounts/data/service_endpoints.h"

#include <QCoroTask>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace velmo::test {

namespace detail {
template<typename T>
QCoro::Task<> catchInto(QCoro::Task<T> task, std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> &out,
                        std::exception_ptr &error)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            out.emplace(true);
        } else {
            out.emplace(co_await std::move(task));
        }
    } catch (...) {
        error = std::current_exception();
    }
}
} // namespace detail

// Runs the event loop until `task` is done; returns its value or rethrows its failure.
template<typename T>
T wait(QCoro::Task<T> task)
{
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> out;
    std::exception_ptr error;
    QCoro::waitFor(detail::catchInto(std::move(task), out, error));
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*out);
}

// Runs the event loop until `task` is done and gives its failure (null when it succeeded).
template<typename T>
std::exception_ptr failureOf(QCoro::Task<T> task)
{
    try {
        wait(std::move(task));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// True when the failure is of type E (or derived from it).
template<typename E>
bool isA(const std::exception_ptr &error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const E &) {
        return true;
    } catch (...) {
    }
    return false;
}

// A started task whose result can be collected later (for overlapping calls).
template<typename T>
struct Running {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
    bool done() const { return value.has_value() || error; }
};

template<typename T>
QCoro::Task<> runInto(QCoro::Task<T> task, std::shared_ptr<Running<T>> into)
{
    co_await detail::catchInto(std::move(task), into->value, into->error);
}

template<typename T>
std::shared_ptr<Running<T>> start(QCoro::Task<T> task)
{
    auto into = std::make_shared<Running<T>>();
    runInto(std::move(task), into);
    return into;
}

// Test folders, a preferences file and the secure store, with the service endpoints pointed at
// the fake relay (plain http on loopback allowed).
struct AppFixture {
    QTemporaryDir dir;
    ServiceContainer container;
    std::shared_ptr<PreferencesStore> preferences;
    std::shared_ptr<SecureStore> secure;

    // `service` names the keyring entries: a fresh one per test keeps tests apart.
    explicit AppFixture(const QUrl &relayBase, const QUrl &tokenEndpoint = {}, const QString &service = {})
    {
        AppPaths::setRoot(dir.path());
        preferences = PreferencesStore::openAt(dir.filePath(QStringLiteral("preferences.json")));
        container.override<PreferencesStore>(preferences);
        secure = std::make_shared<SecureStore>(service.isEmpty() ? QStringLiteral("VelmoTest-") + QFileInfo(dir.path()).fileName()
                                                                 : service);
        container.override<SecureStore>(secure);
        auto endpoints = std::make_shared<ServiceEndpoints>(ServiceEndpoints::defaults());
        endpoints->relayBase = relayBase;
        if (tokenEndpoint.isValid())
            endpoints->googleTokenEndpoint = tokenEndpoint;
        endpoints->allowPlainLoopback = true;
        container.override<ServiceEndpoints>(endpoints);
    }
    ~AppFixture() { AppPaths::setRoot({}); }
};

} // namespace velmo::test
