/*
 * Turns the cache's newest-first messages into list rows. Messages are grouped by thread key in
 * first-seen order, and each group becomes one conversation row. A day header goes before a group
 * whenever the day text changes, and an opened thread adds one row below its conversation.
 * DayTexts caches the current day's bounds, so headers and short dates are worked out once per run
 * of same-day messages. Given the previous rows and their key index, a conversation with equal
 * messages takes its earlier texts.
 */
#include "features/mail/presentation/message_rows.h"

#include "shared/domain/relative_date.h"
#include "shared/domain/shown_text.h"

#include <QDateTime>
#include <QStringList>

namespace velmo {

namespace {

// To before cc; tileTitle names them in this order, and the avatar choice follows it too.
QList<MailContact> recipients(const MailSummary &summary)
{
    return summary.to + summary.cc;
}

} // namespace

bool isOutgoing(const MessageItem &item, const QSet<QString> &ownAddresses)
{
    // The sender is compared lower-cased, so ownAddresses must hold lower-cased addresses to
    // match.
    return item.role == MailboxRole::sent || item.role == MailboxRole::drafts
        || ownAddresses.contains(item.summary.from.email().toLower());
}

bool isOwnInThread(const MessageItem &item, const QSet<QString> &ownAddresses)
{
    // Unlike isOutgoing, a draft sent from a foreign address does not count as the user's own
    // here.
    return item.role == MailboxRole::sent || ownAddresses.contains(item.summary.from.email().toLower());
}

QString tileTitle(const MessageItem &item, bool outgoing)
{
    if (!outgoing)
        return shownName(item.summary.from);
    const QList<MailContact> to = recipients(item.summary);
    // An outgoing message with neither to nor cc recipients.
    if (to.isEmpty())
        return QStringLiteral("Без получателя");
    QStringList names;
    names.reserve(to.size());
    for (const MailContact &c : to)
        names.append(shownName(c));
    return QStringLiteral("Кому: ") + names.join(QStringLiteral(", "));
}

namespace {

// The texts that depend on a message's calendar day only, for a run of messages of one day: the
// header, and the short date of every day but today (today's shows the time). One day's bounds
// cost two time-zone conversions; the list's messages come in date order, so most of them fall into
// the day just looked up.
class DayTexts {
public:
    DayTexts(qint64 nowMs, const QTimeZone &zone) : _nowMs(nowMs), _zone(zone) {}

    const QString &header(qint64 dateMs)
    {
        _place(dateMs);
        return _header;
    }

    QString shortDate(qint64 dateMs)
    {
        _place(dateMs);
        // Today's messages show their time, so shortMailDate runs for each of them; other days
        // reuse the text cached for the day.
        return _timeOfDay ? shortMailDate(dateMs, _nowMs, _zone) : _shortDate;
    }

private:
    void _place(qint64 dateMs)
    {
        // Inside the cached day's half-open range [start, end) nothing is recomputed.
        if (_known && dateMs >= _startMs && dateMs < _endMs)
            return;
        const QDate day = QDateTime::fromMSecsSinceEpoch(dateMs, _zone).date();
        _startMs = day.startOfDay(_zone).toMSecsSinceEpoch();
        _endMs = day.addDays(1).startOfDay(_zone).toMSecsSinceEpoch();
        // If the zone gives bounds that are empty or do not contain dateMs, the cache narrows to
        // this one millisecond, so the next different instant looks its day up again.
        if (_endMs <= _startMs || dateMs < _startMs || dateMs >= _endMs) {
            // A day the zone's rules make odd: only this instant is known.
            _startMs = dateMs;
            _endMs = dateMs + 1;
        }
        _known = true;
        _header = dayHeader(dateMs, _nowMs, _zone);
        const QDate today = QDateTime::fromMSecsSinceEpoch(_nowMs, _zone).date();
        // A day after today gives a negative daysTo, so a future message also shows its time of
        // day.
        _timeOfDay = day.daysTo(today) < 1;
        _shortDate = _timeOfDay ? QString() : shortMailDate(dateMs, _nowMs, _zone);
    }

