#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace velmo {

// Index order matters: it is the stored order.
enum class MailboxRole { inbox, sent, drafts, junk, trash, archive, other };

namespace mailbox_role {
QString wire(MailboxRole role);
// The role whose wire string equals `text`; anything else gives `other`.
MailboxRole parse(const QString &text);
} // namespace mailbox_role

// One entry of a server's folder list as the role rule sees it.
struct ListedMailbox {
    QString path; // full decoded path
    QString name; // last path segment
    QStringList attributes; // as listed, e.g. "\\Sent", "\\HasNoChildren"
    bool topLevel = true; // no parent folder
};

// Gives each listed mailbox its role, in list order: special-use attributes first (each mailbox on
// its own), then the name table for the rest, where a role already taken is not given again.
QList<MailboxRole> assignMailboxRoles(const QList<ListedMailbox> &mailboxes, bool gmailExtensions);

} // namespace velmo
