/*
 * Builds `MessageItem` values for list tests from a plain struct whose fields default to one
 * unread inbox message, so a test sets only the fields it checks and calls `item()`.
 */
#pragma once

// Message items for the list tests, made by hand: account, folder, UID, thread, date and the few
// fields a tile shows.

#include "features/mail/domain/message_item.h"

#include <QList>
#include <QString>

namespace velmo::test {

struct Msg {
    QString account = QStringLiteral("a");
    QString folder = QStringLiteral("INBOX");
    MailboxRole role = MailboxRole::inbox;
    qint64 uid = 1;
    QString thread; // none when empty
    int threadSize = 1;
    qint64 date = 0;
    bool seen = false;
    bool flagged = false;
    QString from = QStringLiteral("anna@example.org");
    QString fromName = QStringLiteral("Анна");
    QStringList to;
    QString subject = QStringLiteral("Тема");
    QString code;
    MailCategory category = MailCategory::important;

    MessageItem item() const
    {
        MessageItem m;
        m.ref = MessageRef(account, folder, uid);
        m.role = role;
        m.summary.uid = uid;
        if (!thread.isEmpty())
            m.summary.threadId = thread;
        m.summary.date = date;
        m.summary.seen = seen;
        m.summary.flagged = flagged;
        // An empty `fromName` gives a sender contact with no display name.
        m.summary.from = MailContact(from, fromName.isEmpty() ? std::nullopt : std::optional<QString>(fromName));
        for (const QString &t : to) {
            const qsizetype space = t.indexOf(QLatin1Char(' '));
            m.summary.to.append(space < 0 ? MailContact(t) : MailContact(t.left(space), t.mid(space + 1)));
        }
        m.summary.subject = subject;
        // The preview ends with the UID, so uid 3 gives "Текст письма 3" and previews differ per
        // message.
        m.summary.preview = QStringLiteral("Текст письма ") + QString::number(uid);
        // An empty `code` leaves `m.code` unset.
        if (!code.isEmpty())
            m.code = code;
        m.category = category;
        m.threadSize = threadSize;
        return m;
    }
};

} // namespace velmo::test