    qint64 _nowMs;
    QTimeZone _zone;
    bool _known = false;
    qint64 _startMs = 0;
    qint64 _endMs = 0;
    QString _header;
    QString _shortDate;
    bool _timeOfDay = false;
};

// The comparison is in order, so any changed, added, removed or reordered message prevents reuse
// of the earlier row.
bool sameMessages(const QList<MessageItem> &kept, const QList<MessageItem> &messages, const QList<qsizetype> &group)
{
    if (kept.size() != group.size())
        return false;
    for (qsizetype k = 0; k < group.size(); ++k) {
        if (!(kept.at(k) == messages.at(group.at(k))))
            return false;
    }
    return true;
}

} // namespace

QList<MessageRow> buildMessageRows(const QList<MessageItem> &messages, const MessageRowsInput &input)
{
    // Groups in first-seen order, as positions in `messages`: each collects every listed message of
    // its thread. The items are copied once, into their row.
    QList<QList<qsizetype>> groups;
    QList<QString> groupThread;
    QHash<QString, qsizetype> groupOf;
    groups.reserve(messages.size());
    groupThread.reserve(messages.size());
    groupOf.reserve(messages.size());
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const MessageItem &m = messages.at(i);
        // Hidden messages are dropped before grouping, so when a conversation's newest message is
        // hidden, the next listed one keys and places the row.
        if (!input.hidden.isEmpty() && input.hidden.contains(m.ref.key()))
            continue;
        QString thread = m.threadKey();
        // The first message seen for a thread starts its group; with newest-first input it is the
        // conversation's newest listed message.
        const auto it = groupOf.constFind(thread);
        if (it == groupOf.constEnd()) {
            groupOf.insert(thread, groups.size());
            groups.append(QList<qsizetype>{i});
            groupThread.append(std::move(thread));
        } else {
            groups[*it].append(i);
        }
    }

    QList<MessageRow> rows;
    // Reserves one row per conversation, a quarter more and eight extra for headers and thread
    // rows; this only sizes the allocation.
    rows.reserve(groups.size() + groups.size() / 4 + 8);
    DayTexts days(input.nowMs, input.zone);
    QString lastHeader;
    QSet<QString> headers;
    for (qsizetype g = 0; g < groups.size(); ++g) {
        const QList<qsizetype> &group = groups.at(g);
        const MessageItem &first = messages.at(group.first());
        const QString &header = days.header(first.summary.date);
        // Adjacent groups with equal header text share one header.
        if (rows.isEmpty() || header != lastHeader) {
            MessageRow day;
            day.kind = MessageRow::Kind::day;
            day.dayText = header;
            // A list out of date order could show a day twice; keys stay unique.
            QString key = QStringLiteral("day:") + header;
            // A second run of "Вчера" gets "day:Вчера#2" and a third gets "day:Вчера#3".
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
        const MessageRow *before = nullptr;
        if (input.previous && input.previousIndex) {
            const auto at = input.previousIndex->constFind(row.key);
            // The index may be out of step with previous, so the position is bounds-checked and
            // the row's kind is checked before the row is read.
            if (at != input.previousIndex->constEnd() && *at >= 0 && *at < input.previous->size()) {
                const MessageRow &p = input.previous->at(*at);
                if (p.kind == MessageRow::Kind::conversation && sameMessages(p.messages, messages, group))
                    before = &p;
            }
        }
        if (before) {
            // The texts follow from the first message and the inputs, both as they were.
            row.outgoing = before->outgoing;
            row.title = before->title;
            row.avatarName = before->avatarName;
            row.avatarAddress = before->avatarAddress;
            row.accountLabel = before->accountLabel;
            row.date = before->date;
            row.messages = before->messages;
        } else {
            row.outgoing = isOutgoing(first, input.ownAddresses);
            row.title = tileTitle(first, row.outgoing);
            const MailContact *avatar = &first.summary.from;
            if (row.outgoing) {
                // An outgoing tile's avatar is the first to recipient, else the first cc, else
                // still the sender.
                if (!first.summary.to.isEmpty())
                    avatar = &first.summary.to.first();
                else if (!first.summary.cc.isEmpty())
                    avatar = &first.summary.cc.first();
            }
            row.avatarName = avatar->displayName();
            row.avatarAddress = avatar->email();
            // An account missing from accountLabels gets an empty label.
            row.accountLabel = input.accountLabels.value(first.ref.accountId);
            row.date = days.shortDate(first.summary.date);
            row.messages.reserve(group.size());
            for (qsizetype i : group)
                row.messages.append(messages.at(i));
        }
        // Recomputed on every build, even for a reused row, because the expanded set can change
        // while the messages stay equal.
        row.expandable = first.threadSize >= 2;
        const QString &thread = groupThread.at(g);
        // Expansion is keyed by thread, so an opened thread stays open when its newest message,
        // and with it the conversation's key, changes.
        row.expanded = row.expandable && input.expanded.contains(thread);
        const bool expanded = row.expanded;
        rows.append(std::move(row));
        if (expanded) {
            MessageRow more;
            more.kind = MessageRow::Kind::thread;
            more.key = QStringLiteral("thread:") + thread;
            // The thread row holds only the conversation's first message.
            more.messages = {first};
            rows.append(std::move(more));
        }
    }
    return rows;
}

} // namespace velmo
