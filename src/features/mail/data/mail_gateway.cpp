/*
 * Implements the routing gateway and registers the mail services with the container.
 * AccountGateway::run reads each account's onRelay flag and hands the body either to the relay
 * gateway or to the IMAP pool. The close, closeAll and shutDown calls reach the pool alone.
 * provideMailGateway wires the pool to CredentialsService for logins, and gives the relay gateway
 * two hooks: one makes a relay mail call under the registrar's secret, the other refreshes the web
 * accounts in the background.
 */
#include "features/mail/data/mail_gateway.h"

#include "features/mail/data/imap_pool.h"
#include "features/mail/data/relay_mail_gateway.h"

#include "core/async/async.h"
#include "core/container/service_container.h"
#include "features/accounts/data/credentials_service.h"
#include "features/accounts/data/relay_client.h"
#include "features/accounts/data/relay_registrar.h"
#include "features/accounts/data/web_accounts.h"

namespace velmo {

AccountGateway::AccountGateway(std::shared_ptr<ImapPool> pool, std::shared_ptr<RelayMailGateway> relay)
    : _pool(std::move(pool)), _relay(std::move(relay))
{
}

QCoro::Task<> AccountGateway::run(EmailAccount account, Body<void> body, qint64 timeoutMs)
{
    // The flag is read on every call, so an account that moves to or from the relay is routed anew
    // on its next use.
    if (account.onRelay)
        co_await _relay->run(std::move(account), std::move(body), timeoutMs);
    else
        co_await _pool->run(std::move(account), std::move(body), timeoutMs);
}

QCoro::Task<> AccountGateway::close(QString accountId)
{
    co_await _pool->close(std::move(accountId));
}

QCoro::Task<> AccountGateway::closeAll()
{
    co_await _pool->closeAll();
}

// Only the pool is shut down here; the relay gateway is left as it is.
QCoro::Task<> AccountGateway::shutDown()
{
    co_await _pool->shutDown();
}

namespace {

QCoro::Task<Json> relayMailCall(ServiceContainer *container, QString accountId, QString op, Json args, qint64 timeoutMs)
{
    auto registrar = container->get<RelayRegistrar>();
    auto client = container->get<RelayClient>();
    // The secret is handed in by the registrar when it runs the call; the other arguments are
    // captured by value, so the callable holds its own copies of them.
    std::function<QCoro::Task<Json>(QString)> call = [client, accountId, op, args, timeoutMs](QString secret) {
        return client->mailCall(std::move(secret), accountId, op, args, timeoutMs);
    };
    QCoro::Task<Json> running = registrar->_withSecret<Json>(std::move(call));
    Json result = co_await std::move(running);
    co_return result;
}

QCoro::Task<> refreshRelayAccounts(ServiceContainer *container)
{
    auto web = container->get<WebAccounts>();
    co_await web->refresh();
}

} // namespace

void provideMailGateway(ServiceContainer &container)
{
    container.provide<ImapPool>([](ServiceContainer &c) {
        ServiceContainer *scope = &c;
        // CredentialsService is looked up each time the pool logs in, not once when the pool is
        // built.
        auto credentials = [scope] { return scope->get<CredentialsService>(); };
        return std::make_shared<ImapPool>(ImapPool::connectWith(credentials), ImapPool::imapRemotes());
    });
    container.provide<RelayMailGateway>([](ServiceContainer &c) {
        ServiceContainer *scope = &c;
        RelayMailGateway::Hooks hooks;
        hooks.mailCall = [scope](QString accountId, QString op, Json args, qint64 timeoutMs) {
            return relayMailCall(scope, std::move(accountId), std::move(op), std::move(args), timeoutMs);
        };
        hooks.refreshAccounts = [scope] {
            // Started detached, so the hook returns without waiting for the refresh to finish.
            startDetached(refreshRelayAccounts(scope), lcMailGateway(), QStringLiteral("relay-held accounts"));
        };
        return std::make_shared<RelayMailGateway>(hooks);
    });
    container.provide<MailGateway>([](ServiceContainer &c) {
        return std::make_shared<AccountGateway>(c.get<ImapPool>(), c.get<RelayMailGateway>());
    });
}

} // namespace velmo
