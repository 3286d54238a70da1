/*
 * Implements the relay-backed mailbox and the base-class defaults. Each `CallingMailRemote`
 * operation builds a JSON object that starts with "path" and adds its own fields, awaits the
 * injected call under the operation's name, then checks the result's JSON type before converting
 * it, throwing FormatError when it does not match. The base `MailRemote` supplies `changesSince`,
 * which always answers none, and `olderPage`, which is built from `status` and `uidsBefore`, so a
 * subclass only needs the pure operations.
 */
#include "quillbase/remote/mail_remote.h"

#include "core/errors/velmo_error.h"
#include "quillbase/records/record_json.h"

#include <algorithm>

namespace velmo {

namespace {

// Every operation except `folders` starts its arguments here, so the relay always finds "path" at
// the top level.
Json pathArgs(const QString &path)
{
    Json args = Json::object();
    args["path"] = json::toStd(path);
    return args;
}

Json uidArray(const QList<qint64> &uids)
{
    Json list = Json::array();
    for (qint64 uid : uids)
        list.push_back(uid);
    return list;
}

// Returns its argument unchanged so the check can sit inline in a range-for; `op` only names the
// operation in the error text.
const Json &requireArrayResult(const Json &result, const QString &op)
{
    if (!result.is_array())
        throw FormatError(QStringLiteral("%1: expected an array result").arg(op));
    return result;
}

const Json &requireObjectResult(const Json &result, const QString &op)
{
    if (!result.is_object())
        throw FormatError(QStringLiteral("%1: expected an object result").arg(op));
    return result;
}

// Keeps the relay's order and any duplicates. A single element that `records::truncatedOf` cannot
// read fails the whole list, so a partial list is never returned.
QList<qint64> readUids(const Json &result, const QString &op)
{
    QList<qint64> uids;
    for (const auto &v : requireArrayResult(result, op)) {
        auto n = records::truncatedOf(v);
        if (!n)
            throw FormatError(QStringLiteral("%1: expected numbers").arg(op));
        uids.append(*n);
    }
    return uids;
}

} // namespace

// Shared by `latestUids`, `uidsSince`, `uidsBefore` and `searchText`, which differ only in the
// operation name and arguments.
QCoro::Task<QList<qint64>> CallingMailRemote::uidList(QString op, Json args)
{
    const Json result = co_await _call(op, std::move(args));
    co_return readUids(result, op);
}

QCoro::Task<FolderStatus> CallingMailRemote::status(QString path)
{
    const Json result = co_await _call(QStringLiteral("status"), pathArgs(path));
    co_return FolderStatus::fromJson(requireObjectResult(result, QStringLiteral("status")));
}

// Answering none reports the changes as unknown, the same answer a server without CONDSTORE gives.
QCoro::Task<std::optional<MailboxChanges>> MailRemote::changesSince(QString, qint64, qint64)
{
    co_return std::nullopt;
}

// The status is awaited before the bounds check, so even an early return carries the folder as it
// was. Example: uid 10, count 2, and `uidsBefore` gives [9,2,5,5,11]. Sorting and removing
// duplicates gives [2,5,9,11], and removing entries >= 10 leaves [2,5,9]. Since 3 > 2, `more` is
// true and the page is mid(1) = [5,9]. With count 3 the page is [2,5,9] and `more` is false.
QCoro::Task<OlderPage> MailRemote::olderPage(QString path, qint64 uid, int count)
{
    OlderPage page;
    page.status = co_await status(path);
    // Below UID 1 there is nothing, and a count under 1 asks for nothing; both give an empty page
    // with `more` false.
    if (uid <= 1 || count < 1)
        co_return page;
    QList<qint64> older = co_await uidsBefore(path, uid);
    std::sort(older.begin(), older.end());
    older.erase(std::unique(older.begin(), older.end()), older.end());
    // Drops anything the remote sent outside 1..uid-1, so the page never repeats `uid` or holds
    // invalid UIDs.
    older.removeIf([uid](qint64 u) { return u >= uid || u < 1; });
    page.more = older.size() > count;
    // Takes the newest `count` UIDs, which sit at the end of the ascending list.
    page.uids = page.more ? older.mid(older.size() - count) : older;
    co_return page;
}

QCoro::Task<QList<RemoteFolder>> CallingMailRemote::folders()
{
    const Json result = co_await _call(QStringLiteral("folders"), Json::object());
    QList<RemoteFolder> list;
    for (const auto &f : requireArrayResult(result, QStringLiteral("folders")))
        list.append(RemoteFolder::fromJson(f));
    co_return list;
}

QCoro::Task<QList<qint64>> CallingMailRemote::latestUids(QString path, int count)
{
    Json args = pathArgs(path);
    args["count"] = count;
    co_return co_await uidList(QStringLiteral("latestUids"), std::move(args));
}

QCoro::Task<QList<qint64>> CallingMailRemote::uidsSince(QString path, qint64 uid)
{
    Json args = pathArgs(path);
    args["uid"] = uid;
    co_return co_await uidList(QStringLiteral("uidsSince"), std::move(args));
}

QCoro::Task<QList<qint64>> CallingMailRemote::uidsBefore(QString path, qint64 uid)
{
    Json args = pathArgs(path);
    args["uid"] = uid;
    co_return co_await uidList(QStringLiteral("uidsBefore"), std::move(args));
}

QCoro::Task<QList<qint64>> CallingMailRemote::searchText(QString path, QString query)
{
    Json args = pathArgs(path);
    args["query"] = json::toStd(query); // as typed: trimming is the relay's
    co_return co_await uidList(QStringLiteral("searchText"), std::move(args));
}

QCoro::Task<QList<MailSummary>> CallingMailRemote::summaries(QString path, QList<qint64> uids)
{
    Json args = pathArgs(path);
    args["uids"] = uidArray(uids);
    const Json result = co_await _call(QStringLiteral("summaries"), std::move(args));
    QList<MailSummary> list;
    for (const auto &s : requireArrayResult(result, QStringLiteral("summaries")))
        list.append(MailSummary::fromJson(s));
    co_return list;
}

QCoro::Task<QMap<qint64, FlagState>> CallingMailRemote::flags(QString path, qint64 fromUid)
{
    Json args = pathArgs(path);
    args["fromUid"] = fromUid;
    const Json result = co_await _call(QStringLiteral("flags"), std::move(args));
    QMap<qint64, FlagState> map;
    // JSON object keys are always strings, so each UID arrives as text and is parsed here.
    for (const auto &[key, value] : requireObjectResult(result, QStringLiteral("flags")).items()) {
        bool ok = false;
        const QString text = json::toQString(key);
        const qint64 uid = text.toLongLong(&ok);
        // Decimal digits only: "+12", " 12" or "1e3" are not UIDs.
        if (!ok || text.isEmpty()
            || !std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit() && c.unicode() < 128; }))
            throw FormatError(QStringLiteral("flags: key \"%1\" is not a UID").arg(text));
        map.insert(uid, FlagState::fromJson(value));
    }
    co_return map;
}

