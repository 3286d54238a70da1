#include "features/mail/presentation/message_rows.h"

#include "shared/domain/relative_date.h"

#include <QStringList>

namespace velmo {

namespace {

QList<MailContact> recipients(const MailSummary &summary)
{
    return summary.to + summary.cc;
}

} // namespace

bool isOutgoing(const MessageItem &item, const QSet<QString> &ownAddresses)
{
    return item.role == MailboxRole::sent || item.role == MailboxRole::drafts
        || ownAddresses.contains(item.summary.from.email().toLower());
}

bool isOwnInThread(const MessageItem &item, const QSet<QString> &ownAddresses)
{
    return item.role == MailboxRole::sent || ownAddresses.contains(item.summary.from.email().toLower());
}

QString tileTitle(const MessageItem &item, bool outgoing)
{
    if (!outgoing)
        return item.summary.from.displayName();
    const QList<MailContact> to = recipients(item.summary);
    if (to.isEmpty())
        return QStringLiteral("Без получателя");
    QStringList names;
    names.reserve(to.size());
    for (const MailContact &c : to)
        names.append(c.displayName());
    return QStringLiteral("Кому: ") + names.join(QStringLiteral(", "));
}

QList<MessageRow> buildMessageRows(const QList<MessageItem> &messages, const MessageRowsInput &input)
{
    // Groups in first-seen order; each collects every listed message of its thread.
    QList<QList<MessageItem>> groups;
    QHash<QString, qsizetype> groupOf;
    groups.reserve(messages.size());
    groupOf.reserve(messages.size());
    for (const MessageItem &m : messages) {
        if (!input.hidden.isEmpty() && input.hidden.contains(m.ref.key()))
            continue;
        const QString thread = m.threadKey();
        const auto it = groupOf.constFind(thread);
        if (it == groupOf.constEnd()) {
            groupOf.insert(thread, groups.size());
            groups.append({m});
        } else {
            groups[*it].append(m);
        }
    }

    QList<MessageRow> rows;
    rows.reserve(groups.size() + groups.size() / 4 + 8);
    QString lastHeader;
    QSet<QString> headers;
    for (QList<MessageItem> &group : groups) {
        const MessageItem &first = group.first();
        const QString header = dayHeader(first.summary.date, input.nowMs, input.zone);
        if (rows.isEmpty() || header != lastHeader) {
            MessageRow day;
            day.kind = MessageRow::Kind::day;
            day.dayText = header;
            // A list out of date order could show a day twice; keys stay unique.
            QString key = QStringLiteral("day:") + header;
            for (int n = 2; headers.contains(key); ++n)
                key = QStringLiteral("day:%1#%2").arg(header).arg(n);
            headers.insert(key);
            day.key = key;
            rows.append(std::move(day));
            lastHeader = header;
        }

        MessageRow row;
        row.kind = MessageRow::Kind::conversation;
        row.key = first.ref.key();
        row.outgoing = isOutgoing(first, input.ownAddresses);
        row.title = tileTitle(first, row.outgoing);
        const QList<MailContact> to = recipients(first.summary);
        const MailContact &avatar = row.outgoing && !to.isEmpty() ? to.first() : first.summary.from;
        row.avatarName = avatar.displayName();
        row.avatarAddress = avatar.email();
        row.accountLabel = input.accountLabels.value(first.ref.accountId);
        row.date = shortMailDate(first.summary.date, input.nowMs, input.zone);
        row.expandable = first.threadSize >= 2;
        const QString thread = first.threadKey();
        row.expanded = row.expandable && input.expanded.contains(thread);
        const bool expanded = row.expanded;
        MessageRow more;
        if (expanded) {
            more.kind = MessageRow::Kind::thread;
            more.key = QStringLiteral("thread:") + thread;
            more.messages = {first};
        }
        row.messages = std::move(group);
        rows.append(std::move(row));
        if (expanded)
            rows.append(std::move(more));
    }
    return rows;
}

} // namespace velmo
