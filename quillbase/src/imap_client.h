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
//   co_await client.idle(); …wait for existsChanged…; co_await client.done();
//   co_await client.logout();
//
// A single reader coroutine cuts the server's stream into responses (imap_parser.h). Commands run one
// at a time in the order they were issued; each collects the untagged responses that arrive while it
// runs (ImapResult::untagged) and fails with ServerResponseError on NO or BAD. Untagged data also
// updates the client's state (capabilities, the selected mailbox's counts) and is announced through
// the signals below. execute() sends any command built with ImapCommand; values come back as parsed
// trees (ImapValue) whose literals are raw bytes; ImapFetchResponse reads the items of FETCH.
//
// Limits, on the injected clock: a write fails after 20 s without progress and a command after 60 s
// without any byte from the server (inactivity, so large transfers go on); an IDLE that the server
// confirmed has no limit. Failures: HostNotFoundError, SocketError, ConnectionLostError, TlsError,
// TimeoutError, MailProtocolError, ServerResponseError. abort() drops the connection at once (pending
// commands fail with ConnectionLostError); every later command fails too: a client is not reused.
//
// Safety: certificates and host names are verified (TlsSettings adds CAs, never skips checks);
// startTls() fails closed and drops the connection when the server does not offer STARTTLS, refuses
// it, or sends anything before the handshake; strings never end a command early (ImapCommand);
// credentials never reach the log.

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/async/completion.h"
#include "imap_command.h"
#include "imap_parser.h"
#include "mail_transport.h"

#include <QByteArrayList>
#include <QDateTime>
#include <QLoggingCategory>
#include <QObject>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcImap)

namespace velmo {

struct ImapClientOptions {
    qint64 writeTimeoutMs = 20'000;
    qint64 responseTimeoutMs = 60'000;
    TlsSettings tls;
};

// The outcome of a command that the server accepted.
struct ImapResult {
    QByteArray status; // "OK"
    ImapValue code; // response code of the tagged OK (APPENDUID, COPYUID…), NIL when none
    QString text;
    std::vector<ImapResponse> untagged;
};

// What one command of ImapClient::uidFetchPipelined() got.
struct ImapFetchAnswer {
    // The FETCH answers with a UID item that arrived while the command was the oldest one running.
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

// What the client knows of the selected mailbox: filled by SELECT, kept up to date by later EXISTS
// and EXPUNGE reports.
struct ImapMailboxState {
    QString path;
    qint64 exists = 0;
    qint64 recent = 0;
    qint64 uidValidity = 0; // 0 when the server gave none
    std::optional<qint64> uidNext;
    std::optional<qint64> highestModSeq;
    QByteArrayList flags;
    QByteArrayList permanentFlags;
    bool readOnly = false;
};

// UIDPLUS answers of APPEND (APPENDUID) and COPY/MOVE (COPYUID).
struct ImapUidPlus {
    qint64 uidValidity = 0;
    QByteArray sourceUids; // sequence set, COPYUID only
    QByteArray uids; // sequence set of the new messages
    static std::optional<ImapUidPlus> from(const ImapResult &result);
};

class ImapClient : public QObject {
    Q_OBJECT
public:
    explicit ImapClient(Clock &clock = Clock::system(), ImapClientOptions options = {}, QObject *parent = nullptr);
    ~ImapClient() override;

    // Connects (TLS from the first byte with `tls`) and reads the greeting and the capabilities.
    QCoro::Task<> connectToServer(QString host, quint16 port, bool tls);
    // Upgrades a plain connection; capabilities are read again over TLS. Throws TlsError and drops
    // the connection when STARTTLS is not offered, refused, or data arrives before the handshake.
    QCoro::Task<> startTls();
    QCoro::Task<> login(QString user, QString password);
    // SASL XOAUTH2 (initial response when SASL-IR is offered).
    QCoro::Task<> authenticateXOAuth2(QString user, QString accessToken);
    QCoro::Task<QByteArrayList> capability();

