/*
 * Decides, for a fixed list of messages, which way each toggle action goes and which removals
 * apply. seen and flag pick the action that changes at least one message. The all-of predicates
 * need a non-empty list in which every message qualifies, while canArchive needs only one.
 * commonCategory reports a category only when every message shares it.
 */
#include "features/mail/presentation/message_actions_for.h"

#include "features/mail/domain/removal_decision.h"

#include <algorithm>

namespace velmo {

MessageAction MessageActionsFor::seen() const
{
    // One unread message among read ones is enough to offer MarkRead; all read, or an empty list,
    // gives MarkUnread.
    const bool anyUnread =
        std::any_of(_messages.cbegin(), _messages.cend(), [](const MessageItem &m) { return !m.summary.seen; });
    return anyUnread ? MessageAction::MarkRead : MessageAction::MarkUnread;
}

MessageAction MessageActionsFor::flag() const
{
    // Same rule as seen: any unflagged message gives Flag, otherwise (an empty list too) Unflag.
    const bool anyUnflagged =
        std::any_of(_messages.cbegin(), _messages.cend(), [](const MessageItem &m) { return !m.summary.flagged; });
    return anyUnflagged ? MessageAction::Flag : MessageAction::Unflag;
}

bool MessageActionsFor::canArchive() const
{
    // One message the archive removal applies to is enough; an empty list gives false.
    return std::any_of(_messages.cbegin(), _messages.cend(),
                       [](const MessageItem &m) { return removalApplies(m, RemovalAction::archive); });
}

bool MessageActionsFor::canMoveToInbox() const
{
    // The emptiness check matters because all_of is true on an empty range, so without it an empty
    // selection would offer moving to the inbox.
    return !_messages.isEmpty() && std::all_of(_messages.cbegin(), _messages.cend(), [](const MessageItem &m) {
        return removalApplies(m, RemovalAction::toInbox);
    });
}

bool MessageActionsFor::deletesForever() const
{
    return !_messages.isEmpty() && std::all_of(_messages.cbegin(), _messages.cend(), [](const MessageItem &m) {
        return m.role == MailboxRole::trash;
    });
}

bool MessageActionsFor::areSpam() const
{
    return !_messages.isEmpty() && std::all_of(_messages.cbegin(), _messages.cend(), [](const MessageItem &m) {
        // Either the classifier's spam category or a message sitting in the junk mailbox counts as
        // spam.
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
    // For example, [codes, codes] gives codes; [codes, important] gives nullopt.
    const bool shared = std::all_of(_messages.cbegin(), _messages.cend(),
                                    [first](const MessageItem &m) { return m.category == first; });
    return shared ? std::optional<MailCategory>(first) : std::nullopt;
}

} // namespace velmo
