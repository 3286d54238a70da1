#include "features/compose/data/mail_sender.h"

#include "core/analytics/analytics.h"
#include "core/async/async.h"
#include "core/container/service_container.h"
#include "core/logging/log.h"
#include "features/accounts/data/accounts_controller.h"
#include "features/accounts/data/credentials_service.h"
#include "features/accounts/data/relay_client.h"
#include "features/accounts/data/relay_registrar.h"
#include "features/mail/data/classification_service.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/mail_gateway.h"
#include "quillbase/connection/connect.h"
#include "quillbase/connection/mail_auth_exception.h"
#include "quillbase/relay/relay_error.h"
#include "quillbase/smtp/smtp_client.h"

Q_LOGGING_CATEGORY(lcSender, "velmo.sender")

namespace velmo {

namespace {

// The message is sent: a later step only leaves a line in the log.
void logAfterSend(const std::exception_ptr &error)
{
    qCWarning(lcSender).noquote() << QStringLiteral("после отправки: ") + describeForLog(error);
}

// RelayClient.sendMail under the installation secret, which the registrar supplies (and renews
// once when the relay rejects it).
QCoro::Task<> relaySend(ServiceContainer *container, QString accountId, RelaySendRequest request)
{
    auto registrar = container->get<RelayRegistrar>();
    auto client = container->get<RelayClient>();
    std::function<QCoro::Task<>(QString)> call = [client, accountId, request](QString secret) {
        return client->sendMail(std::move(secret), accountId, request);
    };
    QCoro::Task<> running = registrar->_withSecret<void>(std::move(call));
    co_await std::move(running);
}

} // namespace

MailSender::MailSender(ServiceContainer &container, Clock &clock) : _container(container), _clock(clock)
{
    ServiceContainer *scope = &container;
    _relaySend = [scope](QString accountId, RelaySendRequest request) {
        return relaySend(scope, std::move(accountId), std::move(request));
    };
}

MailSender::~MailSender() = default;

OutgoingMime MailSender::_build(const OutgoingMessage &message) const
{
    return outgoingMime(message, _clock.nowMs());
}

QCoro::Task<> MailSender::send(OutgoingMessage message)
{
    Accepted none;
    QCoro::Task<> sending = send(std::move(message), std::move(none));
    co_await std::move(sending);
}

QCoro::Task<> MailSender::send(OutgoingMessage message, Accepted accepted)
{
    // What the steps after the delivery use, taken before the first suspension: a delivery may end
    // after the container (the page or the window went meanwhile); the services it handed out stay.
    std::shared_ptr<MailCache> cache = _container.find<MailCache>();
    std::shared_ptr<ClassificationService> classification = _container.find<ClassificationService>();
    std::shared_ptr<MailGateway> gateway = _container.find<MailGateway>();
    std::shared_ptr<AccountsController> accounts = _container.find<AccountsController>();
    const OutgoingMime mime = _build(message);
    // The relay takes the 7-bit form.
    OutgoingMime::Transfer transfer = OutgoingMime::Transfer::sevenBit;
    if (message.account.mailViaRelay())
        co_await _sendViaRelay(message, mime);
    else
        transfer = co_await _sendViaSmtp(message.account, mime);

    // Accepted by the server: from here on nothing may fail the send.
    try {
        if (accepted)
            accepted();
    } catch (...) {
        logAfterSend(std::current_exception());
    }
    try {
        Analytics::Parameters parameters;
        parameters.insert(QStringLiteral("kind"), message.original ? QStringLiteral("reply") : QStringLiteral("new"));
        parameters.insert(QStringLiteral("attachments"), int(message.attachments.size()));
        Analytics::event(QStringLiteral("mail_sent"), parameters);
    } catch (...) {
        logAfterSend(std::current_exception());
    }
    try {
        co_await _record(message, cache, classification);
    } catch (...) {
        logAfterSend(std::current_exception());
    }
    if (message.original) {
        try {
            co_await _markAnswered(*message.original, accounts, gateway);
        } catch (...) {
            logAfterSend(std::current_exception());
        }
    }
    try {
        co_await _fileSentCopy(message.account, mime, transfer, cache, gateway);
    } catch (...) {
        logAfterSend(std::current_exception());
    }
}

QCoro::Task<> MailSender::_record(const OutgoingMessage &message, std::shared_ptr<MailCache> cache,
                                  std::shared_ptr<ClassificationService> classification)
{
    QList<MailContact> recipients = message.to;
    recipients += message.cc;
    recipients += message.bcc;
    cache = ServiceContainer::required(std::move(cache));
    classification = ServiceContainer::required(std::move(classification));
    co_await cache->recordSentTo(std::move(recipients), _clock.nowMs());
    classification->forgetCorrespondents();
}

void MailSender::_quietly(std::unique_ptr<SmtpClient> smtp)
{
    auto quit = [](std::unique_ptr<SmtpClient> client) -> QCoro::Task<> {
        try {
            co_await client->quit();
        } catch (...) {
        }
        try {
            co_await client->disconnectFromServer();
        } catch (...) {
        }
    };
    startDetached(quit(std::move(smtp)), lcSender(), QStringLiteral("QUIT"));
}

QCoro::Task<OutgoingMime::Transfer> MailSender::_sendViaSmtp(EmailAccount account, const OutgoingMime &mime)
{
    std::shared_ptr<CredentialsService> credentialsService = _container.get<CredentialsService>();
    QCoro::Task<std::shared_ptr<const MailCredentials>> reading = credentialsService->credentialsFor(account);
    const std::shared_ptr<const MailCredentials> credentials = co_await std::move(reading);
    // Coroutine rule 1 (README, "Coroutine rules"): options and task are named locals.
    const MailConnectOptions options;
    QCoro::Task<std::unique_ptr<SmtpClient>> connecting = connectSmtp(account.smtp, *credentials, options);
    std::unique_ptr<SmtpClient> smtp = co_await std::move(connecting);
    const OutgoingMime::Transfer transfer =
        smtp->hasExtension(u"8BITMIME") ? OutgoingMime::Transfer::eightBit : OutgoingMime::Transfer::sevenBit;
    std::exception_ptr failure;
    try {
        // A message the server cannot take is refused before it is written out, let alone uploaded.
        const qint64 size = mime.renderedSize(transfer);
        if (smtp->sizeLimit())
            smtp->checkSize(size);
        // Held once and read piece by piece into DATA.
        const RenderedMime data = mime.renderHeld(transfer, false, size);
        SmtpClient::Reader reader = [data](qint64 offset, qint64 length) { return data.mid(offset, length); };
        QCoro::Task<> sending = smtp->sendMail(mime.sender(), mime.recipients(), data.size(), std::move(reader));
        co_await std::move(sending);
    } catch (...) {
        failure = std::current_exception();
    }
    _quietly(std::move(smtp));
    if (failure)
        std::rethrow_exception(failure);
    co_return transfer;
}

QCoro::Task<> MailSender::_sendViaRelay(const OutgoingMessage &message, const OutgoingMime &mime)
{
    RelaySendRequest request;
    // The relay hands the message to the provider as it is: 7-bit, so any server takes it.
    request.message = mime.render(OutgoingMime::Transfer::sevenBit);
    request.recipients = mime.recipients();
    std::exception_ptr failure;
    try {
        co_await _relaySend(message.account.id, std::move(request));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    try {
        std::rethrow_exception(failure);
    } catch (const RelayError &e) {
        if (e.code() == u"mail_auth_failed") {
            const QString text = e.relayMessage().value_or(QString());
            throw MailAuthException(text.isEmpty() ? QStringLiteral("Ящик не принял вход") : text);
        }
        throw;
    }
}

QCoro::Task<> MailSender::_markAnswered(MessageItem original, std::shared_ptr<AccountsController> accounts,
                                        std::shared_ptr<MailGateway> gateway)
{
    accounts = ServiceContainer::required(std::move(accounts));
    gateway = ServiceContainer::required(std::move(gateway));
    // The original's own mailbox, whichever one the reply went out from: its folder and UID mean
    // nothing in another mailbox.
    const std::optional<EmailAccount> owner = accounts->byId(original.ref.accountId);
    if (!owner) {
        qCInfo(lcSender) << "the answered message's mailbox is gone; no answered flag";
        co_return;
    }
    const QString folder = original.ref.mailbox;
    const QList<qint64> uids{original.ref.uid};
    MailGateway::Body<void> body = [folder, uids](MailRemote &remote) -> QCoro::Task<> {
        co_await remote.setFlag(folder, uids, MailFlag::answered, true);
    };
    co_await gateway->use<void>(*owner, std::move(body));
}

QCoro::Task<> MailSender::_fileSentCopy(EmailAccount account, const OutgoingMime &mime, OutgoingMime::Transfer transfer,
                                        std::shared_ptr<MailCache> cache, std::shared_ptr<MailGateway> gateway)
{
    cache = ServiceContainer::required(std::move(cache));
    gateway = ServiceContainer::required(std::move(gateway));
    const std::optional<MailFolder> sent = co_await cache->mailboxByRole(account.id, MailboxRole::sent);
    if (!sent || account.provider.sentCopyByServer())
        co_return;
    // Waited outside the mailbox's queue: opening, flagging or moving mail right after a send does
    // not wait for the copy.
    co_await sleep(_clock, kSentCopyDelayMs);

    const QString sentPath = sent->path;
    // What went out, in its transfer (a forwarded message stays message/rfc822), and the only
    // rendering that keeps the Bcc recipients; written only now, after the sent one was let go.
    const QByteArray copy = mime.render(transfer, /*withBcc*/ true);
    const QString messageId = mime.messageId();
    MailGateway::Body<void> body = [sentPath, copy, messageId](MailRemote &remote) -> QCoro::Task<> {
        co_await remote.status(sentPath);
        // Found when the server filed the message itself, or a first attempt got that far.
        bool filed = false;
        if (!messageId.isEmpty())
            filed = co_await remote.containsMessageId(sentPath, messageId);
        if (!filed)
            co_await remote.append(sentPath, copy);
    };
    co_await gateway->use<void>(account, std::move(body));
}

void provideMailSender(ServiceContainer &container)
{
    container.provide<MailSender>([](ServiceContainer &c) { return std::make_shared<MailSender>(c); });
}

} // namespace velmo
