#pragma once

// ImapClient: one IMAP connection, driven by coroutines on the UI thread's loop.
//
//   ImapClient client(clock, {.tls = {extraCa}});
//   co_await client.connectToServer(host, 993, /*tls*/ true);  // or false, then startTls()
//   co_await client.login(user, password);                      // capabilities are read again
//   ImapMailboxState box = co_await client.select("INBOX");    // uidValidity, uidNext, exists
//   auto msgs = co_await client.uidFetch("1:*", "(UID FLAGS BODY.PEEK[HEADER.FIELDS (LIST-ID)])");
//   for (const ImapFetchResponse &m : msgs) { m.uid(); m.flags(); m.body("HEADER.FIELDS (LIST-ID)"); }
//   auto uids = co_await client.search(ImapCommand("UID SEARCH").raw("CHARSET UTF-8")
//                                        .raw("X-GM-RAW").string(query));   // 8-bit text → literal
//   co_await client.uidStore("3:5", "+FLAGS", {"\\Seen"});
//   co_await client.uidMove("3:5", "Archive");   // uidCopy, uidExpunge, expunge, append alike
//   co_await client.idle(); …wait for existsChanged…; co_await client.endIdle();
//   co_await client.logout();
//
// A single reader coroutine cuts the server's stream into responses (imap_parser.h). Commands run one
// at a time in the order they were issued; each collects the untagged responses that arrive while it
// runs (ImapResult::untagged) and fails with ServerResponseError on NO or BAD. Untagged data also
// updates the client's state (capabilities, the selected mailbox's counts) and is announced through
// ImapConnection's signals. execute() sends any command built with ImapCommand; values come back as parsed
// trees (ImapValue) whose literals are raw bytes; ImapFetchResponse reads the items of FETCH.
//
// Limits, failures and safety: imap_connection.h, the engine this class adds the typed commands to.

#include "quillbase/imap/imap_connection.h"

#include <QByteArrayList>
#include <QDateTime>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace velmo {

// What one command of ImapClient::uidFetchPipelined() got.
struct ImapFetchAnswer {
    // Its answers (imap_fetch_request.h), whenever in the batch they arrived.
    std::vector<ImapFetchResponse> responses;
    // Null when the server accepted the command, else its ServerResponseError.
    std::exception_ptr refusal;
};

// One mailbox of a LIST answer.
struct ImapMailboxInfo {
    QString path; // decoded from modified UTF-7
    QByteArray wireName;
    QByteArrayList attributes; // as the server wrote them: "\\HasNoChildren", "\\Sent"
    QChar delimiter; // null when the server has no hierarchy
    bool hasAttribute(QByteArrayView attribute) const;
    // The last segment of the path.
    QString name() const;
};

// UIDPLUS answers of APPEND (APPENDUID) and COPY/MOVE (COPYUID).
struct ImapUidPlus {
    qint64 uidValidity = 0;
    QByteArray sourceUids; // sequence set, COPYUID only
    QByteArray uids; // sequence set of the new messages
    static std::optional<ImapUidPlus> from(const ImapResult &result);
};

class ImapClient : public ImapConnection {
    Q_OBJECT
public:
    explicit ImapClient(Clock &clock = Clock::system(), ImapClientOptions options = {}, QObject *parent = nullptr);
    ~ImapClient() override;

    QCoro::Task<> login(QString user, QString password);
    // SASL XOAUTH2 (initial response when SASL-IR is offered).
    QCoro::Task<> authenticateXOAuth2(QString user, QString accessToken);

    QCoro::Task<std::vector<ImapMailboxInfo>> list(QString reference = {}, QString pattern = QStringLiteral("*"));
    QCoro::Task<ImapMailboxState> select(QString path);
    QCoro::Task<ImapMailboxState> examine(QString path);
    // FETCH / UID FETCH with a sequence set ("1:*", "3,5:7") and an item list ("(UID FLAGS)"): the
    // answers, one per message (a second answer's items join the first one's, replacing those of the
    // same name), in the order they came.
    // Only answers count: a response for a message not asked for, or without every item asked (a
    // flag report of another client's change), is left out (imap_fetch_request.h). What an answer
    // may hold is bounded by what was asked; `contentBytes` is the size of the whole content asked
    // for (BODY[] of a message of that RFC822.SIZE, parts of those sizes). Past the bound the
    // command fails with ImapResponseTooLargeError and the connection is dropped.
    QCoro::Task<std::vector<ImapFetchResponse>> fetch(QByteArray sequenceSet, QByteArray items);
    QCoro::Task<std::vector<ImapFetchResponse>> uidFetch(QByteArray uidSet, QByteArray items);
    QCoro::Task<std::vector<ImapFetchResponse>> uidFetch(QByteArray uidSet, QByteArray items, qint64 contentBytes);
    // Several UID FETCH commands (UID set, item list) sent back to back without waiting for the
    // answers (pipelining): one task per request, in order. A command the server refuses (NO, BAD)
    // gives its ServerResponseError in `refusal`, which costs only that command; a broken
    // connection fails every task. A server may run such commands at once and mix their answers:
    // each answer goes to the first command of the batch it answers. Commands issued later wait
    // until the whole batch is answered. With `onAnswer`, each answer is handed to it as soon as it
    // is read (before the next one is, and before its command's task ends) instead of landing in
    // `responses`; it must not throw.
    std::vector<QCoro::Task<ImapFetchAnswer>>
    uidFetchPipelined(std::vector<std::pair<QByteArray, QByteArray>> requests,
                      std::function<void(const ImapFetchResponse &)> onAnswer = {});
    // Runs a SEARCH or UID SEARCH command and returns the numbers of its SEARCH answers, in order.
    QCoro::Task<std::vector<qint64>> search(ImapCommand command);
    // UID STORE set action flags, e.g. ("3:4", "+FLAGS.SILENT", {"\\Seen"}).
    QCoro::Task<ImapResult> uidStore(QByteArray uidSet, QByteArray action, QByteArrayList flags);
    QCoro::Task<ImapResult> uidCopy(QByteArray uidSet, QString target);
    QCoro::Task<ImapResult> uidMove(QByteArray uidSet, QString target);
    QCoro::Task<ImapResult> uidExpunge(QByteArray uidSet);
    QCoro::Task<ImapResult> expunge();
    QCoro::Task<ImapResult> append(QString path, QByteArray message, QByteArrayList flags = {},
                                   QDateTime internalDate = {});
    QCoro::Task<> noop();

private:
    QCoro::Task<ImapFetchAnswer> fetchAnswers(std::shared_ptr<Pending> pending);
    QCoro::Task<std::vector<ImapFetchResponse>> fetchMessages(bool byUid, QByteArray set, QByteArray items,
                                                              std::optional<qint64> contentBytes);
    QCoro::Task<ImapMailboxState> openMailbox(QByteArray verb, QString path);
    QCoro::Task<> afterLogin(ImapResult result);
};

} // namespace velmo