    QCoro::Task<std::vector<ImapMailboxInfo>> list(QString reference = {}, QString pattern = QStringLiteral("*"));
    QCoro::Task<ImapMailboxState> select(QString path);
    QCoro::Task<ImapMailboxState> examine(QString path);
    // FETCH / UID FETCH with a sequence set ("1:*", "3,5:7") and an item list ("(UID FLAGS)").
    QCoro::Task<std::vector<ImapFetchResponse>> fetch(QByteArray sequenceSet, QByteArray items);
    QCoro::Task<std::vector<ImapFetchResponse>> uidFetch(QByteArray uidSet, QByteArray items);
    // Several UID FETCH commands (UID set, item list) sent back to back without waiting for the
    // answers (pipelining): one task per request, in order. A command the server refuses (NO, BAD)
    // gives its ServerResponseError in `refusal`, which costs only that command; a broken
    // connection fails every task. A server may run such commands at once and mix their answers: an
    // answer goes to the oldest command still running when it arrives, so callers whose requests
    // may be mixed match answers by UID. Commands issued later wait until the whole batch is answered.
    // With `onAnswer`, each FETCH answer with a UID is handed to it as soon as it is read (before the
    // next one is, and before its command's task ends) instead of landing in `responses`; it must not
    // throw.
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
    // Starts IDLE and returns once the server confirmed it; other commands wait until done().
    QCoro::Task<> idle();
    // Ends IDLE and waits for the server's answer to it.
    QCoro::Task<> done();
    bool isIdling() const { return _idling; }
    // Fails at once while IDLE runs (the connection is to be dropped instead).
    QCoro::Task<> logout();

    // Any command; fails with ServerResponseError on NO or BAD.
    QCoro::Task<ImapResult> execute(ImapCommand command);

    // Drops the connection at once.
    void abort();
    // Closes the socket politely; never throws.
    QCoro::Task<> disconnectFromServer();
    bool isConnected() const;

    const QByteArrayList &capabilities() const { return _capabilities; }
    bool hasCapability(QByteArrayView name) const;
    const ImapMailboxState &selectedMailbox() const { return _mailbox; }
    bool hasSelectedMailbox() const { return _selected; }
    const ImapClientOptions &options() const { return _options; }

    // Compact sequence set of numbers: {1,2,3,7} → "1:3,7". Empty for an empty list.
    static QByteArray sequenceSet(std::vector<qint64> numbers);

Q_SIGNALS:
    // The selected mailbox's message count changed (EXISTS, EXPUNGE).
    void existsChanged(qint64 previous, qint64 current);
    void expunged(qint64 sequence);
    // Every untagged response, after the client's own state was updated.
    void untaggedResponse(const velmo::ImapResponse &response);
    // The connection ended without our asking (server closed it, broke, timed out).
    void connectionLost();

private:
    struct Pending;
    QCoro::Task<ImapResult> run(ImapCommand command, std::shared_ptr<Pending> pending);
    QCoro::Task<> runPipelined(std::vector<ImapCommand> commands, std::vector<std::shared_ptr<Pending>> pending);
    QCoro::Task<ImapFetchAnswer> fetchAnswers(std::shared_ptr<Pending> pending);
    QCoro::Task<ImapMailboxState> openMailbox(QByteArray verb, QString path);
    QCoro::Task<> readLoop();
    void dispatch(ImapResponse response);
    void handleUntagged(const ImapResponse &response);
    void connectionEnded(std::exception_ptr error);
    // Every command still owed an answer, oldest first; none is left in flight.
    std::vector<std::shared_ptr<Pending>> takeInFlight();
    void armResponseTimer();
    void scheduleResponseCheck(qint64 ms);
    void requireConnected() const;
    QCoro::Task<> afterLogin(ImapResult result);
    void setCapabilities(const std::vector<ImapValue> &atoms);
    QByteArray nextTag();

    Clock &_clock;
    ImapClientOptions _options;
    std::unique_ptr<MailTransport> _transport;
    ImapResponseFramer _framer;
    QByteArrayList _capabilities;
    ImapMailboxState _mailbox;
    bool _selected = false;
    bool _connected = false;
    bool _closing = false;
    bool _idling = false;
    bool _readerPaused = false;
    bool _awaitingGreeting = false;
    Completion<> _resumeReader;
    Completion<ImapResponse> _greeting;
    Completion<> _queueTail;
    Completion<> _idleSlot;
    // The command the server answers now: untagged data goes to it.
    std::shared_ptr<Pending> _current;
    // Pipelined commands sent after _current and not answered yet, in the order sent.
    std::deque<std::shared_ptr<Pending>> _pipelined;
    std::exception_ptr _failure;
    std::unique_ptr<Timer> _responseTimer;
    qint64 _lastActivityMs = 0;
    quint32 _tagCounter = 0;
    // Ended first in the destructor, which fails the commands still waiting.
    Lifetime _lifetime;
};

} // namespace velmo
