/*
 * Answers each question about the held messages with one pass of std::any_of or std::all_of, with
 * no side effects. The all_of checks also require a non-empty list, because all_of over an empty
 * range is true. The any_of checks return false for an empty list, so seen() then offers
 * MarkUnread, flag() offers Unflag, and canArchive is false.
 */
#include "features/mail/presentation/offered_actions.h"

#include "features/mail/domain/removal_decision.h"

#include <algorithm>

namespace velmo {

MessageAction OfferedActions::seen() const
{
    const bool anyUnread =
        std::any_of(_messages.cbegin(), _messages.cend(), [](const MessageItem &m) { return !m.summary.seen; });
    // One unread message among read ones is enough to offer MarkRead: [read, unread] gives
    // MarkRead, [read, read] gives MarkUnread.
    return anyUnread ? MessageAction::MarkRead : MessageAction::MarkUnread;
}

MessageAction OfferedActions::flag() const
{
    const bool anyUnflagged =
        std::any_of(_messages.cbegin(), _messages.cend(), [](const MessageItem &m) { return !m.summary.flagged; });
    return anyUnflagged ? MessageAction::Flag : MessageAction::Unflag;
}

bool OfferedActions::canArchive() const
{
    // Archive is offered when removalApplies to at least one message. canMoveToInbox, by contrast,
    // needs it to apply to every message.
    return std::any_of(_messages.cbegin(), _messages.cend(),
                       [](const MessageItem &m) { return removalApplies(m, RemovalAction::archive); });
}

bool OfferedActions::canMoveToInbox() const
{
    return !_messages.isEmpty() && std::all_of(_messages.cbegin(), _messages.cend(), [](const MessageItem &m) {
        return removalApplies(m, RemovalAction::toInbox);
    });
}

bool OfferedActions::deletesForever() const
{
    return !_messages.isEmpty() && std::all_of(_messages.cbegin(), _messages.cend(), [](const MessageItem &m) {
        return m.role == MailboxRole::trash;
    });
}

bool OfferedActions::areSpam() const
{
    return !_messages.isEmpty() && std::all_of(_messages.cbegin(), _messages.cend(), [](const MessageItem &m) {
        return m.category == MailCategory::spam || m.role == MailboxRole::junk;
    });
}

bool OfferedActions::onlyRestore() const
{
    return !_messages.isEmpty() && std::all_of(_messages.cbegin(), _messages.cend(), [](const MessageItem &m) {
        return m.role == MailboxRole::archive || m.role == MailboxRole::trash;
    });
}

std::optional<MailCategory> OfferedActions::commonCategory() const
{
    if (_messages.isEmpty())
        return std::nullopt;
    const MailCategory first = _messages.first().category;
    // The first message's category is compared with every message, itself included: [A, A] gives
    // A, [A, B] gives none.
    const bool shared = std::all_of(_messages.cbegin(), _messages.cend(),
                                    [first](const MessageItem &m) { return m.category == first; });
    return shared ? std::optional<MailCategory>(first) : std::nullopt;
}

} // namespace velmo
