#pragma once

// MailSender turns an OutgoingMessage into MIME and delivers it: over SMTP for directly connected
// mailboxes, through the relay for relay-held ones. After the server accepted the message it
// reports the usage event, remembers the recipients, files a Sent copy where the provider keeps
// none and marks the answered message; those steps only log their failures, because the message
// is sent by then and a failure there must not lead to a second delivery.

#include "core/async/clock.h"
#include "features/compose/data/outgoing_mime.h"
#include "features/compose/domain/outgoing_message.h"

#include <QCoroTask>
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcSender)

namespace velmo {

class ServiceContainer;

class MailSender {
public:
    // Wait before the Sent copy is looked for and appended: servers that file sent mail themselves
    // have done so by then.
    static constexpr qint64 kSentCopyDelayMs = 2'000;

    explicit MailSender(ServiceContainer &container, Clock &clock = Clock::system());
    virtual ~MailSender();

    // Completes when the message was handed over and the bookkeeping after it is done; fails only
    // when delivery failed.
    virtual QCoro::Task<> send(OutgoingMessage message);

    // The MIME form of the message, attachments read.
    OutgoingMime _build(const OutgoingMessage &message) const;

protected:
    ServiceContainer &_container;
    Clock &_clock;
};

void provideMailSender(ServiceContainer &container);

} // namespace velmo
