#include "features/mail/data/list_page_memo.h"

#include "core/storage/sqlite_connection.h"
#include "core/storage/storage_errors.h"

#include <QMutex>

#include <sqlite3.h>

#include <vector>

namespace velmo {

// The rows and threads the connection's writes touched, in order, read by every memo of the
// connection from where it left off.
struct ListTouchLog {
    // Past this many entries the log starts over rather than grow through a long sync nobody lists.
    static constexpr size_t kMaxTouches = 20'000;
    struct Touch {
        qint64 rowid = 0;
        QByteArray account;
        QByteArray thread; // null: no thread
    };
    std::vector<Touch> touches;
    // The position of touches[0].
    qint64 start = 0;
    // A memo that has read less than this cannot tell what it missed.
    qint64 lost = 0;

    qint64 end() const { return start + qint64(touches.size()); }
    void forgetAll()
    {
        start = end();
        touches.clear();
        lost = start;
    }
};

namespace {

constexpr int kTriggers = 3;
// Pages whose rows are kept: the lists a screen shows side by side, and the one left before.
constexpr qint64 kKeptPages = 4;

// list_memo_touched(rowid, account_id, thread_id), called by the temporary triggers.
void touched(sqlite3_context *context, int argc, sqlite3_value **argv)
{
    auto *log = static_cast<std::shared_ptr<ListTouchLog> *>(sqlite3_user_data(context))->get();
    if (argc != 3) {
        sqlite3_result_null(context);
        return;
    }
    if (log->touches.size() >= ListTouchLog::kMaxTouches)
        log->forgetAll();
    ListTouchLog::Touch t;
    t.rowid = sqlite3_value_int64(argv[0]);
    const auto text = [](sqlite3_value *v) {
        if (sqlite3_value_type(v) == SQLITE_NULL)
            return QByteArray();
        const auto *bytes = reinterpret_cast<const char *>(sqlite3_value_text(v));
        return QByteArray(bytes ? bytes : "", sqlite3_value_bytes(v));
    };
    t.account = text(argv[1]);
    t.thread = text(argv[2]);
    log->touches.push_back(std::move(t));
    sqlite3_result_null(context);
}

void destroyLog(void *p)
{
    delete static_cast<std::shared_ptr<ListTouchLog> *>(p);
}

// One log per connection (TableWrites' source tells connections apart), alive while the
// connection holds the function.
QMutex registryLock;
QHash<quint64, std::weak_ptr<ListTouchLog>> &registry()
{
    static QHash<quint64, std::weak_ptr<ListTouchLog>> logs;
    return logs;
}

std::shared_ptr<ListTouchLog> existingLog(SqliteConnection &c)
{
    QMutexLocker lock(&registryLock);
    return registry().value(c.writes()->source()).lock();
}

std::shared_ptr<ListTouchLog> logOf(SqliteConnection &c)
{
    const quint64 source = c.writes()->source();
    {
        QMutexLocker lock(&registryLock);
        if (std::shared_ptr<ListTouchLog> log = registry().value(source).lock())
            return log;
    }
    auto log = std::make_shared<ListTouchLog>();
    auto *held = new std::shared_ptr<ListTouchLog>(log);
    const int rc = sqlite3_create_function_v2(c.handle(), "list_memo_touched", 3, SQLITE_UTF8, held, touched, nullptr,
                                              nullptr, destroyLog);
    if (rc != SQLITE_OK)
        throw DatabaseError(rc,
                            QStringLiteral("list_memo_touched: %1").arg(QString::fromUtf8(sqlite3_errmsg(c.handle()))));
    QMutexLocker lock(&registryLock);
    for (auto it = registry().begin(); it != registry().end();)
        it = it->expired() ? registry().erase(it) : std::next(it);
    registry().insert(source, log);
    return log;
}

// The triggers are temporary (the connection's own, never in the file); a schema change that drops
// `messages` takes them along, so they are looked for on every catch-up.
bool ensureTriggers(SqliteConnection &c)
{
    const qint64 present = c.scalar(QStringLiteral("SELECT COUNT(*) FROM temp.sqlite_master WHERE type = 'trigger' "
                                                   "AND name IN ('list_memo_insert', 'list_memo_update', "
                                                   "'list_memo_delete')"))
                               .toInt();
    if (present == kTriggers)
        return true;
    c.execute(QStringLiteral("CREATE TEMP TRIGGER IF NOT EXISTS list_memo_insert AFTER INSERT ON main.messages BEGIN "
                             "SELECT list_memo_touched(new.rowid, new.account_id, new.thread_id); END"));
    c.execute(QStringLiteral("CREATE TEMP TRIGGER IF NOT EXISTS list_memo_update AFTER UPDATE ON main.messages BEGIN "
                             "SELECT list_memo_touched(old.rowid, old.account_id, old.thread_id); "
                             "SELECT list_memo_touched(new.rowid, new.account_id, new.thread_id); END"));
    c.execute(QStringLiteral("CREATE TEMP TRIGGER IF NOT EXISTS list_memo_delete AFTER DELETE ON main.messages BEGIN "
                             "SELECT list_memo_touched(old.rowid, old.account_id, old.thread_id); END"));
    return false;
}

} // namespace

ListPageMemo::ListPageMemo() = default;
ListPageMemo::~ListPageMemo() = default;

void ListPageMemo::_clear()
{
    _rows.clear();
    _threads.clear();
}

void ListPageMemo::catchUp(SqliteConnection &c)
{
    if (!_log || _source != c.writes()->source()) {
        _clear();
        _log = logOf(c);
        _source = c.writes()->source();
        _position = _log->end();
        _dataVersion = -1;
    }
    if (!ensureTriggers(c)) {
        // Writes went by untold while there were no triggers: no memo of the connection knows them.
        _log->forgetAll();
    }
    // Moves when another connection commits to the file; this connection's own writes are logged.
    const qint64 dataVersion = c.scalar(QStringLiteral("PRAGMA data_version")).toInt();
    if (dataVersion != _dataVersion) {
        _clear();
        _dataVersion = dataVersion;
        _position = _log->end();
    }
    if (_position < _log->lost) {
        _clear();
        _position = _log->end();
        return;
    }
    for (size_t i = size_t(_position - _log->start); i < _log->touches.size(); ++i) {
        const ListTouchLog::Touch &t = _log->touches[i];
        _rows.remove(t.rowid);
        if (!t.thread.isNull())
            _threads.remove({QString::fromUtf8(t.account), QString::fromUtf8(t.thread)});
    }
    _position = _log->end();
}

const MessageItem *ListPageMemo::row(qint64 rowid)
{
    const auto it = _rows.find(rowid);
    if (it == _rows.end())
        return nullptr;
    it->used = _page;
    return &it->item;
}

void ListPageMemo::keepRow(qint64 rowid, MessageItem item)
{
    _rows.insert(rowid, Row{std::move(item), _page});
}

std::optional<int> ListPageMemo::threadSize(const std::pair<QString, QString> &thread)
{
    const auto it = _threads.find(thread);
    if (it == _threads.end())
        return std::nullopt;
    it->used = _page;
    return it->size;
}

void ListPageMemo::keepThreadSize(const std::pair<QString, QString> &thread, int size)
{
    _threads.insert(thread, Thread{size, _page});
}

void ListPageMemo::endPage()
{
    const qint64 oldest = _page - kKeptPages + 1;
    _rows.removeIf([oldest](QHash<qint64, Row>::iterator it) { return it->used < oldest; });
    _threads.removeIf([oldest](QHash<std::pair<QString, QString>, Thread>::iterator it) { return it->used < oldest; });
    ++_page;
}

void ListPageMemo::forgetAll(SqliteConnection &c)
{
    if (std::shared_ptr<ListTouchLog> log = existingLog(c))
        log->forgetAll();
}

} // namespace velmo
