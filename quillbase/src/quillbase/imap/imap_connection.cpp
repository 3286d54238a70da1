/*
 * Runs IMAP commands over one MailTransport and keeps the state that the server's untagged data
 * describes. Commands are serialised through a chain of completions: each waits for the previous
 * command's `_queueTail`, becomes `_current`, writes its segments, and resolves when readLoop()
 * hands the matching tagged answer to dispatch(). The reader runs on its own from connect on; it
 * frames responses, routes continuations, tagged answers, untagged data and FETCH answers to the
 * right Pending, and ends every waiter through connectionEnded() when it stops. A single
 * inactivity timer, restarted by each read, aborts the transport when a command goes unanswered.
 */
#include "quillbase/imap/imap_connection.h"

#include "core/async/guarded.h"
#include "core/errors/velmo_error.h"
#include "core/logging/log.h"
#include "quillbase/imap/imap_sequence_set.h"

#include <algorithm>
#include <utility>

// With QtInfoMsg as the default threshold, the C:/S: protocol trace written with qCDebug stays
// hidden unless the category is enabled.
Q_LOGGING_CATEGORY(lcImap, "velmo.imap", QtInfoMsg)

namespace velmo {

namespace {
// Error text for waits that end because the client was destroyed while they were pending.
const QString kGone = QStringLiteral("IMAP client destroyed");

// Awaits the task and swallows any exception, so a write that nobody awaits cannot leak a failure;
// a broken stream is reported by the reader instead.
QCoro::Task<> ignoreFailure(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
    }
}
} // namespace

ImapConnection::ImapConnection(Clock &clock, ImapClientOptions options, QObject *parent)
    : QObject(parent), _clock(clock), _options(std::move(options))
{
    // The chain of commands starts with a completed tail, so the first command does not wait.
    _queueTail.setValue();
}

ImapConnection::~ImapConnection()
{
    // Ended first, so every guarded await woken below sees the client gone and returns without
    // touching members.
    _lifetime.end();
    // Dropped before the members go, so its callback never runs on a destroyed object.
    _responseTimer.reset();
    auto error = std::make_exception_ptr(CancelledError(kGone));
    for (const auto &p : takeInFlight()) {
        p->continuation.setError(error);
        p->done.setError(error);
    }
    _greeting.setError(error);
    // Wakes a reader that is paused after STARTTLS, so its coroutine can finish.
    _resumeReader.setValue();
    // Releases commands queued behind a running IDLE.
    _idleSlot.setValue();
    // Destroyed last, after every waiter has been told.
    _transport.reset();
}

QByteArray ImapConnection::nextTag()
{
    // The counter is raised before use, so the first tag is "V0001"; rightJustified pads but never
    // cuts, so tag 12345 becomes "V12345".
    return 'V' + QByteArray::number(++_tagCounter).rightJustified(4, '0');
}

bool ImapConnection::isConnected() const
{
    return _connected && !_failure && _transport && _transport->isOpen();
}

void ImapConnection::requireConnected() const
{
    // A recorded failure is rethrown as it stands, so later commands report the original cause
    // rather than a generic loss.
    if (_failure)
        std::rethrow_exception(_failure);
    if (!_connected || !_transport)
        throw ConnectionLostError(QStringLiteral("IMAP client is not connected"));
}

