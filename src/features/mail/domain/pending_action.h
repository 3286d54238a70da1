#pragma once

// One change of a message on its way to the server, as mail.db keeps it until the server has
// answered: a move, a delete for good, a read or a flag mark. It carries the message as the user
// saw it before the change, which is what a refusal puts back.

#include "core/json/json.h"
#include "features/mail/domain/message_item.h"

#include <QString>

#include <optional>

namespace velmo {

struct PendingAction {
    enum class Kind { move, erase, seen, flagged };

    // Its row in mail.db (the order the changes were made in); 0 before it is stored.
    qint64 id = 0;
    Kind kind = Kind::move;
    MessageRef ref;
    // move: the folder path it goes to.
    QString target;
    // seen, flagged: the state it gets.
    bool value = false;
    // seen, flagged: the Message-ID whose every cached copy the mark reached (labels as folders).
    std::optional<QString> copiesOf;
    MessageItem before;
    qint64 createdAt = 0;

    bool removes() const { return kind == Kind::move || kind == Kind::erase; }

    friend bool operator==(const PendingAction &, const PendingAction &) = default;
};

namespace pending_action {
// "move", "erase", "seen", "flagged".
QString wire(PendingAction::Kind kind);
std::optional<PendingAction::Kind> parse(const QString &text);
} // namespace pending_action

// A cached message as one JSON object: its reference, folder role, summary and classification.
Json messageItemToJson(const MessageItem &item);
// Throws FormatError when a field is missing or has the wrong shape.
MessageItem messageItemFromJson(const Json &value);

} // namespace velmo
