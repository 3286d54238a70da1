#pragma once

// Which removal a message gets: where an archive, a delete, a spam or not-spam mark or a return
// to the inbox takes it, given its account's folders, or why it stays where it is. The message
// actions, the action runner and the agent's filing tools all ask here.
//
//   const RemovalDecision d = decideRemoval(item, folders, RemovalAction::archive);
//   if (d.removal) … d.removal->kind, d.removal->target (empty: deleted for good)
//   else … d.refusal

#include "features/mail/domain/message_item.h"

#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

namespace velmo {

// In this order.
enum class RemovalKind { archive, trash, deleteForever, spam, notSpam, toInbox };

// What was asked for.
enum class RemovalAction { archive, trash, toInbox, spam, notSpam };

enum class RemovalRefusal {
    // The account has no inbox to take it (a return to the inbox, not spam).
    noInbox,
    // The account has no junk folder (spam).
    noJunk,
    // Only deleting it for good would take it away, and the rules keep mail.
    wouldErase,
    // It already lies where the action would take it: an archive of archived or trashed mail
    // from a list, spam in the junk folder, a return to the inbox of inbox mail, a delete of
    // trashed mail when mail is never erased.
    alreadyThere,
    // The action takes no mail out of its folder: a return to the inbox from Sent, Drafts or
    // the junk folder, not spam outside the junk folder.
    notFromHere,
};

struct RemovalRules {
    // An archive of archived mail returns it to the inbox, and trashed mail can be archived (the
    // message actions and agents); otherwise both stay where they are (the lists).
    bool archiveToggles = false;
    // Never delete for good (agents): where the trash is missing or is the message's own folder,
    // refuse.
    bool keepForever = false;
};

struct Removal {
    RemovalKind kind = RemovalKind::trash;
    // The folder path it moves to; empty when it is deleted for good.
    QString target;

    friend bool operator==(const Removal &, const Removal &) = default;
};

struct RemovalDecision {
    std::optional<Removal> removal;
    // Set when there is no removal.
    RemovalRefusal refusal = RemovalRefusal::alreadyThere;
};

// `folders`: the message's account's folders (any others are ignored). A message lies in a
// folder of a role when its own role is that one or its path is that folder's.
RemovalDecision decideRemoval(const MessageItem &message, const QList<MailFolder> &folders, RemovalAction action,
                              RemovalRules rules = {});

// The action applies to the message where it lies, whatever folders its account has: not
// refused as already there or not from here.
bool removalApplies(const MessageItem &message, RemovalAction action, RemovalRules rules = {});

} // namespace velmo

Q_DECLARE_METATYPE(velmo::RemovalKind)
