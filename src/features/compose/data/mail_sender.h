#pragma once

// MailSender turns an OutgoingMessage into MIME and delivers it: over SMTP for directly connected
// mailboxes, through the relay for relay-held ones. After the server accepted the message it
// reports the usage event, remembers the recipients, marks the answered message (through its own
// mailbox, whichever one sent the reply) and files a Sent copy where the provider keeps none, 2 s
// later and without holding the mailbox meanwhile. Those steps only log their failures: the
// message is sent by then, and reporting a failure would make the user (or the outbox) send it a
// second time.

#include "core/async/clock.h"
#include "features/compose/data/outgoing_mime.h"
#include "features/compose/domain/outgoing_message.h"
#include "quillbase/relay/relay_contract.h"

#include <QCoroTask>
#include <QLoggingCategory>

#include <functional>
#include <memory>

Q_DECLARE_LOGGING_CATEGORY(lcSender)

namespace velmo {

class AccountsController;
class ClassificationService;
class MailCache;
class MailGateway;
class ServiceContainer;
class SmtpClient;

class MailSender {
public:
    // Wait before the Sent copy is looked for and appended: servers that file sent mail themselves
    // have done so by then.
    static constexpr qint64 kSentCopyDelayMs = 2'000;

    // The relay's send call; by default RelayClient.sendMail under the installation secret
    // (RelayRegistrar._withSecret). Relay errors pass unchanged.
    using RelaySend = std::function<QCoro::Task<>(QString accountId, RelaySendRequest request)>;

    explicit MailSender(ServiceContainer &container, Clock &clock = Clock::system());
    virtual ~MailSender();

    // Runs once, the moment the server (or the relay) accepted the message, before the bookkeeping.
    using Accepted = std::function<void()>;

    // Completes when the message was handed over and the bookkeeping after it is done (the Sent copy
    // waits its 2 s first, so a caller that tells the user says "sent" at `accepted`); fails only
    // when delivery failed (then nothing was recorded and `accepted` never ran).
    virtual QCoro::Task<> send(OutgoingMessage message, Accepted accepted);
    QCoro::Task<> send(OutgoingMessage message);

    // Tests put a stand-in here.
    void setRelaySend(RelaySend relaySend) { _relaySend = std::move(relaySend); }

    // The MIME form of the message, attachments read.
    OutgoingMime _build(const OutgoingMessage &message) const;
    // Gives the transfer the message went out in.
    QCoro::Task<OutgoingMime::Transfer> _sendViaSmtp(EmailAccount account, const OutgoingMime &mime);
    QCoro::Task<> _sendViaRelay(const OutgoingMessage &message, const OutgoingMime &mime);
    // The answered flag on the original, through the original's own account.
    QCoro::Task<> _markAnswered(MessageItem original, std::shared_ptr<AccountsController> accounts,
                                std::shared_ptr<MailGateway> gateway);
    // The Sent copy in the transfer that went out, after the 2 s wait, in its own gateway call.
    QCoro::Task<> _fileSentCopy(EmailAccount account, const OutgoingMime &mime, OutgoingMime::Transfer transfer,
                                std::shared_ptr<MailCache> cache, std::shared_ptr<MailGateway> gateway);

protected:
    ServiceContainer &_container;
    Clock &_clock;

private:
    QCoro::Task<> _record(const OutgoingMessage &message, std::shared_ptr<MailCache> cache,
                          std::shared_ptr<ClassificationService> classification);
    // QUIT without waiting for it; its errors do not matter.
    static void _quietly(std::unique_ptr<SmtpClient> smtp);

    RelaySend _relaySend;
};

void provideMailSender(ServiceContainer &container);

} // namespace velmo