bool ImapConnection::hasCapability(QByteArrayView name) const
{
    for (const QByteArray &c : _capabilities) {
        // Stored names are already upper case; the case-insensitive compare also lets callers pass
        // any case.
        if (QByteArrayView(c).compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

void ImapConnection::setCapabilities(const std::vector<ImapValue> &atoms)
{
    _capabilities.clear();
    for (const ImapValue &v : atoms) {
        // Drops non-atoms and the leading CAPABILITY keyword of a response code: "[CAPABILITY
        // IMAP4rev1 idle]" gives ["IMAP4REV1", "IDLE"].
        if (v.isAtom() && !v.isAtom("CAPABILITY"))
            _capabilities << v.bytes().toUpper();
    }
}

void ImapConnection::armResponseTimer()
{
    // No limit while nothing is owed, during a confirmed IDLE, or when the limit is zero or
    // negative.
    if (!_current || _idling || _options.responseTimeoutMs <= 0) {
        _responseTimer.reset();
        return;
    }
    // Called for every chunk read: note the time and keep the one timer, which looks again when it
    // fires (a timer per chunk would cost more than the parsing).
    _lastActivityMs = _clock.nowMs();
    if (_responseTimer && _responseTimer->isActive())
        return;
    scheduleResponseCheck(_options.responseTimeoutMs);
}

void ImapConnection::scheduleResponseCheck(qint64 ms)
{
    // When it fires, the check measures the quiet time since the last chunk; with a 60000 ms limit
    // and the last chunk 45000 ms ago, it reschedules itself for 15000 ms instead of aborting.
    _responseTimer = _clock.singleShot(ms, [this] {
        if (!_current || _idling)
            return;
        const qint64 quiet = _clock.nowMs() - _lastActivityMs;
        if (quiet < _options.responseTimeoutMs) {
            scheduleResponseCheck(_options.responseTimeoutMs - quiet);
            return;
        }
        qCWarning(lcImap) << "no answer from the server for" << _options.responseTimeoutMs << "ms";
        // Aborting the transport makes the pending read fail, so readLoop() ends the connection
        // and every waiting command fails with this TimeoutError.
        if (_transport)
            _transport->abort(std::make_exception_ptr(TimeoutError(QStringLiteral("IMAP response"))));
    });
}

// ---- connection

QCoro::Task<> ImapConnection::connectToServer(QString host, quint16 port, bool tls)
{
    const Lifetime::Guard alive = _lifetime.guard();
    // A connection object is used for one connection only; a second call fails even after a
    // disconnect.
    if (_transport)
        throw SocketError(QStringLiteral("IMAP client already connected once"));
    _transport = std::make_unique<MailTransport>(_clock, _options.tls, _options.writeTimeoutMs);
    qCDebug(lcImap).noquote() << "connecting to" << host << port << (tls ? "tls" : "plain");
    try {
        co_await guarded(alive, _transport->connectTo(host, port, tls, _options.responseTimeoutMs), kGone);
    } catch (...) {
        // Only while the object still exists is the failure recorded and the transport aborted;
        // after destruction no member may be touched.
        if (alive) {
            _failure = std::current_exception();
            _transport->abort(_failure);
        }
        throw;
    }
    _connected = true;
    // Makes dispatch() hand the first response to `_greeting` instead of routing it as a reply.
    _awaitingGreeting = true;
    // A fresh completion per connect; the local handle is the one awaited below.
    _greeting = Completion<ImapResponse>();
    Completion<ImapResponse> greeting = _greeting;
    // The greeting is owed within the response limit like any answer.
    auto limit = _clock.singleShot(_options.responseTimeoutMs, [this] {
        if (_transport)
            _transport->abort(std::make_exception_ptr(TimeoutError(QStringLiteral("IMAP greeting"))));
    });
    // Started and left running: it reads until the connection ends and feeds every response to
    // dispatch().
    readLoop();
    ImapResponse hello = co_await guarded(alive, greeting, kGone);
    limit.reset();
    // Only an untagged status response other than BYE is taken as a greeting; anything else fails
    // the connection with ServerClosedError.
    if (hello.name == "BYE" || !hello.isStatus() || hello.kind != ImapResponseKind::Untagged) {
        _failure = std::make_exception_ptr(ServerClosedError(QStringLiteral("greeting: ") + hello.text));
        _transport->abort(_failure);
        std::rethrow_exception(_failure);
    }
    // A greeting that carried a CAPABILITY code has already filled the list, saving a round trip.
    if (_capabilities.isEmpty())
        co_await capability();
}

QCoro::Task<> ImapConnection::startTls()
{
    const Lifetime::Guard alive = _lifetime.guard();
    requireConnected();
    // Records the failure, drops the connection and throws, so STARTTLS never continues on plain
    // text after any refusal.
    auto refuse = [this](QString why) {
        _failure = std::make_exception_ptr(TlsError(why));
        _transport->abort(_failure);
        std::rethrow_exception(_failure);
    };
    if (_transport->isEncrypted())
        refuse(QStringLiteral("STARTTLS on an encrypted connection"));
    if (!hasCapability("STARTTLS"))
        refuse(QStringLiteral("the server does not offer STARTTLS"));
    auto pending = std::make_shared<Pending>();
    // Makes dispatch() pause the reader as soon as the tagged OK arrives, before any later bytes
    // are parsed as plain text.
    pending->pauseReaderOnOk = true;
    try {
        co_await guarded(alive, run(ImapCommand("STARTTLS"), pending), kGone);
    } catch (const ServerResponseError &e) {
        refuse(QStringLiteral("STARTTLS refused: ") + e.serverText());
    }
    // Anything the server sent after its OK would be read as if it came over TLS.
    if (_framer.pendingBytes() > 0 || _transport->bytesAvailable() > 0)
        refuse(QStringLiteral("the server sent data before the TLS handshake"));
    try {
        co_await guarded(alive, _transport->startTls(_options.responseTimeoutMs), kGone);
    } catch (...) {
        if (alive) {
            _failure = std::current_exception();
            _transport->abort(_failure);
            // Wakes the paused reader so it sees `_failure` and ends the connection.
            _resumeReader.setValue();
        }
        throw;
    }
    // The list heard before TLS is discarded and asked for again over the encrypted stream.
    _capabilities.clear();
    _readerPaused = false;
    _resumeReader.setValue();
    co_await capability();
}

QCoro::Task<QByteArrayList> ImapConnection::capability()
{
    // Capabilities may also come in the tagged OK's response code; dispatch() stores those before
    // this loop runs.
    ImapResult r = co_await execute(ImapCommand("CAPABILITY"));
    for (const ImapResponse &u : r.untagged) {
        if (u.name == "CAPABILITY")
            setCapabilities(u.data);
    }
    // Coroutine rule 2 (README, "Coroutine rules"): a copy, the member stays.
    QByteArrayList copy = _capabilities;
    co_return copy;
}

// ---- commands

QCoro::Task<ImapResult> ImapConnection::execute(ImapCommand command)
{
    // Each command gets its own Pending; run() fills in the tag when the command's turn comes.
    return run(std::move(command), std::make_shared<Pending>());
}

QCoro::Task<ImapResult> ImapConnection::run(ImapCommand command, std::shared_ptr<Pending> p)
{
    const Lifetime::Guard alive = _lifetime.guard();
    requireConnected();
    // Chains the command behind the last one issued: with A, B and C issued in that order, B waits
    // for A's `mine` and C for B's.
    Completion<> previous = _queueTail;
    Completion<> mine;
    _queueTail = mine;
    try {
        co_await guarded(alive, previous, kGone);
        // Checked again, as the connection may have ended while earlier commands ran.
        requireConnected();
        p->tag = nextTag();
        _current = p;
        // A sensitive command logs only its tag and verb; others log at most 200 bytes of the
        // first piece, passed through the redactor.
        if (command.isSensitive())
            qCDebug(lcImap).noquote() << "C:" << p->tag << command.verb() << "***";
        else
            qCDebug(lcImap).noquote() << "C:"
                                      << redactProtocolLine(p->tag + ' ' + command.pieces().front().bytes.left(200));

        // Literals the server takes without a continuation stay inside a segment; only
        // synchronising ones cut the command.
        std::vector<QByteArray> segments = command.encode(p->tag, literalSupport());
        // Each segment but the last ends in a literal's announcement the server must confirm.
        for (size_t i = 0; i + 1 < segments.size(); ++i) {
            // A fresh continuation per literal, as the previous one is already resolved.
            p->continuation = Completion<QString>();
            p->waitingContinuation = true;
            Completion<QString> go = p->continuation;
            co_await guarded(alive, _transport->write(std::move(segments[i])), kGone);
            armResponseTimer();
            co_await guarded(alive, go, kGone);
        }
        co_await guarded(alive, _transport->write(std::move(segments.back())), kGone);
        // The tagged answer may already have arrived while the write finished, moving `_current`
        // on; arming then would time a later command.
        if (_current == p)
            armResponseTimer();
        co_await guarded(alive, p->done, kGone);
        // Moved out of the Pending so a large FETCH result is not copied.
        ImapResult result = std::move(p->result);
        // Releases the next queued command.
        mine.setValue();
        co_return result;
    } catch (...) {
        // Clears `_current` only when it still points at this command and its completion has
        // already ended.
        if (alive && _current == p && p->done.isDone())
            _current.reset();
        // A command that failed half-sent (a write error) leaves the stream unusable.
        if (alive && !p->done.isDone() && _transport && _current == p) {
            _failure = std::current_exception();
            _transport->abort(_failure);
        }
        // Set on failure too, or every queued command after this one would wait forever.
        mine.setValue();
        throw;
    }
}

QCoro::Task<> ImapConnection::runPipelined(std::vector<ImapCommand> commands, std::vector<std::shared_ptr<Pending>> ps)
{
    const Lifetime::Guard alive = _lifetime.guard();
    // Tells whether a Pending belongs to this batch, so the cleanup leaves other commands' state
    // alone.
    auto ours = [&ps](const std::shared_ptr<Pending> &p) {
        return p && std::find(ps.begin(), ps.end(), p) != ps.end();
    };
    std::exception_ptr refused;
    try {
        requireConnected();
    } catch (...) {
        refused = std::current_exception();
    }
    // Not connected: each Pending fails at once and the queue is left untouched.
    if (refused) {
        for (const auto &p : ps)
            p->done.setError(refused);
        co_return;
    }
    Completion<> previous = _queueTail;
    Completion<> mine;
    _queueTail = mine;
    try {
        co_await guarded(alive, previous, kGone);
        requireConnected();
        QByteArray out;
        for (size_t i = 0; i < commands.size(); ++i) {
            ps[i]->tag = nextTag();
            qCDebug(lcImap).noquote() << "C:"
                                      << redactProtocolLine(ps[i]->tag + ' '
                                                            + commands[i].pieces().front().bytes.left(200));
            // Only raw tokens here: a literal would need a continuation between the commands.
            Q_ASSERT(!commands[i].hasLiterals());
            // Default literal support; the assertion above rules out literals, so each command
            // encodes to a single segment.
            out += commands[i].encode(ps[i]->tag, {}).front();
        }
        // The first command is answered first; the rest wait in `_pipelined` in the order sent,
        // and `_batch` keeps all of them until the whole batch is done.
        _current = ps.front();
        _pipelined.assign(ps.begin() + 1, ps.end());
        _batch = ps;
        QCoro::Task<> writing = _transport->write(std::move(out));
        // The caller may keep the loop busy before it awaits the answers: send now.
        _transport->flush();
        requireOwner(alive, kGone);
        co_await guarded(alive, std::move(writing), kGone);
        if (ours(_current))
            armResponseTimer();
        // Each command's completion is awaited in turn and its failure ignored here; after
        // destruction the loop stops at once.
        for (const auto &p : ps) {
            Completion<> done = p->done;
            try {
                co_await done;
            } catch (...) {
                // Each command's own task reports its failure.
            }
            if (!alive) {
                mine.setValue();
                co_return;
            }
        }
        _batch.clear();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (alive) {
            _batch.clear();
            // Some command of this batch is still unanswered, so the stream cannot be trusted and
            // the connection is dropped.
            const bool unanswered = ours(_current) || std::any_of(_pipelined.begin(), _pipelined.end(), ours);
            // A batch that failed half-sent (a write error) leaves the stream unusable.
            if (unanswered && _transport) {
                _failure = error;
                _transport->abort(_failure);
            }
        }
        for (const auto &p : ps) {
            p->continuation.setError(error);
            p->done.setError(error);
        }
    }
    mine.setValue();
}

QCoro::Task<> ImapConnection::idle()
{
    const Lifetime::Guard alive = _lifetime.guard();
    requireConnected();
    // Only one IDLE at a time; the queue already serialises commands, but a second IDLE would wait
    // behind the first indefinitely.
    if (_idling)
        throw SocketError(QStringLiteral("IDLE already running"));
    Completion<> previous = _queueTail;
    Completion<> mine;
    _queueTail = mine;
    auto p = std::make_shared<Pending>();
    try {
        co_await guarded(alive, previous, kGone);
        requireConnected();
        p->tag = nextTag();
        // The server's "+" confirms the IDLE; dispatch() resolves `continuation` with it.
        p->waitingContinuation = true;
        Completion<QString> go = p->continuation;
        _current = p;
        qCDebug(lcImap).noquote() << "C:" << p->tag << "IDLE";
        co_await guarded(alive, _transport->write(p->tag + " IDLE\r\n"), kGone);
        armResponseTimer();
        co_await guarded(alive, go, kGone);
        // `mine` is not set here: stored as the IDLE slot, it holds the queue so later commands
        // wait until endIdle() releases it, and the timer stops since a confirmed IDLE has no
        // limit.
        _idling = true;
        _idleSlot = mine;
        _responseTimer.reset();
    } catch (...) {
        // Any failure before confirmation releases the queue at once.
        if (alive && _current == p)
            _current.reset();
        mine.setValue();
        throw;
    }
}

QCoro::Task<> ImapConnection::endIdle()
{
    const Lifetime::Guard alive = _lifetime.guard();
    if (!_idling || !_current)
        throw SocketError(QStringLiteral("DONE without IDLE"));
    // The IDLE's Pending is still current; its tagged answer comes after DONE.
    auto p = _current;
    Completion<> slot = _idleSlot;
    // Cleared before writing so armResponseTimer() times the answer to DONE and dispatch() routes
    // untagged data to the command again.
    _idling = false;
    try {
        requireConnected();
        qCDebug(lcImap).noquote() << "C: DONE";
        co_await guarded(alive, _transport->write("DONE\r\n"), kGone);
        armResponseTimer();
        co_await guarded(alive, p->done, kGone);
    } catch (...) {
        // Releasing the IDLE slot lets queued commands proceed, whether or not the answer came.
        slot.setValue();
        throw;
    }
    slot.setValue();
}

QCoro::Task<> ImapConnection::logout()
{
    if (_idling)
        throw SocketError(QStringLiteral("LOGOUT while IDLE runs"));
    // Marks the close as asked for, so the server's BYE neither becomes a failure nor leads to
    // connectionLost().
    _closing = true;
    co_await execute(ImapCommand("LOGOUT"));
}

void ImapConnection::abort()
{
    if (_transport)
        _transport->abort(std::make_exception_ptr(ConnectionLostError(QStringLiteral("IMAP connection aborted"))));
}

QCoro::Task<> ImapConnection::disconnectFromServer()
{
    // Set first, so the ending of the connection is not announced as a loss.
    _closing = true;
    if (!_transport)
        co_return;
    try {
        co_await _transport->close();
    } catch (...) {
    }
}

// ---- reading

QCoro::Task<> ImapConnection::readLoop()
{
    const Lifetime::Guard alive = _lifetime.guard();
    try {
        for (;;) {
            // While paused (after STARTTLS's OK) no bytes are parsed; the loop waits to be resumed
            // and ends if a failure was recorded meanwhile.
            if (_readerPaused) {
                Completion<> resume = _resumeReader;
                co_await guarded(alive, resume, kGone);
                if (_failure)
                    std::rethrow_exception(_failure);
                continue;
            }
            QByteArray chunk = co_await guarded(alive, _transport->read(), kGone);
            // Every chunk counts as activity, so a long transfer is not timed out.
            armResponseTimer();
            _framer.append(chunk);
            // Releases the chunk's buffer now that the framer holds its bytes.
            chunk = QByteArray();
            // Rechecked after each response, so a pause set by dispatch() stops parsing before the
            // bytes that follow.
            while (!_readerPaused) {
                // Set per response, because the command being answered, and thus the FETCH limit,
                // may change between two responses.
                _framer.setLimits(fetchResponseLimit(), ImapResponseFramer::kDefaultLimit);
                std::optional<ImapFramedResponse> framed = _framer.next();
                if (!framed)
                    break;
                const qint64 bytes = framed->size();
                // A MailProtocolError or ImapResponseTooLargeError thrown here ends the loop and
                // the connection.
                dispatch(parseImapResponse(std::move(*framed)), bytes);
                // A listener of the signals dispatch() sent may have deleted the client.
                if (!alive)
                    co_return;
                // A BYE recorded by handleUntagged() ends the reader right after its response.
                if (_failure)
                    std::rethrow_exception(_failure);
            }
        }
    } catch (...) {
        if (!alive) // the guarded await ended the loop
            co_return;
        // Fails every waiter and marks the connection as ended.
        connectionEnded(std::current_exception());
    }
}

qint64 ImapConnection::fetchResponseLimit() const
{
    // The largest limit of the commands in flight: a current FETCH allowing 1 MB and a pipelined
    // one allowing 5 MB give 5 MB; with no FETCH, the framer's default.
    qint64 limit = 0;
    if (_current && _current->fetch)
        limit = _current->fetch->answerLimit();
    for (const auto &p : _pipelined) {
        if (p->fetch)
            limit = std::max(limit, p->fetch->answerLimit());
    }
    return limit > 0 ? limit : ImapResponseFramer::kDefaultLimit;
}

void ImapConnection::dispatch(ImapResponse r, qint64 bytes)
{
    if (_awaitingGreeting) {
        _awaitingGreeting = false;
        // A greeting may carry the capabilities in its response code.
        if (r.isStatus() && r.codeName() == "CAPABILITY")
            setCapabilities(r.code.items());
        qCDebug(lcImap).noquote() << "S: *" << r.name << r.text.left(200);
        _greeting.setValue(std::move(r));
        return;
    }
    switch (r.kind) {
    case ImapResponseKind::Continuation: {
        auto p = _current;
        if (!p)
            throw MailProtocolError(QStringLiteral("continuation without a command"));
        // A continuation goes to the wait in run() or idle() first, then to the command's handler;
        // with neither, it is a protocol error that ends the connection.
        if (p->waitingContinuation) {
            p->waitingContinuation = false;
            p->continuation.setValue(r.text);
        } else if (p->onContinuation) {
            p->onContinuation(r.text);
        } else {
            throw MailProtocolError(QStringLiteral("unexpected continuation"));
        }
        return;
    }
    case ImapResponseKind::Tagged: {
        std::shared_ptr<Pending> p;
        // The usual case: the current command's answer moves the next pipelined command up to
        // `_current`.
        if (_current && r.tag == _current->tag) {
            p = std::move(_current);
            if (!_pipelined.empty()) {
                _current = std::move(_pipelined.front());
                _pipelined.pop_front();
            }
        } else {
            // A server that runs pipelined commands at once may finish a later one first.
            const auto it = std::find_if(_pipelined.begin(), _pipelined.end(),
                                         [&r](const std::shared_ptr<Pending> &q) { return q->tag == r.tag; });
            if (it != _pipelined.end()) {
                p = std::move(*it);
                _pipelined.erase(it);
            }
        }
        // An answer no command is waiting for means the stream is out of step.
        if (!p)
            throw MailProtocolError(
                QStringLiteral("answer for an unknown tag %1").arg(QString::fromLatin1(r.tag.left(20))));
        // Any tagged answer ends an IDLE, whether to DONE or because the server ended it.
        _idling = false;
        if (!_current)
            _responseTimer.reset();
        qCDebug(lcImap).noquote() << "S:" << r.tag << r.name << r.text.left(200);
        if (r.name == "OK") {
            if (r.codeName() == "CAPABILITY")
                setCapabilities(r.code.items());
            // Pauses the reader and arms a fresh resume completion that startTls() resolves once
            // TLS is up.
            if (p->pauseReaderOnOk) {
                _readerPaused = true;
                _resumeReader = Completion<>();
            }
            ImapResult result{r.name, std::move(r.code), std::move(r.text), std::move(p->untagged)};
            p->result = std::move(result);
            p->done.setValue();
        } else {
            auto error = std::make_exception_ptr(ServerResponseError(ServerProtocol::Imap, r.name, r.text));
            // A command still waiting for "+" learns of the NO or BAD through the continuation
            // too, so its sending loop wakes.
            if (p->waitingContinuation)
                p->continuation.setError(error);
            p->done.setError(error);
        }
        return;
    }
    case ImapResponseKind::Untagged:
        // The client's own state is updated before listeners hear of it.
        handleUntagged(r);
        Q_EMIT untaggedResponse(r);
        // Nothing reads what an IDLE collects: its reports went out through the signals.
        if (!_current || _idling)
            return;
        if (_current->fetch && r.name == "FETCH") {
            takeFetch(std::move(r), bytes);
            return;
        }
        // Counted as it came, so a command cannot gather unbounded memory from untagged data.
        _current->collected += bytes;
        if (_current->collected > kMaxCollectedBytes)
            throw ImapResponseTooLargeError(
                QStringLiteral("more than %1 bytes of untagged data for one command").arg(kMaxCollectedBytes));
        _current->untagged.push_back(std::move(r));
        return;
    }
}

void ImapConnection::takeFetch(ImapResponse r, qint64 bytes)
{
    // A FETCH response that cannot be read as one is ignored.
    std::optional<ImapFetchResponse> f = ImapFetchResponse::from(std::move(r));
    if (!f)
        return;
    // A server that runs a batch at once may answer a later command while an earlier one runs.
    std::shared_ptr<Pending> owner;
    if (_current->fetch->isAnsweredBy(*f))
        owner = _current;
    for (size_t i = 0; !owner && i < _pipelined.size(); ++i) {
        if (_pipelined[i]->fetch && _pipelined[i]->fetch->isAnsweredBy(*f))
            owner = _pipelined[i];
    }
    // Even after the command's own OK, while its batch runs, to a caller that takes answers as they come.
    if (!owner && std::find(_batch.begin(), _batch.end(), _current) != _batch.end()) {
        for (const auto &p : _batch) {
            if (p->onFetch && p->fetch && p->fetch->isAnsweredBy(*f)) {
                owner = p;
                break;
            }
        }
    }
    if (!owner) {
        // Another client's flag change (or a message we did not ask for): no answer of ours. The
        // next flag comparison or CHANGEDSINCE takes it over.
        qCDebug(lcImap).noquote() << "S: FETCH of message" << f->sequence << "is no answer to" << _current->tag;
        return;
    }
    if (owner->onFetch) {
        owner->onFetch(*f);
        return;
    }
    const qint64 message = *owner->fetch->messageOf(*f);
    owner->collected += bytes;
    // A second answer for the same message is merged: with (FLAGS (\Seen)) first and (FLAGS (\Seen
    // \Flagged) UID 5) later, FLAGS is replaced and UID appended.
    if (const auto at = owner->fetchedAt.constFind(message); at != owner->fetchedAt.constEnd()) {
        // Answered twice (a server that splits its answer, a flags fetch that also takes another
        // client's report): one answer, the later items replacing the earlier ones.
        ImapFetchResponse &into = owner->fetched[*at];
        for (auto &item : f->items) {
            const auto same = std::find_if(into.items.begin(), into.items.end(),
                                           [&item](const auto &known) { return known.first == item.first; });
            if (same != into.items.end())
                same->second = std::move(item.second);
            else
                into.items.push_back(std::move(item));
        }
    } else {
        // Records where the message's answer sits, so later answers for it merge in place.
        owner->fetchedAt.insert(message, owner->fetched.size());
        owner->fetched.push_back(std::move(*f));
    }
    // Checked after storing, so the answer that crosses the limit ends the connection.
    if (owner->collected > owner->fetch->answersLimit())
        throw ImapResponseTooLargeError(QStringLiteral("answers of %1 bytes or more to %2 refused (at most %3)")
                                            .arg(owner->collected)
                                            .arg(QString::fromLatin1(owner->tag))
                                            .arg(owner->fetch->answersLimit()));
}

void ImapConnection::handleUntagged(const ImapResponse &r)
{
    const QByteArray &name = r.name;
    if (name == "EXISTS" && r.number) {
        const qint64 previous = _mailbox.exists;
        _mailbox.exists = *r.number;
        // Also announced when the count stays (a flag change may come as EXISTS); listeners compare.
        Q_EMIT existsChanged(previous, _mailbox.exists);
    } else if (name == "EXPUNGE" && r.number) {
        const qint64 previous = _mailbox.exists;
        // Never below zero, even when an EXPUNGE arrives with no count known.
        if (_mailbox.exists > 0)
            --_mailbox.exists;
        Q_EMIT expunged(*r.number);
        Q_EMIT existsChanged(previous, _mailbox.exists);
    } else if (name == "VANISHED" && !r.data.empty() && !r.data.front().isList()) {
        // QRESYNC reports expunges by UID; "(EARLIER)" ones were counted before.
        if (const auto ranges = parseImapSequenceSet(r.data.back().bytes())) {
            const qint64 previous = _mailbox.exists;
            _mailbox.exists = std::max<qint64>(0, _mailbox.exists - imapSequenceCount(*ranges));
            Q_EMIT existsChanged(previous, _mailbox.exists);
        }
    } else if (name == "RECENT" && r.number) {
        _mailbox.recent = *r.number;
    } else if (name == "CAPABILITY") {
        setCapabilities(r.data);
    } else if (name == "FLAGS" && !r.data.empty()) {
        _mailbox.flags.clear();
        for (const ImapValue &f : r.data[0].items())
            _mailbox.flags << f.bytes();
    } else if (name == "BYE") {
        qCDebug(lcImap).noquote() << "S: * BYE" << r.text.left(200);
        // A BYE during logout or disconnect is expected; otherwise it becomes the failure the
        // reader rethrows.
        if (!_closing)
            _failure = std::make_exception_ptr(ServerClosedError(QStringLiteral("BYE: ") + r.text));
    } else if (r.isStatus()) {
        const QByteArray code = r.codeName();
        // A missing number becomes 0, the value the state uses for no UIDVALIDITY.
        if (code == "UIDVALIDITY")
            _mailbox.uidValidity = r.code[1].number().value_or(0);
        else if (code == "UIDNEXT")
            _mailbox.uidNext = r.code[1].number();
        else if (code == "HIGHESTMODSEQ")
            _mailbox.highestModSeq = r.code[1].number();
        else if (code == "PERMANENTFLAGS") {
            _mailbox.permanentFlags.clear();
            for (const ImapValue &f : r.code[1].items())
                _mailbox.permanentFlags << f.bytes();
        } else if (code == "CAPABILITY") {
            setCapabilities(r.code.items());
        }
    }
}

void ImapConnection::connectionEnded(std::exception_ptr error)
{
    // Remembered so connectionLost() fires only for a connection that was up.
    const bool wasConnected = _connected;
    _connected = false;
    _idling = false;
    _responseTimer.reset();
    // A failure we decided on (time-out, BYE, bad data) explains more than the socket's.
    if (_failure)
        error = _failure;
    else if (_transport && _transport->failure())
        error = _transport->failure();
    _failure = error;
    if (_transport)
        _transport->abort(error);
    qCDebug(lcImap).noquote() << "connection ended:" << describeForLog(error);
    // Taken before waking waiters, because one of them may destroy the client.
    const Lifetime::Guard alive = _lifetime.guard();
    // Commands queued behind an IDLE wait for its slot: released, they fail as not connected
    // instead of waiting for a DONE that can no longer come.
    Completion<> idleSlot = _idleSlot;
    _greeting.setError(error);
    for (const auto &p : takeInFlight()) {
        p->continuation.setError(error);
        p->done.setError(error);
    }
    idleSlot.setValue();
    // Once the client is gone, only the locals may still be used.
    if (!alive)
        return;
    // A reader paused after STARTTLS wakes and sees `_failure`.
    _resumeReader.setValue();
    if (wasConnected && !_closing)
        Q_EMIT connectionLost();
}

std::vector<std::shared_ptr<ImapConnection::Pending>> ImapConnection::takeInFlight()
{
    std::vector<std::shared_ptr<Pending>> out;
    if (_current)
        out.push_back(std::move(_current));
    for (auto &p : _pipelined)
        out.push_back(std::move(p));
    // The batch goes too, so no FETCH answer can be routed to it any more.
    _batch.clear();
    _current.reset();
    _pipelined.clear();
    return out;
}

qint64 ImapConnection::bytesSent() const
{
    return _transport ? _transport->bytesSent() : 0;
}

qint64 ImapConnection::bytesReceived() const
{
    return _transport ? _transport->bytesReceived() : 0;
}

void ImapConnection::beginSelect(const QString &path)
{
    // Reset before SELECT or EXAMINE is sent, so the untagged counts that follow belong to the new
    // mailbox.
    _selected = false;
    _mailbox = ImapMailboxState();
    _mailbox.path = path;
}

ImapMailboxState ImapConnection::endSelect(bool readOnly)
{
    _mailbox.readOnly = readOnly;
    _selected = true;
    // A copy; the member keeps following later EXISTS and EXPUNGE reports.
    return _mailbox;
}

void ImapConnection::answerContinuation(QByteArray bytes)
{
    // The write is not awaited; a failure shows through the transport, whose next read fails and
    // ends the connection.
    if (_transport)
        ignoreFailure(_transport->write(std::move(bytes)));
}

ImapLiteralSupport ImapConnection::literalSupport() const
{
    // Read from the current capabilities on each command, so the list read again after STARTTLS
    // takes effect.
    return {.plus = hasCapability("LITERAL+"), .minus = hasCapability("LITERAL-")};
}

} // namespace velmo
