#include "features/compose/data/mail_sender.h"

#include "core/container/service_container.h"

Q_LOGGING_CATEGORY(lcSender, "velmo.sender")

namespace velmo {

MailSender::MailSender(ServiceContainer &container, Clock &clock) : _container(container), _clock(clock) {}

MailSender::~MailSender() = default;

OutgoingMime MailSender::_build(const OutgoingMessage &message) const
{
    return OutgoingMime::build(message, _clock.nowMs());
}

QCoro::Task<> MailSender::send(OutgoingMessage message)
{
    OutgoingMime mime = _build(message);
    Q_UNUSED(mime);
    throw VelmoError(QStringLiteral("Отправка пока недоступна"), QStringLiteral("delivery not wired yet"));
    co_return;
}

void provideMailSender(ServiceContainer &container)
{
    container.provide<MailSender>([](ServiceContainer &c) { return std::make_shared<MailSender>(c); });
}

} // namespace velmo
