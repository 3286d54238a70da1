#pragma once

// The one interface through which the mail store reaches a mailbox on a server. `ImapMailRemote`
// implements it over an IMAP connection, `CallingMailRemote` through the relay. A path is a server
// folder path; UIDs belong to that folder. Operations taking a UID list do nothing for an empty list.

#include "quillbase/records/mail_summary.h"
#include "quillbase/remote/remote_protocol.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace velmo {

// What changed in a folder since a mod-sequence, among the messages from a UID up.
struct MailboxChanges {
    // The flags of the messages whose flags changed.
    QMap<qint64, FlagState> flags;
    // UID ranges expunged meanwhile (QRESYNC); may name UIDs that never existed.
    std::vector<std::pair<qint64, qint64>> vanished;
    bool vanishedKnown = false;
    // How many messages there are from the UID up (with vanishedKnown), or all their UIDs.
    std::optional<qint64> count;
    std::optional<QList<qint64>> uids;
};

// One page of older mail: the newest UIDs below a UID of a folder.
struct OlderPage {
    // The folder as the page was taken.
    FolderStatus status;
    // Ascending, at most the count asked.
    QList<qint64> uids;
    // Older UIDs remain below the page.
    bool more = false;
};

class MailRemote {
public:
    virtual ~MailRemote() = default;

    // Always fresh from the server.
    virtual QCoro::Task<FolderStatus> status(QString path) = 0;
    virtual QCoro::Task<QList<RemoteFolder>> folders() = 0;
    // UIDs of the newest `count` messages by position.
    virtual QCoro::Task<QList<qint64>> latestUids(QString path, int count) = 0;
    // UIDs >= uid.
    virtual QCoro::Task<QList<qint64>> uidsSince(QString path, qint64 uid) = 0;
    // Existing UIDs from 1 to uid - 1.
    virtual QCoro::Task<QList<qint64>> uidsBefore(QString path, qint64 uid) = 0;
    // The newest `count` existing UIDs below `uid`. The default asks `status` and `uidsBefore`.
    virtual QCoro::Task<OlderPage> olderPage(QString path, qint64 uid, int count);
    // Messages whose subject, sender or body holds the query.
    virtual QCoro::Task<QList<qint64>> searchText(QString path, QString query) = 0;
    virtual QCoro::Task<QList<MailSummary>> summaries(QString path, QList<qint64> uids) = 0;
    // Flags of the UIDs >= fromUid.
    virtual QCoro::Task<QMap<qint64, FlagState>> flags(QString path, qint64 fromUid) = 0;
    // Changes since `modSeq` (a HIGHESTMODSEQ of `status`) of the UIDs >= fromUid; none where the
    // server cannot tell them (no CONDSTORE), which the default says.
    virtual QCoro::Task<std::optional<MailboxChanges>> changesSince(QString path, qint64 fromUid, qint64 modSeq);
    virtual QCoro::Task<> setFlag(QString path, QList<qint64> uids, MailFlag flag, bool value) = 0;
    virtual QCoro::Task<> move(QString path, QList<qint64> uids, QString target) = 0;
    virtual QCoro::Task<> deleteForever(QString path, QList<qint64> uids) = 0;
    // `size` in bytes from the summary (0 when not known).
    virtual QCoro::Task<MailBody> body(QString path, qint64 uid, qint64 size) = 0;
    // The decoded bytes of one part.
    virtual QCoro::Task<QByteArray> attachment(QString path, qint64 uid, QString fetchId) = 0;
    // Stores raw RFC 5322 bytes with \Seen.
    virtual QCoro::Task<> append(QString path, QByteArray raw) = 0;
    virtual QCoro::Task<bool> containsMessageId(QString path, QString messageId) = 0;
    virtual QCoro::Task<QList<SentEnvelope>> recentRecipients(QString path, int count) = 0;
};

} // namespace velmo

#include <functional>

namespace velmo {

// A remote mailbox held by the relay: each operation becomes one call of an operation name and an
// arguments object, answered by one JSON result. A result of the wrong shape fails the operation
// with FormatError; nothing is read as empty.
class CallingMailRemote final : public MailRemote {
public:
    using Call = std::function<QCoro::Task<Json>(QString op, Json args)>;
    explicit CallingMailRemote(Call call) : _call(std::move(call)) {}

    QCoro::Task<FolderStatus> status(QString path) override;
    QCoro::Task<QList<RemoteFolder>> folders() override;
    QCoro::Task<QList<qint64>> latestUids(QString path, int count) override;
    QCoro::Task<QList<qint64>> uidsSince(QString path, qint64 uid) override;
    QCoro::Task<QList<qint64>> uidsBefore(QString path, qint64 uid) override;
    QCoro::Task<QList<qint64>> searchText(QString path, QString query) override;
    QCoro::Task<QList<MailSummary>> summaries(QString path, QList<qint64> uids) override;
    QCoro::Task<QMap<qint64, FlagState>> flags(QString path, qint64 fromUid) override;
    QCoro::Task<> setFlag(QString path, QList<qint64> uids, MailFlag flag, bool value) override;
    QCoro::Task<> move(QString path, QList<qint64> uids, QString target) override;
    QCoro::Task<> deleteForever(QString path, QList<qint64> uids) override;
    QCoro::Task<MailBody> body(QString path, qint64 uid, qint64 size) override;
    QCoro::Task<QByteArray> attachment(QString path, qint64 uid, QString fetchId) override;
    QCoro::Task<> append(QString path, QByteArray raw) override;
    QCoro::Task<bool> containsMessageId(QString path, QString messageId) override;
    QCoro::Task<QList<SentEnvelope>> recentRecipients(QString path, int count) override;

private:
    QCoro::Task<QList<qint64>> uidList(QString op, Json args);
    Call _call;
};

} // namespace velmo
