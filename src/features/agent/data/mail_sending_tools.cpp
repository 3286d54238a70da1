#include "features/agent/data/mail_sending_tools.h"

#include "core/container/service_container.h"
#include "features/accounts/domain/signature.h"
#include "features/agent/data/mail_tool_lookups.h"
#include "features/agent/data/mail_tools.h"
#include "features/agent/data/mcp_arguments.h"
#include "features/compose/data/outbox_controller.h"
#include "features/compose/domain/outgoing_message.h"

namespace velmo::mail_tools {

namespace {

QList<MailContact> addressesOf(const Json *value)
{
    QList<MailContact> out;
    if (!value)
        return out;
    if (value->is_string()) {
        out = parseAddressList(json::toQString(value->get_ref<const std::string &>()));
    } else if (value->is_array()) {
        for (const Json &e : *value) {
            if (e.is_string())
                out += parseAddressList(json::toQString(e.get_ref<const std::string &>()));
        }
    }
    return out;
}

QString trimmedEnd(const QString &s)
{
    qsizetype n = s.size();
    while (n > 0 && s.at(n - 1).isSpace())
        --n;
    return s.left(n);
}

} // namespace

QCoro::Task<Json> sendMessage(ServiceContainer *c, Json arguments)
{
    const McpArguments args(arguments);
    std::optional<MessageItem> answered;
    if (const Json *replyTo = args.value("reply_to_id"))
        answered = co_await item(*c, replyTo);

    const std::optional<QString> accountId = args.string("account_id");
    EmailAccount account;
    if (accountId) {
        account = accountById(*c, *accountId);
    } else {
        const QList<EmailAccount> accounts = accountsOf(*c);
        std::optional<EmailAccount> chosen;
        if (answered) {
            for (const EmailAccount &a : accounts) {
                if (a.id == answered->ref.accountId)
                    chosen = a;
            }
        }
        if (!chosen && !accounts.isEmpty())
            chosen = accounts.first();
        if (!chosen)
            throw McpToolError(QStringLiteral("Ящиков нет"));
        account = *chosen;
    }

    QList<MailContact> to = addressesOf(args.value("to"));
    QList<MailContact> cc = addressesOf(args.value("cc"));
    if (answered && to.isEmpty()) {
        // A sender without an address (no domain in the message) gets no reply.
        if (const MailContact target = answered->summary.replyTo.value_or(answered->summary.from);
            !target.email().isEmpty())
            to.push_back(target);
        if (args.flag("reply_all") == true) {
            const QString own = account.email.toLower();
            for (const MailContact &r : answered->summary.to) {
                if (r.email().toLower() != own && !r.email().isEmpty())
                    to.push_back(r);
            }
            for (const MailContact &r : answered->summary.cc) {
                if (r.email().toLower() != own && !r.email().isEmpty())
                    cc.push_back(r);
            }
            QList<MailContact> kept;
            for (const MailContact &r : to) {
                if (r.email().toLower() != own)
                    kept.push_back(r);
            }
            to = std::move(kept);
        }
    }
    if (to.isEmpty())
        throw McpToolError(QStringLiteral("Нужен хотя бы один адресат"));

    QString subject = args.string("subject").value_or(QString()).trimmed();
    if (subject.isEmpty() && answered) {
        subject = answered->summary.subject;
        if (!subject.startsWith(QLatin1String("re:"), Qt::CaseInsensitive))
            subject = QStringLiteral("Re: ") + subject;
    }
    QString body = trimmedEnd(args.string("body").value_or(QString()));
    const QString signature = signatureFor(account);
    if (!signature.isEmpty())
        body += QStringLiteral("\n\n") + signature;

    OutgoingMessage message;
    message.account = account;
    message.to = to;
    message.cc = cc;
    message.bcc = addressesOf(args.value("bcc"));
    message.subject = subject;
    message.text = body;
    // The answered flag is set on the message replied to; one of another mailbox is not ours to
    // flag, so a reply from another account goes out as a new message.
    if (answered && answered->ref.accountId == account.id)
        message.original = answered;
    c->get<OutboxController>()->send(std::move(message));

    Json toList = Json::array();
    for (const MailContact &r : to)
        toList.push_back(json::toStd(r.email()));
    Json out = Json::object();
    out["scheduled"] = true;
    out["from"] = json::toStd(account.email);
    out["to"] = std::move(toList);
    out["subject"] = json::toStd(subject);
    out["sends_in_seconds"] = MailTools::kSendDelaySeconds;
    co_return out;
}

} // namespace velmo::mail_tools
