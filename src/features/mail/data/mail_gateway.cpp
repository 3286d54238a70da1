#include "features/mail/data/mail_gateway.h"

#include "features/mail/data/imap_pool.h"
#include "features/mail/data/relay_mail_gateway.h"

namespace velmo {

AccountGateway::AccountGateway(std::shared_ptr<ImapPool> pool, std::shared_ptr<RelayMailGateway> relay)
    : _pool(std::move(pool)), _relay(std::move(relay))
{
}

QCoro::Task<> AccountGateway::run(EmailAccount account, Body<void> body, qint64 timeoutMs)
{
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

} // namespace velmo
