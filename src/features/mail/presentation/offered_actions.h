#pragma once

// What can be done with one message or a selection: the answers the actions sheet and the
// selection bar show, without side effects.

#include "features/mail/domain/message_item.h"
#include "features/mail/presentation/message_action.h"
#include "quillbase/classify/mail_category.h"

#include <QList>
#include <QString>

#include <optional>

namespace velmo {

class OfferedActions {
public:
    explicit OfferedActions(QList<MessageItem> messages) : _messages(std::move(messages)) {}

    const QList<MessageItem> &messages() const { return _messages; }

    // markRead when any message is unread, else markUnread.
    MessageAction seen() const;
    // flag when any message is not flagged, else unflag.
    MessageAction flag() const;
    // Some message is outside the archive and trash folders.
    bool canArchive() const;
    // Not empty, and every message is in an archive, trash or other-role folder.
    bool canMoveToInbox() const;
    // Not empty, and every message is in the trash.
    bool deletesForever() const;
    // Not empty, and every message is classed spam or lies in the junk folder.
    bool areSpam() const;
    // Not empty, and every message is in the archive or the trash.
    bool onlyRestore() const;
    // The category every message shares; none when they differ (or there are none).
    std::optional<MailCategory> commonCategory() const;

private:
    QList<MessageItem> _messages;
};

} // namespace velmo
