/*
 * Maps mailbox roles to and from their wire strings and decides which role each folder in a
 * server's list plays. Roles come first from special-use attributes and the INBOX path or
 * top-level name, judged for each mailbox alone. Any mailbox still without a role is matched by
 * its trimmed, lowercased name against a fixed table, in list order, and takes only a role that no
 * other mailbox already holds. The result has one role per input mailbox, in input order.
 */
#include "quillbase/remote/mailbox_role.h"

#include <optional>
#include <set>

namespace velmo {

namespace mailbox_role {
// The `other` case falls through to the trailing return, so every enumerator yields a string.
QString wire(MailboxRole role)
{
    switch (role) {
    case MailboxRole::inbox:
        return QStringLiteral("inbox");
    case MailboxRole::sent:
        return QStringLiteral("sent");
    case MailboxRole::drafts:
        return QStringLiteral("drafts");
    case MailboxRole::junk:
        return QStringLiteral("junk");
    case MailboxRole::trash:
        return QStringLiteral("trash");
    case MailboxRole::archive:
        return QStringLiteral("archive");
    case MailboxRole::other:
        break;
    }
    return QStringLiteral("other");
}

// The match is exact and case-sensitive: "Inbox" or "INBOX" gives `other`. "other" is not in the
// loop but still comes back as `other` through the fallback.
MailboxRole parse(const QString &text)
{
    for (auto role : {MailboxRole::inbox, MailboxRole::sent, MailboxRole::drafts, MailboxRole::junk, MailboxRole::trash,
                      MailboxRole::archive}) {
        if (text == wire(role))
            return role;
    }
    return MailboxRole::other;
}
} // namespace mailbox_role

namespace {

// Exact match ignoring case, so a listed "\\sent" counts as "\\Sent". An empty list gives false.
bool hasAttribute(const QStringList &attributes, QLatin1String name)
{
    for (const auto &a : attributes) {
        if (a.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// The checks run in a fixed priority, so a mailbox listing both \\Sent and \\Trash is sent. The
// first test marks a mailbox as inbox by attribute, by a top-level name of "inbox" in any case, or
// by the whole path being INBOX in any case, whether or not it is top level.
std::optional<MailboxRole> byAttributes(const ListedMailbox &m, bool gmail)
{
    // Only a top-level folder called "inbox" is the inbox by its name; "Archive/Inbox" is not.
    const bool inboxMark = hasAttribute(m.attributes, QLatin1String("\\Inbox"))
        || (m.topLevel && m.name.compare(QLatin1String("inbox"), Qt::CaseInsensitive) == 0);
    if (inboxMark || m.path.toUpper() == QLatin1String("INBOX"))
        return MailboxRole::inbox;
    if (hasAttribute(m.attributes, QLatin1String("\\Sent")))
        return MailboxRole::sent;
    if (hasAttribute(m.attributes, QLatin1String("\\Drafts")))
        return MailboxRole::drafts;
    if (hasAttribute(m.attributes, QLatin1String("\\Junk")) || hasAttribute(m.attributes, QLatin1String("\\Spam")))
        return MailboxRole::junk;
    if (hasAttribute(m.attributes, QLatin1String("\\Trash")))
        return MailboxRole::trash;
    if (hasAttribute(m.attributes, QLatin1String("\\Archive")))
        return MailboxRole::archive;
    // Gmail's all-mail folder counts as archive only with its extensions on, and only when no
    // earlier attribute matched.
    if (gmail
        && (hasAttribute(m.attributes, QLatin1String("\\All"))
            || hasAttribute(m.attributes, QLatin1String("\\AllMail"))))
        return MailboxRole::archive;
    return std::nullopt;
}

// One role and the lowercase names that select it; a folder name must equal one of them exactly
// after trimming and lowercasing.
struct NameRow {
    MailboxRole role;
    QStringList names;
};

// Built once on first use. Rows are tried in this order, and there is no inbox row, so inbox comes
// only from byAttributes.
const QList<NameRow> &nameTable()
{
    static const QList<NameRow> table{
        {MailboxRole::sent,
         {QStringLiteral("sent"), QStringLiteral("sent items"), QStringLiteral("sent messages"),
          QStringLiteral("sent mail"), QStringLiteral("отправленные")}},
        {MailboxRole::drafts, {QStringLiteral("drafts"), QStringLiteral("draft"), QStringLiteral("черновики")}},
        {MailboxRole::junk,
         {QStringLiteral("spam"), QStringLiteral("junk"), QStringLiteral("junk e-mail"), QStringLiteral("junk email"),
          QStringLiteral("bulk mail"), QStringLiteral("спам")}},
        {MailboxRole::trash,
         {QStringLiteral("trash"), QStringLiteral("deleted"), QStringLiteral("deleted items"),
          QStringLiteral("deleted messages"), QStringLiteral("bin"), QStringLiteral("корзина"),
          QStringLiteral("удаленные"), QStringLiteral("удалённые")}},
        {MailboxRole::archive, {QStringLiteral("archive"), QStringLiteral("archives"), QStringLiteral("архив")}},
    };
    return table;
}

} // namespace

// The first pass records every attribute role in `taken` before any name is read, so a name match
// can never repeat a role that an attribute gave anywhere in the list, even to a later mailbox.
// Attribute roles themselves may repeat: two mailboxes that both list \\Trash both get trash.
QList<MailboxRole> assignMailboxRoles(const QList<ListedMailbox> &mailboxes, bool gmailExtensions)
{
    QList<std::optional<MailboxRole>> found;
    std::set<MailboxRole> taken;
    for (const auto &m : mailboxes) {
        found.append(byAttributes(m, gmailExtensions));
        if (found.back())
            taken.insert(*found.back());
    }
    QList<MailboxRole> roles;
    for (qsizetype i = 0; i < mailboxes.size(); ++i) {
        if (found[i]) {
            roles.append(*found[i]);
            continue;
        }
        // For example, " Sent Items " becomes "sent items", which is in the sent row.
        const QString name = mailboxes[i].name.trimmed().toLower();
        MailboxRole role = MailboxRole::other;
        for (const auto &row : nameTable()) {
            // The first row that has the name decides. If its role is taken, the mailbox stays
            // `other` and no later row is tried. A \\Sent mailbox followed by an unmarked "Sent
            // Messages" leaves the second one `other`.
            if (row.names.contains(name)) {
                if (!taken.count(row.role)) {
                    role = row.role;
                    // Taking the role here means the first mailbox in list order wins: unmarked
                    // "Trash" then "Deleted" gives trash, then other.
                    taken.insert(role);
                }
                break;
            }
        }
        roles.append(role);
    }
    return roles;
}

} // namespace velmo
