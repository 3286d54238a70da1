#pragma once

// The app's mail as tools for agents: reading tools always, changing tools only when the user
// allows changes. The tools hold the container only and read the accounts, the mail cache, the
// sync service, the message loader, the message actions and the outbox from it at each call, so
// they see the services as they are when the agent asks.
//
// Here: the table (names, descriptions, argument schemas, hints). The tools' bodies are by job:
// mail_reading_tools.h, mail_filing_tools.h, mail_sending_tools.h, over mail_tool_lookups.h.

#include "core/async/clock.h"
#include "features/agent/data/mcp_tool.h"
#include "features/mail/domain/message_item.h"

#include <QString>

#include <optional>
#include <vector>

namespace velmo {

class ServiceContainer;
struct EmailAccount;

class MailTools : public McpToolSource {
public:
    static constexpr int kListWindow = 500;
    static constexpr int kTextLimit = 40000;
    static constexpr int kSendDelaySeconds = 30;

    explicit MailTools(ServiceContainer &container, Clock &clock = Clock::system());

    std::vector<McpTool> tools(bool allowChanges) override;

    // The id agents name a message by, "account/uid/folder" (not its Message-ID header); the folder
    // path may itself hold "/".
    static QString messageId(const MessageRef &ref);
    static std::optional<MessageRef> parseMessageId(const QString &id);

    // The brief record of one message; "account" only when `accountEmail` is given.
    static Json brief(const MessageItem &item, const std::optional<QString> &accountEmail);
    // The first 40000 UTF-16 units (one less when the cut would split a surrogate pair) and "…".
    static QString truncatedText(const QString &text, bool *truncated);

private:
    ServiceContainer &_container;
    Clock &_clock;
};

// Registers MailTools as the container's McpToolSource.
void provideMailTools(ServiceContainer &container);

} // namespace velmo
