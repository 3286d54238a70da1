#pragma once

// ListPageMemo: the rows and thread sizes a list page handed over, kept on the database thread, so
// that the next page of the list (a sync's bump re-reads all of them) decodes only the rows written
// since and counts only the threads written since. What was written is told by temporary triggers
// on `messages` of the connection, which log every row and thread an insert, update or delete
// touched; anything the log cannot vouch for (another connection's commit, a lost trigger, a log
// that overflowed, a VACUUM) makes the memo start over. Used only on the database thread.

#include "features/mail/domain/message_item.h"

#include <QHash>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

namespace velmo {

class SqliteConnection;
struct ListTouchLog;

class ListPageMemo {
public:
    ListPageMemo();
    ~ListPageMemo();

    // Forgets every row and thread written since the last call (all of them when it cannot tell).
    void catchUp(SqliteConnection &c);

    // The decoded row (its thread size is not kept here); null when it is not known.
    const MessageItem *row(qint64 rowid);
    void keepRow(qint64 rowid, MessageItem item);
    std::optional<int> threadSize(const std::pair<QString, QString> &thread);
    void keepThreadSize(const std::pair<QString, QString> &thread, int size);
    // One page is done: what the last pages have not used goes.
    void endPage();

    int rows() const { return int(_rows.size()); }
    int threads() const { return int(_threads.size()); }

    // The rowids of the connection's tables may have changed (a VACUUM): every memo of the
    // connection starts over at its next catchUp.
    static void forgetAll(SqliteConnection &c);

private:
    struct Row {
        MessageItem item;
        qint64 used = 0;
    };
    struct Thread {
        int size = 0;
        qint64 used = 0;
    };
    void _clear();

    std::shared_ptr<ListTouchLog> _log;
    quint64 _source = 0;
    qint64 _position = 0;
    qint64 _dataVersion = -1;
    qint64 _page = 0;
    QHash<qint64, Row> _rows;
    QHash<std::pair<QString, QString>, Thread> _threads;
};

} // namespace velmo
