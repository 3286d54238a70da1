#pragma once

// The remote mailbox over one connected, logged-in IMAP client (the pool owns and closes the
// client; this object lives as long as that connection). One operation runs at a time: the
// selection cache trusts that nothing else selects a folder on the client in between.
//
// Text from users or messages (search text, Message-IDs) reaches commands only as IMAP strings,
// quoted or as literals, so it can never end a command; fetch ids must look like "1.2". Every body
// fetch is a PEEK, so reading never sets \Seen.

#include "core/async/async.h"
#include "core/async/clock.h"
#include "quillbase/mime/body_part.h"
#include "quillbase/remote/mail_remote.h"

#include <QPointer>

#include <deque>
#include <memory>
#include <optional>

namespace velmo {

class ImapClient;
struct ImapMailboxState;

class ImapMailRemote final : public MailRemote {
public:
    // Messages up to this size are loaded whole, larger ones (and those of unknown size) by parts.
    static constexpr qint64 kWholeMessageLimit = 204800;
    // Inline images of a whole message above this decoded size stay references.
    static constexpr qint64 kMaxEmbeddedImageBytes = 1048576;
    // Messages loaded whole are held (this many, the last loaded) while the connection lives: their
    // attachments are cut from those bytes with no command.
    static constexpr int kHeldMessages = 4;

    ImapMailRemote(ImapClient &client, bool gmailExtensions, Clock &clock = Clock::system());
    ~ImapMailRemote() override;

    QCoro::Task<FolderStatus> status(QString path) override;
    QCoro::Task<QList<RemoteFolder>> folders() override;
    QCoro::Task<QList<qint64>> latestUids(QString path, int count) override;
    QCoro::Task<QList<qint64>> uidsSince(QString path, qint64 uid) override;
    QCoro::Task<QList<qint64>> uidsBefore(QString path, qint64 uid) override;
    // Keeps the folder's selection; searches windows of UIDs just below `uid`, widened until they
    // hold more than a page or reach UID 1, so the answer stays near a page long however much
    // older mail there is.
    QCoro::Task<OlderPage> olderPage(QString path, qint64 uid, int count) override;
    QCoro::Task<QList<qint64>> searchText(QString path, QString query) override;
    QCoro::Task<QList<MailSummary>> summaries(QString path, QList<qint64> uids) override;
    QCoro::Task<QMap<qint64, FlagState>> flags(QString path, qint64 fromUid) override;
    QCoro::Task<std::optional<MailboxChanges>> changesSince(QString path, qint64 fromUid, qint64 modSeq) override;
    QCoro::Task<> setFlag(QString path, QList<qint64> uids, MailFlag flag, bool value) override;
    QCoro::Task<> move(QString path, QList<qint64> uids, QString target) override;
    QCoro::Task<> deleteForever(QString path, QList<qint64> uids) override;
    QCoro::Task<MailBody> body(QString path, qint64 uid, qint64 size) override;
    QCoro::Task<QByteArray> attachment(QString path, qint64 uid, QString fetchId) override;
    QCoro::Task<> append(QString path, QByteArray raw) override;
    QCoro::Task<bool> containsMessageId(QString path, QString messageId) override;
    QCoro::Task<QList<SentEnvelope>> recentRecipients(QString path, int count) override;

    bool gmailExtensions() const { return _gmail; }
    // The folder the selection cache holds, empty when none.
    QString selectedPath() const;

private:
    ImapClient &client() const;
    // Selects `path` unless it is the cached selection (always with refresh) and returns the
    // message count as the client knows it.
    QCoro::Task<qint64> select(QString path, bool refresh = false);
    // ENABLE QRESYNC (or CONDSTORE) once, where the server offers it.
    QCoro::Task<> enableExtensions();
    QCoro::Task<> expungeUids(QByteArray uidSet);
    // `size`: the message's RFC822.SIZE, which bounds what the server may send; 0 when not known.
    QCoro::Task<MailBody> loadByParts(QString path, qint64 uid, qint64 size);
    QCoro::Task<MailBody> loadWhole(QString path, qint64 uid, qint64 size);
    // BODY.PEEK[] of the message in the selected folder; held when it is small enough.
    QCoro::Task<QByteArray> wholeMessage(QString path, qint64 uid, qint64 size);
    // The held bytes of a message in the selected folder, none when not held.
    std::optional<QByteArray> heldMessage(const QString &path, qint64 uid) const;
    // An attached message by its part number: BODY[n] checked against the part's size and shape,
    // else cut from the whole message.
    QCoro::Task<QByteArray> attachedMessage(QString path, qint64 uid, QString fetchId, BodyPart part, qint64 size);

    QPointer<ImapClient> _client;
    bool _gmail;
    Clock &_clock;
    std::optional<QString> _selectedPath;
    // The list of the last LIST, for operations that may do with it.
    std::optional<QList<RemoteFolder>> _folders;
    struct HeldMessage {
        QString path;
        qint64 uidValidity = 0;
        qint64 uid = 0;
        QByteArray raw;
    };
    std::deque<HeldMessage> _held; // the last loaded first
    bool _enableTried = false;
    bool _condstore = false;
    bool _qresync = false;
    Lifetime _lifetime;
};

} // namespace velmo
