#include "features/mail/presentation/message_actions_for.h"

#include "features/mail/data/mail_actions.h"

#include <algorithm>
#include <array>

namespace velmo {

namespace {

const std::array<std::pair<MessageAction, const char *>, 9> &names()
{
    static const std::array<std::pair<MessageAction, const char *>, 9> table{{
        {MessageAction::markRead, "markRead"},
        {MessageAction::markUnread, "markUnread"},
        {MessageAction::flag, "flag"},
        {MessageAction::unflag, "unflag"},
        {MessageAction::archive, "archive"},
        {MessageAction::toInbox, "toInbox"},
        {MessageAction::trash, "trash"},
        {MessageAction::spam, "spam"},
        {MessageAction::notSpam, "notSpam"},
    }};
    return table;
}

} // namespace

QString actionName(MessageAction action)
{
    for (const auto &[a, name] : names()) {
        if (a == action)
            return QString::fromLatin1(name);
    }
    return {};
}

std::optional<MessageAction> actionFromName(const QString &name)
{
    for (const auto &[a, n] : names()) {
        if (name == QLatin1String(n))
            return a;
    }
    return std::nullopt;
}

bool MessageActionsFor::_archivable(const MessageItem &item)
{
    return item.role != MailboxRole::archive && item.role != MailboxRole::trash;
}

MessageAction MessageActionsFor::seen() const
{
    const bool anyUnread = std::any_of(_messages.cbegin(), _messages.cend(), [](const MessageItem &m) { return !m.summary.seen; });
    return anyUnread ? MessageAction::markRead : MessageAction::markUnread;
}

MessageAction MessageActionsFor::flag() const
{
    const bool anyUnflagged =
        std::any_of(_messages.cbegin(), _messages.cend(), [](const MessageItem &m) { return !m.summary.flagged; });
    return anyUnflagged ? MessageAction::flag : MessageAction::unflag;
}

bool MessageActionsFor::canArchive() const
{
    return std::any_of(_messages.cbegin(), _messages.cend(), _archivable);
}

bool MessageActionsFor::canMoveToInbox() const
{
    return !_messages.isEmpty() && std::all_of(_messages.cbegin(), _messages.cend(), MailActions::canMoveToInbox);
}

bool MessageActionsFor::deletesForever() const
{
    return !_messages.isEmpty()
        && std::all_of(_messages.cbegin(), _messages.cend(), [](const MessageItem &m) { return m.role == MailboxRole::trash; });
}

bool MessageActionsFor::areSpam() const
{
    return !_messages.isEmpty() && std::all_of(_messages.cbegin(), _messages.cend(), [](const MessageItem &m) {
        return m.category == MailCategory::spam || m.role == MailboxRole::junk;
    });
}

bool MessageActionsFor::onlyRestore() const
{
    return !_messages.isEmpty() && std::all_of(_messages.cbegin(), _messages.cend(), [](const MessageItem &m) {
        return m.role == MailboxRole::archive || m.role == MailboxRole::trash;
    });
}

std::optional<MailCategory> MessageActionsFor::commonCategory() const
{
    if (_messages.isEmpty())
        return std::nullopt;
    const MailCategory first = _messages.first().category;
    const bool shared =
        std::all_of(_messages.cbegin(), _messages.cend(), [first](const MessageItem &m) { return m.category == first; });
    return shared ? std::optional<MailCategory>(first) : std::nullopt;
}

} // namespace velmo
