#pragma once

// ImapConnection: the engine under ImapClient. It owns one connection and runs commands on it:
// tags, the queue that sends commands one at a time in the order they were issued, the reader that
// cuts the stream into responses (imap_parser.h) and hands each to the command it belongs to, the
// time limits, IDLE, and the state that untagged data keeps (capabilities, the selected mailbox's
// counts). ImapClient adds the typed commands on top.
//
// Limits, on the injected clock: a write fails after 20 s without progress and a command after 60 s
// without any byte from the server (inactivity, so large transfers go on); an IDLE that the server
// confirmed has no limit. What the server sends is bounded too: a FETCH answer by what its command
// asked for (imap_fetch_request.h), any other response by the framer's default, what one command
// collects by kMaxCollectedBytes; past a bound the reader stops with ImapResponseTooLargeError.
// Failures: HostNotFoundError, SocketError, ConnectionLostError, TlsError, TimeoutError,
// MailProtocolError (ImapResponseTooLargeError among them), ServerResponseError. abort() drops the
// connection at once (pending commands fail with ConnectionLostError); every later command fails
// too: a client is not reused; nor is one whose reader stopped.
//
// Safety: certificates and host names are verified (TlsSettings adds CAs, never skips checks);
// startTls() fails closed and drops the connection when the server does not offer STARTTLS, refuses
// it, or sends anything before the handshake; strings never end a command early (ImapCommand);
// credentials never reach the log.

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/async/completion.h"
#include "quillbase/connection/mail_transport.h"
#include "quillbase/imap/imap_command.h"
#include "quillbase/imap/imap_fetch_request.h"
#include "quillbase/imap/imap_parser.h"

#include <QByteArrayList>
#include <QHash>
#include <QLoggingCategory>
#include <QObject>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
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

class ImapConnection : public QObject {
    Q_OBJECT
public:
    explicit ImapConnection(Clock &clock, ImapClientOptions options, QObject *parent = nullptr);
    ~ImapConnection() override;

    // Connects (TLS from the first byte with `tls`) and reads the greeting and the capabilities.
    QCoro::Task<> connectToServer(QString host, quint16 port, bool tls);
    // Upgrades a plain connection; capabilities are read again over TLS. Throws TlsError and drops
    // the connection when STARTTLS is not offered, refused, or data arrives before the handshake.
    QCoro::Task<> startTls();
    QCoro::Task<QByteArrayList> capability();

    // Any command; fails with ServerResponseError on NO or BAD.
    QCoro::Task<ImapResult> execute(ImapCommand command);

    // Starts IDLE and returns once the server confirmed it; other commands wait until endIdle().
    QCoro::Task<> idle();
    // Sends DONE, which ends IDLE, and waits for the server's answer to the IDLE command.
    QCoro::Task<> endIdle();
    bool isIdling() const { return _idling; }
    // Fails at once while IDLE runs (the connection is to be dropped instead).
    QCoro::Task<> logout();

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
    // What went over this connection so far, in both directions (for measurements).
    qint64 bytesSent() const;
    qint64 bytesReceived() const;
    // Tagged commands sent so far (for measurements).
    qint64 commandsSent() const { return _tagCounter; }
    // The most memory the reader held at once for one response (for measurements).
    qint64 peakReadBytes() const { return _framer.peakBytes(); }
    // Untagged responses one command may collect, in bytes as they came.
    static constexpr qint64 kMaxCollectedBytes = ImapFetchRequest::kAnswersBytes;

Q_SIGNALS:
    // The selected mailbox's message count changed (EXISTS, EXPUNGE).
    void existsChanged(qint64 previous, qint64 current);
    void expunged(qint64 sequence);
    // Every untagged response, after the client's own state was updated.
    void untaggedResponse(const velmo::ImapResponse &response);
    // The connection ended without our asking (server closed it, broke, timed out).
    void connectionLost();

protected:
    // One command on its way: the tag it got, what came for it so far, how it ends.
    struct Pending {
        QByteArray tag;
        // Set when the tagged answer came; the result waits in `result` (a Completion hands out
        // copies, and a FETCH result can hold thousands of responses).
        Completion<> done;
        ImapResult result;
        Completion<QString> continuation;
        bool waitingContinuation = false;
        // Continuations after the command was sent (SASL error challenges, the IDLE confirmation).
        std::function<void(const QString &)> onContinuation;
        std::vector<ImapResponse> untagged;
        bool pauseReaderOnOk = false;
        // What a FETCH command asked for: its answers go to `fetched` (or `onFetch`), whichever
        // command of a batch is running when they arrive; other FETCH responses are flag reports,
        // announced through untaggedResponse() only.
        std::shared_ptr<const ImapFetchRequest> fetch;
        // One answer per message, in the order of their first answers.
        std::vector<ImapFetchResponse> fetched;
        QHash<qint64, size_t> fetchedAt;
        // Bytes of what the command collected so far.
        qint64 collected = 0;
        // Takes the answers as they arrive instead of collecting them.
        std::function<void(const ImapFetchResponse &)> onFetch;
    };
    QCoro::Task<ImapResult> run(ImapCommand command, std::shared_ptr<Pending> pending);
    // Sends `commands` back to back; each pending ends with its command's answer or failure.
    QCoro::Task<> runPipelined(std::vector<ImapCommand> commands, std::vector<std::shared_ptr<Pending>> pending);
    void setCapabilities(const std::vector<ImapValue> &atoms);
    // Writes an answer to a continuation outside the command's own sending (a SASL response); a
    // failed write ends the command through the connection.
    void answerContinuation(QByteArray bytes);
    // For the typed commands' own guarded awaits: ends with the connection's destructor.
    Lifetime::Guard lifetimeGuard() const { return _lifetime.guard(); }
    // SELECT and EXAMINE: the counts belong to the new mailbox from the first untagged answer on.
    void beginSelect(const QString &path);
    ImapMailboxState endSelect(bool readOnly);

private:
    QCoro::Task<> readLoop();
    // `bytes`: the response's size as it came.
    void dispatch(ImapResponse response, qint64 bytes);
    void takeFetch(ImapResponse response, qint64 bytes);
    // What one FETCH response may hold while the commands in flight run.
    qint64 fetchResponseLimit() const;
    void handleUntagged(const ImapResponse &response);
    void connectionEnded(std::exception_ptr error);
    // Every command still owed an answer, oldest first; none is left in flight.
    std::vector<std::shared_ptr<Pending>> takeInFlight();
    void armResponseTimer();
    void scheduleResponseCheck(qint64 ms);
    void requireConnected() const;
    ImapLiteralSupport literalSupport() const;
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
    // Every command of the pipelined batch in flight, answered ones included.
    std::vector<std::shared_ptr<Pending>> _batch;
    std::exception_ptr _failure;
    std::unique_ptr<Timer> _responseTimer;
    qint64 _lastActivityMs = 0;
    quint32 _tagCounter = 0;
    // Ended first in the destructor, which fails the commands still waiting.
    Lifetime _lifetime;
};

} // namespace velmo
