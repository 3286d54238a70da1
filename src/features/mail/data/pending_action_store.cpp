/*
 * Keeps queued server changes in mail.db's pending_actions table. add inserts one row and returns
 * the id the database assigns; all reads every row back, ordered by id, into PendingAction values;
 * remove deletes one row. The message as it was before the change is stored as JSON in
 * message_json. A row that all cannot turn back into a PendingAction is logged and deleted after
 * the read.
 */
#include "features/mail/data/pending_action_store.h"

#include "core/storage/database.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcPendingStore, "velmo.actions.store")

namespace velmo {

PendingActionStore::PendingActionStore(std::shared_ptr<Database> db) : _db(std::move(db))
{
}

QCoro::Task<qint64> PendingActionStore::add(PendingAction action)
{
    const QString sql = QStringLiteral(
        "INSERT INTO pending_actions (account_id, mailbox, uid, action, target, value, copies_of, message_json, "
        "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id");
    // target is written only for a move and is NULL for other kinds; before goes in as
    // messageItemToJson's text.
    SqlArgs args{action.ref.accountId,
                 action.ref.mailbox,
                 action.ref.uid,
                 pending_action::wire(action.kind),
                 action.kind == PendingAction::Kind::move ? SqlValue(action.target) : SqlValue(),
                 action.value,
                 action.copiesOf,
                 QString::fromUtf8(json::dump(messageItemToJson(action.before))),
                 action.createdAt};
    const SqlResult result = co_await _db->query(sql, std::move(args));
    // RETURNING id yields one row with one column: the id of the inserted row.
    co_return result.rows.at(0).at(0).toInt();
}

QCoro::Task<> PendingActionStore::remove(qint64 id)
{
    SqlArgs args{id};
    co_await _db->execute(QStringLiteral("DELETE FROM pending_actions WHERE id = ?"), std::move(args));
}

QCoro::Task<QList<PendingAction>> PendingActionStore::all()
{
    const SqlResult result = co_await _db->query(
        QStringLiteral("SELECT id, account_id, mailbox, uid, action, target, value, copies_of, message_json, "
                       "created_at FROM pending_actions ORDER BY id"));
    QList<PendingAction> out;
    QList<qint64> unreadable;
    for (std::size_t row = 0; row < result.rows.size(); ++row) {
        const auto at = [&](const char *column) -> const SqlValue & {
            return result.at(row, QString::fromLatin1(column));
        };
        PendingAction a;
        // id is read outside the try, so an unreadable row can still be named in the log and
        // deleted.
        a.id = at("id").toInt();
        try {
            // An action text that pending_action::parse does not recognise becomes a FormatError,
            // handled like any other unreadable field.
            const std::optional<PendingAction::Kind> kind = pending_action::parse(at("action").toString());
            if (!kind)
                throw FormatError(QStringLiteral("unknown action ") + at("action").toString());
            a.kind = *kind;
            a.ref = MessageRef(at("account_id").toString(), at("mailbox").toString(), at("uid").toInt());
            a.target = at("target").toString();
            a.value = at("value").toInt() != 0;
            a.copiesOf = at("copies_of").optionalString();
            a.before = messageItemFromJson(json::parse(at("message_json").toString().toUtf8()));
            a.createdAt = at("created_at").toInt();
        } catch (const VelmoError &e) {
            qCWarning(lcPendingStore).noquote() << "pending action" << a.id << "cannot be read:" << e.detail();
            unreadable.append(a.id);
            continue;
        }
        out.append(std::move(a));
    }
    // Rows are deleted one at a time, awaited in turn, only after every row has been read.
    for (qint64 id : unreadable)
        co_await remove(id);
    co_return out;
}

} // namespace velmo
