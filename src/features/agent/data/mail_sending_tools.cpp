/*
 * Carries out send_message. It resolves the optional answered message, picks the sending account,
 * checks and collects the recipients, and fills in reply recipients and subject. It then appends
 * the account's signature and hands an OutgoingMessage to the outbox. Every check runs before
 * OutboxController::send, so an argument error queues nothing. The reply to the agent only
 * confirms the scheduling: sender, recipient addresses, subject and kSendDelaySeconds.
 */
#include "features/agent/data/mail_sending_tools.h"

#include "core/container/service_container.h"
#include "features/accounts/domain/signature.h"
#include "features/agent/data/mail_tool_lookups.h"
#include "features/agent/data/mail_tools.h"
#include "features/agent/data/mcp_arguments.h"
#include "features/compose/data/outbox_controller.h"
#include "features/compose/domain/outgoing_message.h"
#include "features/compose/domain/reply_rule.h"
#include "quillbase/mime/mime_writer.h"

#include <QRegularExpression>

namespace velmo::mail_tools {

namespace {

// Every piece of "to", "cc" or "bcc" must be an address that can be sent: a piece that is none
// fails the call now, rather than the message going without it or failing 30 s later.
QList<MailContact> addressesOf(const Json *value)
{
    // Accepts one string or an array. Array elements that are not strings are ignored, and a value
    // of any other type gives an empty list.
    QStringList texts;
    if (value && value->is_string()) {
        texts << json::toQString(value->get_ref<const std::string &>());
    } else if (value && value->is_array()) {
        for (const Json &e : *value) {
            if (e.is_string())
                texts << json::toQString(e.get_ref<const std::string &>());
        }
    }
    static const QRegularExpression separators(QStringLiteral("[,;]"));
    QList<MailContact> out;
    for (const QString &text : std::as_const(texts)) {
        for (const QString &piece : text.split(separators)) {
            if (piece.trimmed().isEmpty())
                continue;
            const QList<MailContact> parsed = parseAddressList(piece);
            // A piece must parse to exactly one contact with a sendable address; otherwise the
            // whole call fails, naming that piece.
            if (parsed.size() != 1 || !isSendableAddress(parsed.first().email()))
                throw McpToolError(InvalidAddressError(piece.trimmed()).message());
            out += parsed;
        }
    }
    return out;
}

// Drops only trailing whitespace, so the body's leading indentation is kept.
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
    // The answered message is resolved first, so an unknown reply_to_id fails the call before
    // accounts or recipients are looked at.
    if (const Json *replyTo = args.value("reply_to_id"))
        answered = co_await item(*c, replyTo);

    const std::optional<QString> accountId = args.string("account_id");
    EmailAccount account;
    // The sending account is account_id when given, and an unknown one throws. Otherwise it is the
    // answered message's account, or else the first account. With no accounts the call fails.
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
    const QList<MailContact> bcc = addressesOf(args.value("bcc"));
    // Reply recipients are derived only when the agent gave no "to". An explicit cc is merged with
    // the derived cc and made unique, and bcc is never derived.
    if (answered && to.isEmpty()) {
        const ComposeMode mode = args.flag("reply_all") == true ? ComposeMode::replyAll : ComposeMode::reply;
        const ReplyRule::Recipients recipients = ReplyRule::recipients(mode, answered->summary, account.email);
        to = recipients.to;
        cc = ReplyRule::unique(cc + recipients.cc);
    }
    if (to.isEmpty())
        throw McpToolError(QStringLiteral("Нужен хотя бы один адресат"));

    QString subject = args.string("subject").value_or(QString()).trimmed();
    // An empty subject on a reply is derived from the answered subject in plain reply mode, even
    // for reply_all.
    if (subject.isEmpty() && answered)
        subject = ReplyRule::subject(ComposeMode::reply, answered->summary.subject);
    // Trailing whitespace is cut so that the signature follows exactly one blank line: "Hi\n\n"
    // becomes "Hi", then "\n\n" and the signature are added.
    QString body = trimmedEnd(args.string("body").value_or(QString()));
    const QString signature = signatureFor(account);
    if (!signature.isEmpty())
        body += QStringLiteral("\n\n") + signature;

    OutgoingMessage message;
    message.account = account;
    message.to = to;
    message.cc = cc;
    message.bcc = bcc;
    message.subject = subject;
    message.text = body;
    // Also from another mailbox: the reply keeps its thread, and the answered flag goes to the
    // original through its own mailbox.
    message.original = answered;
    // send is not awaited. The reply states the scheduled delay, not a delivery result.
    c->get<OutboxController>()->send(std::move(message), OutboxOrigin::agent);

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
