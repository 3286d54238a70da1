#pragma once

// The conversation around an opened message: its split into the messages before and after it, and
// the thread cards of each half as a list model the page's delegates survive a sync in.

#include "features/mail/domain/message_item.h"

#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace velmo {

// The conversation around a message (a thread is oldest first). Both halves are empty when the
// message is not in the list (a thread not loaded, a message in the trash).
struct ThreadSplit {
    QList<MessageItem> earlier;
    QList<MessageItem> later;
};
ThreadSplit splitThread(const QList<MessageItem> &thread, const MessageRef &ref);

// Sent mail, or mail from one of `ownAddresses` (lower case).
bool isOwnMail(const MessageItem &item, const QSet<QString> &ownAddresses);

// The earlier or later messages of the conversation, as a list model applying keyed changes.
class ThreadCardsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role { KeyRole = Qt::UserRole + 1, ItemRole, OwnRole, NameRole, DateRole, SummaryRole };

    explicit ThreadCardsModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return int(_rows.size()); }
    QStringList keys() const;

    struct Row {
        MessageItem item;
        bool own = false;
        QString date;
    };
    // The rows of `items`: own mail by isOwnMail, dates as of `nowMs`.
    static QList<Row> rowsOf(const QList<MessageItem> &items, const QSet<QString> &ownAddresses, qint64 nowMs);
    // Inserts, moves, removes and updates rows by key; never resets.
    void apply(const QList<Row> &rows);

Q_SIGNALS:
    void countChanged();

private:
    QList<Row> _rows;
};

} // namespace velmo
