/*
 * Splits a conversation around the shown message and keeps each half as rows that a QML list
 * shows. rowsOf computes the own flag and date text for each message. apply brings the model to
 * those rows by key, using inserts, moves, removals and per-row updates, never a reset.
 */
#include "features/mail/presentation/thread_cards_model.h"

#include "features/mail/presentation/qml_message_item.h"
#include "shared/domain/relative_date.h"
#include "shared/domain/shown_text.h"

#include <QTimeZone>

namespace velmo {

ThreadSplit splitThread(const QList<MessageItem> &thread, const MessageRef &ref)
{
    // The first message with this ref splits the list: [A, B, C] around B gives [A] and [C].
    for (qsizetype i = 0; i < thread.size(); ++i) {
        if (thread[i].ref == ref)
            return {thread.mid(0, i), thread.mid(i + 1)};
    }
    return {};
}

bool isOwnMail(const MessageItem &item, const QSet<QString> &ownAddresses)
{
    // Only the sender's address is lowercased, so `ownAddresses` must already be lower case.
    return item.role == MailboxRole::sent || ownAddresses.contains(item.summary.from.email().toLower());
}

namespace {

QString cardSummary(const MessageItem &item)
{
    // Preview first, then the subject, then a fixed text when both are empty.
    if (!item.summary.preview.isEmpty())
        return item.summary.preview;
    if (!item.summary.subject.isEmpty())
        return isolatedText(item.summary.subject);
    return QStringLiteral("(без текста)");
}

} // namespace

ThreadCardsModel::ThreadCardsModel(QObject *parent) : QAbstractListModel(parent)
{
}

int ThreadCardsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_rows.size());
}

QVariant ThreadCardsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= _rows.size())
        return {};
    const Row &r = _rows[index.row()];
    switch (role) {
    case KeyRole:
        return r.item.ref.key();
    case ItemRole:
        return toQml(r.item);
    case OwnRole:
        return r.own;
    case NameRole:
        return r.own ? QStringLiteral("Вы") : shownName(r.item.summary.from);
    case DateRole:
        return r.date;
    case SummaryRole:
        return cardSummary(r.item);
    default:
        return {};
    }
}

QHash<int, QByteArray> ThreadCardsModel::roleNames() const
{
    return {{KeyRole, "key"},   {ItemRole, "message"}, {OwnRole, "own"},
            {NameRole, "name"}, {DateRole, "date"},    {SummaryRole, "summary"}};
}

QStringList ThreadCardsModel::keys() const
{
    QStringList k;
    for (const Row &r : _rows)
        k.append(r.item.ref.key());
    return k;
}

QList<ThreadCardsModel::Row> ThreadCardsModel::rowsOf(const QList<MessageItem> &items,
                                                      const QSet<QString> &ownAddresses, qint64 nowMs)
{
    QList<Row> out;
    for (const MessageItem &m : items)
        out.append({m, isOwnMail(m, ownAddresses), shortMailDate(m.summary.date, nowMs, QTimeZone::systemTimeZone())});
    return out;
}

void ThreadCardsModel::apply(const QList<Row> &rows)
{
    const int before = count();
    QSet<QString> wanted;
    for (const Row &r : rows)
        wanted.insert(r.item.ref.key());
    // Removals go back to front, so the indices still to visit stay valid.
    for (int i = int(_rows.size()) - 1; i >= 0; --i) {
        if (!wanted.contains(_rows[i].item.ref.key())) {
            beginRemoveRows({}, i, i);
            _rows.removeAt(i);
            endRemoveRows();
        }
    }
    for (int i = 0; i < rows.size(); ++i) {
        const QString key = rows[i].item.ref.key();
        int at = -1;
        // Rows before i already match the wanted order, so the search starts at i. Example: from
        // [A, B, C] with wanted [C, A], B is removed first, then C moves from 1 to 0, and A is
        // then in place.
        for (int j = i; j < _rows.size(); ++j) {
            if (_rows[j].item.ref.key() == key) {
                at = j;
                break;
            }
        }
        if (at < 0) {
            beginInsertRows({}, i, i);
            _rows.insert(i, rows[i]);
            endInsertRows();
            continue;
        }
        if (at != i) {
            beginMoveRows({}, at, at, {}, i);
            _rows.move(at, i);
            endMoveRows();
        }
        // Only a changed item, own flag or date emits dataChanged, so unchanged delegates are
        // kept.
        if (!(_rows[i].item == rows[i].item) || _rows[i].own != rows[i].own || _rows[i].date != rows[i].date) {
            _rows[i] = rows[i];
            Q_EMIT dataChanged(index(i), index(i));
        }
    }
    if (count() != before)
        Q_EMIT countChanged();
}

} // namespace velmo