QCoro::Task<> CallingMailRemote::setFlag(QString path, QList<qint64> uids, MailFlag flag, bool value)
{
    Json args = pathArgs(path);
    args["uids"] = uidArray(uids);
    args["flag"] = json::toStd(mail_flag::wire(flag));
    args["value"] = value;
    co_await _call(QStringLiteral("setFlag"), std::move(args));
}

QCoro::Task<> CallingMailRemote::move(QString path, QList<qint64> uids, QString target)
{
    Json args = pathArgs(path);
    args["uids"] = uidArray(uids);
    args["target"] = json::toStd(target);
    co_await _call(QStringLiteral("move"), std::move(args));
}

QCoro::Task<> CallingMailRemote::deleteForever(QString path, QList<qint64> uids)
{
    Json args = pathArgs(path);
    args["uids"] = uidArray(uids);
    co_await _call(QStringLiteral("deleteForever"), std::move(args));
}

QCoro::Task<MailBody> CallingMailRemote::body(QString path, qint64 uid, qint64 size)
{
    Json args = pathArgs(path);
    args["uid"] = uid;
    args["size"] = size;
    const Json result = co_await _call(QStringLiteral("body"), std::move(args));
    co_return MailBody::fromJson(requireObjectResult(result, QStringLiteral("body")));
}

QCoro::Task<QByteArray> CallingMailRemote::attachment(QString path, qint64 uid, QString fetchId)
{
    Json args = pathArgs(path);
    args["uid"] = uid;
    args["fetchId"] = json::toStd(fetchId);
    const Json result = co_await _call(QStringLiteral("attachment"), std::move(args));
    // The part travels as base64 text. AbortOnBase64DecodingErrors makes malformed text fail the
    // operation instead of yielding partly decoded bytes.
    if (!result.is_string())
        throw FormatError(QStringLiteral("attachment: expected base64 text"));
    const auto &text = result.get_ref<const std::string &>();
    auto decoded = QByteArray::fromBase64Encoding(QByteArray(text.data(), qsizetype(text.size())),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw FormatError(QStringLiteral("attachment: invalid base64"));
    co_return *decoded;
}

QCoro::Task<> CallingMailRemote::append(QString path, QByteArray raw)
{
    Json args = pathArgs(path);
    // Raw bytes are base64-encoded so they can cross JSON text intact. "seen" is always true,
    // which keeps the interface's promise that appended mail carries \Seen.
    args["message"] = raw.toBase64().toStdString();
    args["seen"] = true;
    co_await _call(QStringLiteral("append"), std::move(args));
}

QCoro::Task<bool> CallingMailRemote::containsMessageId(QString path, QString messageId)
{
    Json args = pathArgs(path);
    args["messageId"] = json::toStd(messageId);
    const Json result = co_await _call(QStringLiteral("containsMessageId"), std::move(args));
    // Any result that is not a boolean reads as false here rather than raising FormatError.
    co_return result.is_boolean() && result.get<bool>();
}

QCoro::Task<QList<SentEnvelope>> CallingMailRemote::recentRecipients(QString path, int count)
{
    Json args = pathArgs(path);
    args["count"] = count;
    const Json result = co_await _call(QStringLiteral("recentRecipients"), std::move(args));
    QList<SentEnvelope> list;
    for (const auto &e : requireArrayResult(result, QStringLiteral("recentRecipients")))
        list.append(SentEnvelope::fromJson(e));
    co_return list;
}

} // namespace velmo
