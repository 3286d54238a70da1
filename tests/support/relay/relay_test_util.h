#pragma once

// Shared by the relay and notification tests: overlapping calls whose results are collected later,
// and a container wired to the fake relay.

#include "await.h"
#include "core/async/clock.h"
#include "core/container/service_container.h"
#include "core/platform/app_paths.h"
#include "core/settings/preferences_store.h"
#include "core/settings/secure_store.h"
#include "features/accounts/data/service_endpoints.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace velmo::test {

// A started task whose result can be collected later (for overlapping calls).
template<typename T>
struct Running {
    TaskValue<T> value;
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
        secure = std::make_shared<SecureStore>(
            service.isEmpty() ? QStringLiteral("VelmoTest-") + QFileInfo(dir.path()).fileName() : service);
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
