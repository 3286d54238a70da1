/*
 * Implements an asynchronous IMAP client on top of a MailTransport. Commands queue one after
 * another through a chain of completions; each gets a tag and a Pending record, and a single read
 * loop frames server lines, parses them and dispatches each one to the command it belongs to.
 * Tagged answers finish a Pending with a result or a ServerResponseError. Continuations feed
 * literals, SASL and IDLE, while untagged answers update the selected mailbox's state, emit
 * signals and collect in the current command's result. connectToServer must come first, because it
 * starts the read loop and awaits the greeting; a failure the client decides on is kept in
 * _failure and ends every waiting command.
 */
#include "imap_client.h"

#include "core/async/guarded.h"
#include "core/errors/velmo_error.h"
#include "core/logging/log.h"
#include "modified_utf7.h"

#include <QLocale>

#include <algorithm>

Q_LOGGING_CATEGORY(lcImap, "velmo.imap", QtInfoMsg)

namespace velmo {

// One command in flight, shared between the coroutine that sent it and dispatch(), which finishes
// it from the read loop.
struct ImapClient::Pending {
    QByteArray tag;
    // Set when the tagged answer came; the result waits in `result` (a Completion hands out copies,
    // and a FETCH result can hold thousands of responses).
    Completion<> done;
    ImapResult result;
    // Completed with the text of a '+' line while waitingContinuation is set, so run() or idle()
    // can send what follows.
    Completion<QString> continuation;
    bool waitingContinuation = false;
    // Continuations after the command was sent (SASL error challenges, the IDLE confirmation).
    std::function<void(const QString &)> onContinuation;
    // Untagged answers that came while this was the current command. They are moved into result on
    // OK, or taken by fetchAnswers after a refusal.
    std::vector<ImapResponse> untagged;
    // Set for STARTTLS, so the read loop stops right after the OK and reads nothing more before
    // the handshake.
    bool pauseReaderOnOk = false;
    // Takes the FETCH answers with a UID as they arrive instead of collecting them.
    std::function<void(const ImapFetchResponse &)> onFetch;
};

namespace {
// Runs a task to its end and discards any exception, for writes started from a callback that
// cannot await them.
QCoro::Task<> ignoreFailure(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
    }
}

const QString kGone = QStringLiteral("IMAP client destroyed");

// The FETCH answers of a command's result; with `uidOnly` those without a UID item (unsolicited
// flag changes by another client) are left out.
std::vector<ImapFetchResponse> fetchResponses(ImapResult &&result, bool uidOnly)
{
    std::vector<ImapFetchResponse> out;
    out.reserve(result.untagged.size());
    for (ImapResponse &u : result.untagged) {
        if (auto f = ImapFetchResponse::from(std::move(u)); f && (!uidOnly || f->uid()))
            out.push_back(std::move(*f));
    }
    return out;
}
} // namespace

bool ImapMailboxInfo::hasAttribute(QByteArrayView attribute) const
{
    for (const QByteArray &a : attributes) {
        if (QByteArrayView(a).compare(attribute, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString ImapMailboxInfo::name() const
{
    if (delimiter.isNull())
        return path;
    // With delimiter '/', path "Lists/Work/Team" gives "Team"; with no delimiter the whole path is
    // the name.
    return path.section(delimiter, -1);
}

std::optional<ImapUidPlus> ImapUidPlus::from(const ImapResult &result)
{
    // The response code's name, upper-cased, selects the shape: APPENDUID carries the validity and
    // the new UIDs, and COPYUID carries the source UIDs as well.
    const QByteArray name = result.code[0].isAtom() ? result.code[0].bytes().toUpper() : QByteArray();
    ImapUidPlus out;
    if (name == "APPENDUID" && result.code.size() >= 3) {
        out.uidValidity = result.code[1].number().value_or(0);
        out.uids = result.code[2].bytes();
        return out;
    }
    if (name == "COPYUID" && result.code.size() >= 4) {
        out.uidValidity = result.code[1].number().value_or(0);
        out.sourceUids = result.code[2].bytes();
        out.uids = result.code[3].bytes();
        return out;
    }
    // MOVE sends COPYUID in an untagged OK before the tagged one.
    for (const ImapResponse &r : result.untagged) {
        if (r.name == "OK" && r.codeName() == "COPYUID" && r.code.size() >= 4) {
            out.uidValidity = r.code[1].number().value_or(0);
            out.sourceUids = r.code[2].bytes();
            out.uids = r.code[3].bytes();
            return out;
        }
    }
    return std::nullopt;
}

ImapClient::ImapClient(Clock &clock, ImapClientOptions options, QObject *parent)
    : QObject(parent), _clock(clock), _options(std::move(options))
{
    // The queue starts with a finished tail, so the first command does not wait.
    _queueTail.setValue();
}

ImapClient::~ImapClient()
{
    // Ending the lifetime first lets waiting coroutines see the client as gone. Then every pending
    // command and the greeting fail, and the paused reader and any IDLE slot are released, so
    // nothing waits forever.
    _lifetime.end();
    _responseTimer.reset();
    auto error = std::make_exception_ptr(CancelledError(kGone));
    for (const auto &p : takeInFlight()) {
        p->continuation.setError(error);
        p->done.setError(error);
    }
    _greeting.setError(error);
    _resumeReader.setValue();
    _idleSlot.setValue();
    _transport.reset();
}

QByteArray ImapClient::nextTag()
{
    // Tags run V0001, V0002 and so on; past 9999 they simply grow longer.
    return 'V' + QByteArray::number(++_tagCounter).rightJustified(4, '0');
}

bool ImapClient::isConnected() const
{
    return _connected && !_failure && _transport && _transport->isOpen();
}

void ImapClient::requireConnected() const
{
    // The stored failure is rethrown itself, so callers see the real cause rather than a generic
    // loss.
    if (_failure)
        std::rethrow_exception(_failure);
    if (!_connected || !_transport)
        throw ConnectionLostError(QStringLiteral("IMAP client is not connected"));
}

bool ImapClient::hasCapability(QByteArrayView name) const
{
    for (const QByteArray &c : _capabilities) {
        if (QByteArrayView(c).compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

void ImapClient::setCapabilities(const std::vector<ImapValue> &atoms)
{
    _capabilities.clear();
    for (const ImapValue &v : atoms) {
        // The CAPABILITY atom that starts the list is not itself a capability. Names are stored in
        // upper case.
        if (v.isAtom() && !v.isAtom("CAPABILITY"))
            _capabilities << v.bytes().toUpper();
    }
}

void ImapClient::armResponseTimer()
{
    // No timer runs while no command waits, during IDLE (where the server may stay silent for
    // long), or when the time-out is zero or less.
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

void ImapClient::scheduleResponseCheck(qint64 ms)
{
    // The check re-arms for the time still left. With a 30000 ms limit and the last data 10000 ms
    // ago, the next check comes in 20000 ms; only a full quiet period aborts.
    _responseTimer = _clock.singleShot(ms, [this] {
        if (!_current || _idling)
            return;
        const qint64 quiet = _clock.nowMs() - _lastActivityMs;
        if (quiet < _options.responseTimeoutMs) {
            scheduleResponseCheck(_options.responseTimeoutMs - quiet);
            return;
        }
        qCWarning(lcImap) << "no answer from the server for" << _options.responseTimeoutMs << "ms";
        // Aborting makes the read loop fail, and connectionEnded then ends every pending command
        // with the time-out.
        if (_transport)
            _transport->abort(std::make_exception_ptr(TimeoutError(QStringLiteral("IMAP response"))));
    });
}

// ---- connection

QCoro::Task<> ImapClient::connectToServer(QString host, quint16 port, bool tls)
{
    const Lifetime::Guard alive = _lifetime.guard();
    // A client connects only once; a new connection needs a new client.
    if (_transport)
        throw SocketError(QStringLiteral("IMAP client already connected once"));
    _transport = std::make_unique<MailTransport>(_clock, _options.tls, _options.writeTimeoutMs);
    qCDebug(lcImap).noquote() << "connecting to" << host << port << (tls ? "tls" : "plain");
    try {
        co_await guarded(alive, _transport->connectTo(host, port, tls, _options.responseTimeoutMs), kGone);
    } catch (...) {
        // If the client was destroyed while the connect ran, its members are not touched.
        if (alive) {
            _failure = std::current_exception();
            _transport->abort(_failure);
        }
        throw;
    }
    _connected = true;
    _awaitingGreeting = true;
    _greeting = Completion<ImapResponse>();
    Completion<ImapResponse> greeting = _greeting;
    // The greeting is owed within the response limit like any answer.
    auto limit = _clock.singleShot(_options.responseTimeoutMs, [this] {
        if (_transport)
            _transport->abort(std::make_exception_ptr(TimeoutError(QStringLiteral("IMAP greeting"))));
    });
    // Started without await, it runs for the connection's whole life; dispatch() hands the first
    // parsed response to _greeting.
    readLoop();
    ImapResponse hello = co_await guarded(alive, greeting, kGone);
    limit.reset();
    // Only an untagged status other than BYE opens the session. Anything else becomes the client's
    // stored failure and aborts the transport.
    if (hello.name == "BYE" || !hello.isStatus() || hello.kind != ImapResponseKind::Untagged) {
        _failure = std::make_exception_ptr(ConnectionLostError(QStringLiteral("greeting: ") + hello.text));
        _transport->abort(_failure);
        std::rethrow_exception(_failure);
    }
    // A greeting that carried a CAPABILITY code has already filled the list; otherwise the list is
    // asked for.
    if (_capabilities.isEmpty())
        co_await capability();
}

QCoro::Task<> ImapClient::startTls()
{
    const Lifetime::Guard alive = _lifetime.guard();
    requireConnected();
    // Any refusal poisons the connection: the failure is stored and the transport aborted before
    // the throw.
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
            // Releases the paused reader so it sees the failure and ends.
            _resumeReader.setValue();
        }
        throw;
    }
    // Capabilities learned before TLS are dropped and asked for again over the encrypted link.
    _capabilities.clear();
    _readerPaused = false;
    _resumeReader.setValue();
    co_await capability();
}

QCoro::Task<> ImapClient::afterLogin(ImapResult result)
{
    // Capabilities are taken from the OK's response code when the server sent them there, which
    // saves a CAPABILITY round trip.
    if (result.code.isList() && result.code[0].isAtom("CAPABILITY"))
        setCapabilities(result.code.items());
    else
        co_await capability();
}

QCoro::Task<> ImapClient::login(QString user, QString password)
{
    ImapResult r = co_await execute(ImapCommand("LOGIN").string(user).string(password).sensitive());
    co_await afterLogin(std::move(r));
}

QCoro::Task<> ImapClient::authenticateXOAuth2(QString user, QString accessToken)
{
    // This is the XOAUTH2 initial response: the user and auth fields, each ended by \x01, one more
    // \x01 at the end, then the whole encoded as base64.
    const QByteArray token = ("user=" + user.toUtf8() + "\x01" + "auth=Bearer " + accessToken.toUtf8() + "\x01\x01")
                                 .toBase64();
    auto pending = std::make_shared<Pending>();
    ImapCommand command("AUTHENTICATE XOAUTH2");
    command.sensitive();
    // An error comes as a challenge with details; an empty line answers it and the NO follows.
    const Lifetime::Guard alive = _lifetime.guard();
    // With SASL-IR the token rides on the command line, so a later continuation can only be an
    // error challenge, and it is answered with an empty line.
    if (hasCapability("SASL-IR")) {
        command.raw(token);
        pending->onContinuation = [this, alive](const QString &) {
            if (alive && _transport)
                ignoreFailure(_transport->write("\r\n"));
        };
    } else {
        bool sent = false;
        // Without SASL-IR, the first continuation asks for the token and any later one is an error
        // challenge; `sent` tells the two apart.
        pending->onContinuation = [this, alive, token, sent](const QString &) mutable {
            if (!alive || !_transport)
                return;
            ignoreFailure(_transport->write(sent ? QByteArray("\r\n") : token + "\r\n"));
            sent = true;
        };
    }
    ImapResult r = co_await run(std::move(command), pending);
    co_await afterLogin(std::move(r));
}

QCoro::Task<QByteArrayList> ImapClient::capability()
{
    ImapResult r = co_await execute(ImapCommand("CAPABILITY"));
    for (const ImapResponse &u : r.untagged) {
        if (u.name == "CAPABILITY")
            setCapabilities(u.data);
    }
    // QCoro moves from an lvalue given to co_return: hand out a copy, keep the member.
    QByteArrayList copy = _capabilities;
    co_return copy;
}

// ---- commands

QCoro::Task<ImapResult> ImapClient::execute(ImapCommand command)
{
    return run(std::move(command), std::make_shared<Pending>());
}

// Each call chains onto the queue tail: it waits for the command before it to finish and hands on
// its own completion, so commands are written one at a time even when many coroutines call at
// once.
QCoro::Task<ImapResult> ImapClient::run(ImapCommand command, std::shared_ptr<Pending> p)
{
    const Lifetime::Guard alive = _lifetime.guard();
    requireConnected();
    Completion<> previous = _queueTail;
    Completion<> mine;
    _queueTail = mine;
    try {
        co_await guarded(alive, previous, kGone);
        // Checked again after waiting, because the connection may have ended while earlier
        // commands ran.
        requireConnected();
        p->tag = nextTag();
        _current = p;
        if (command.isSensitive())
            qCDebug(lcImap).noquote() << "C:" << p->tag << command.verb() << "***";
        else
            qCDebug(lcImap).noquote() << "C:" << redactProtocolLine(p->tag + ' ' + command.pieces().front().bytes.left(200));

        const auto &pieces = command.pieces();
        QByteArray out = p->tag + ' ';
        for (size_t i = 0; i < pieces.size(); ++i) {
            const auto &piece = pieces[i];
            if (!piece.literal) {
                out += piece.bytes;
                continue;
            }
            const qsizetype n = piece.bytes.size();
            // LITERAL+ makes every literal non-synchronizing, and LITERAL- does so only for
            // literals up to 4096 bytes. Any other literal waits for the server's '+' before its
            // bytes are sent.
            const bool nonSync = hasCapability("LITERAL+") || (hasCapability("LITERAL-") && n <= 4096);
            out += '{' + QByteArray::number(n) + (nonSync ? "+}\r\n" : "}\r\n");
            if (!nonSync) {
                p->continuation = Completion<QString>();
                p->waitingContinuation = true;
                Completion<QString> go = p->continuation;
                // Sends everything built so far, up to the literal's length, and then waits for
                // '+'; dispatch() completes `go`.
                co_await guarded(alive, _transport->write(std::exchange(out, QByteArray())), kGone);
                armResponseTimer();
                co_await guarded(alive, go, kGone);
            }
            out += piece.bytes;
        }
        out += "\r\n";
        co_await guarded(alive, _transport->write(std::move(out)), kGone);
        // The timer is armed only if no answer has already finished this command during the write.
        if (_current == p)
            armResponseTimer();
        co_await guarded(alive, p->done, kGone);
        ImapResult result = std::move(p->result);
        // Releases the queue for the next command.
        mine.setValue();
        co_return result;
    } catch (...) {
        if (alive && _current == p && p->done.isDone())
            _current.reset();
        // A command that failed half-sent (a write error) leaves the stream unusable.
        if (alive && !p->done.isDone() && _transport && _current == p) {
            _failure = std::current_exception();
            _transport->abort(_failure);
        }
        // The queue is released on failure too, so later commands still proceed, or fail at
        // requireConnected.
        mine.setValue();
        throw;
    }
}

QCoro::Task<std::vector<ImapMailboxInfo>> ImapClient::list(QString reference, QString pattern)
{
    // Mailbox names are sent and read in modified UTF-7.
    ImapResult r = co_await execute(ImapCommand("LIST").string(encodeModifiedUtf7(reference)).string(encodeModifiedUtf7(pattern)));
    std::vector<ImapMailboxInfo> out;
    for (const ImapResponse &u : r.untagged) {
        if (u.name != "LIST" || u.data.size() < 3 || !u.data[0].isList())
            continue;
        ImapMailboxInfo info;
        for (const ImapValue &a : u.data[0].items()) {
            if (a.isAtom())
                info.attributes << a.bytes();
        }
        // The delimiter is the first byte of the string; NIL leaves it unset, and name() then
        // returns the whole path.
        if (!u.data[1].isNil() && !u.data[1].bytes().isEmpty())
            info.delimiter = QChar(uchar(u.data[1].bytes().front()));
        info.wireName = u.data[2].bytes();
        // wireName keeps the encoded form for later commands, while path holds the decoded name.
        info.path = decodeModifiedUtf7(info.wireName);
        out.push_back(std::move(info));
    }
    co_return out;
}

QCoro::Task<ImapMailboxState> ImapClient::select(QString path)
{
    return openMailbox("SELECT", std::move(path));
}

QCoro::Task<ImapMailboxState> ImapClient::examine(QString path)
{
    return openMailbox("EXAMINE", std::move(path));
}

QCoro::Task<ImapMailboxState> ImapClient::openMailbox(QByteArray verb, QString path)
{
    const Lifetime::Guard alive = _lifetime.guard();
    // The counts belong to the new mailbox from the first untagged answer on.
    _selected = false;
    _mailbox = ImapMailboxState();
    _mailbox.path = path;
    ImapResult r = co_await guarded(alive, execute(ImapCommand(verb).mailbox(path)), kGone);
    // A READ-ONLY code on the tagged OK marks the mailbox as read-only.
    _mailbox.readOnly = r.code[0].isAtom("READ-ONLY");
    _selected = true;
    ImapMailboxState copy = _mailbox;
    co_return copy;
}

QCoro::Task<std::vector<ImapFetchResponse>> ImapClient::fetch(QByteArray sequenceSet, QByteArray items)
{
    ImapResult r = co_await execute(ImapCommand("FETCH").raw(sequenceSet).raw(items));
    // A plain FETCH keeps the answers without a UID, because sequence-number fetches need not ask
    // for one.
    co_return fetchResponses(std::move(r), false);
}

QCoro::Task<std::vector<ImapFetchResponse>> ImapClient::uidFetch(QByteArray uidSet, QByteArray items)
{
    ImapResult r = co_await execute(ImapCommand("UID FETCH").raw(uidSet).raw(items));
    co_return fetchResponses(std::move(r), true);
}

std::vector<QCoro::Task<ImapFetchAnswer>>
ImapClient::uidFetchPipelined(std::vector<std::pair<QByteArray, QByteArray>> requests,
                              std::function<void(const ImapFetchResponse &)> onAnswer)
{
    std::vector<ImapCommand> commands;
    std::vector<std::shared_ptr<Pending>> pending;
    for (const auto &[uidSet, items] : requests) {
        commands.push_back(std::move(ImapCommand("UID FETCH").raw(uidSet).raw(items)));
        pending.push_back(std::make_shared<Pending>());
        pending.back()->onFetch = onAnswer;
    }
    std::vector<QCoro::Task<ImapFetchAnswer>> answers;
    // One answer task is returned per request, in the same order; with no requests nothing is
    // sent.
    if (pending.empty())
        return answers;
    answers.reserve(pending.size());
    // The answer tasks are created before the batch is written, so each already waits on its
    // command's completion.
    for (const auto &p : pending)
        answers.push_back(fetchAnswers(p));
    // Runs on its own; its failures reach the answers' tasks.
    runPipelined(std::move(commands), std::move(pending));
    return answers;
}

// Awaits one pipelined command and turns its result into UID-bearing FETCH answers. A server
// refusal becomes answer.refusal instead of an exception, while other failures still throw.
QCoro::Task<ImapFetchAnswer> ImapClient::fetchAnswers(std::shared_ptr<Pending> p)
{
    const Lifetime::Guard alive = _lifetime.guard();
    Completion<> done = p->done;
    ImapFetchAnswer answer;
    ImapResult result;
    try {
        co_await guarded(alive, done, kGone);
        result = std::move(p->result);
    } catch (const ServerResponseError &) {
        // What came before the refusal may belong to another command of the batch.
        answer.refusal = std::current_exception();
        result.untagged = std::move(p->untagged);
    }
    answer.responses = fetchResponses(std::move(result), true);
    co_return answer;
}

QCoro::Task<> ImapClient::runPipelined(std::vector<ImapCommand> commands, std::vector<std::shared_ptr<Pending>> ps)
{
    const Lifetime::Guard alive = _lifetime.guard();
    // Tells whether a pending record belongs to this batch, which decides whether a failure left
    // the batch half answered.
    auto ours = [&ps](const std::shared_ptr<Pending> &p) { return p && std::find(ps.begin(), ps.end(), p) != ps.end(); };
    std::exception_ptr refused;
    try {
        requireConnected();
    } catch (...) {
        refused = std::current_exception();
    }
    // Without a connection every answer task fails at once, and the queue is left untouched.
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
            // Tags are taken in order, so the batch's tags are consecutive.
            ps[i]->tag = nextTag();
            const auto &pieces = commands[i].pieces();
            qCDebug(lcImap).noquote() << "C:" << redactProtocolLine(ps[i]->tag + ' ' + pieces.front().bytes.left(200));
            // Only raw tokens here: a literal would need a continuation between the commands.
            Q_ASSERT(!commands[i].hasLiterals());
            out += ps[i]->tag + ' ';
            for (const auto &piece : pieces)
                out += piece.bytes;
            out += "\r\n";
        }
        // The first command becomes current and the rest wait in _pipelined; dispatch() moves them
        // up as tagged answers arrive.
        _current = ps.front();
        _pipelined.assign(ps.begin() + 1, ps.end());
        QCoro::Task<> writing = _transport->write(std::move(out));
        // The caller may keep the loop busy before it awaits the answers: send now.
        _transport->flush();
        requireOwner(alive, kGone);
        co_await guarded(alive, std::move(writing), kGone);
        if (ours(_current))
            armResponseTimer();
        // The queue is held until every command of the batch has its tagged answer, so no other
        // command can interleave with the batch.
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
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (alive) {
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

QCoro::Task<std::vector<qint64>> ImapClient::search(ImapCommand command)
{
    ImapResult r = co_await execute(std::move(command));
    std::vector<qint64> out;
    for (const ImapResponse &u : r.untagged) {
        if (u.name != "SEARCH")
            continue;
        // Items that are not numbers are skipped.
        for (const ImapValue &v : u.data) {
            if (auto n = v.number())
                out.push_back(*n);
        }
    }
    co_return out;
}

QCoro::Task<ImapResult> ImapClient::uidStore(QByteArray uidSet, QByteArray action, QByteArrayList flags)
{
    return execute(ImapCommand("UID STORE").raw(uidSet).raw(action).list(flags));
}

QCoro::Task<ImapResult> ImapClient::uidCopy(QByteArray uidSet, QString target)
{
    return execute(ImapCommand("UID COPY").raw(uidSet).mailbox(target));
}

QCoro::Task<ImapResult> ImapClient::uidMove(QByteArray uidSet, QString target)
{
    return execute(ImapCommand("UID MOVE").raw(uidSet).mailbox(target));
}

QCoro::Task<ImapResult> ImapClient::uidExpunge(QByteArray uidSet)
{
    return execute(ImapCommand("UID EXPUNGE").raw(uidSet));
}

QCoro::Task<ImapResult> ImapClient::expunge()
{
    return execute(ImapCommand("EXPUNGE"));
}

QCoro::Task<ImapResult> ImapClient::append(QString path, QByteArray message, QByteArrayList flags, QDateTime internalDate)
{
    ImapCommand command("APPEND");
    command.mailbox(path);
    if (!flags.isEmpty())
        command.list(flags);
    if (internalDate.isValid()) {
        // offsetFromUtc is in seconds. For example, -19800 gives -330 minutes, which is written as
        // -0530.
        const int offset = internalDate.offsetFromUtc() / 60;
        // The C locale keeps the month abbreviation in English, whatever the user's locale.
        const QString date = QLocale::c().toString(internalDate, QStringLiteral("dd-MMM-yyyy HH:mm:ss"))
            + QStringLiteral(" %1%2%3")
                  .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                  .arg(std::abs(offset) / 60, 2, 10, QLatin1Char('0'))
                  .arg(std::abs(offset) % 60, 2, 10, QLatin1Char('0'));
        command.raw('"' + date.toLatin1() + '"');
    }
    // The message goes last as a literal, which may have to wait for the server's continuation.
    command.literal(std::move(message));
    return execute(std::move(command));
}

QCoro::Task<> ImapClient::noop()
{
    co_await execute(ImapCommand("NOOP"));
}

QCoro::Task<> ImapClient::idle()
{
    const Lifetime::Guard alive = _lifetime.guard();
    requireConnected();
    // Only one IDLE may run, since its Pending stays current until DONE.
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
        p->waitingContinuation = true;
        Completion<QString> go = p->continuation;
        _current = p;
        qCDebug(lcImap).noquote() << "C:" << p->tag << "IDLE";
        co_await guarded(alive, _transport->write(p->tag + " IDLE\r\n"), kGone);
        armResponseTimer();
        co_await guarded(alive, go, kGone);
        // IDLE keeps hold of the queue: mine is stored as _idleSlot and only done() releases it,
        // so other commands wait until DONE.
        _idling = true;
        _idleSlot = mine;
        _responseTimer.reset();
    } catch (...) {
        if (alive && _current == p)
            _current.reset();
        mine.setValue();
        throw;
    }
}

QCoro::Task<> ImapClient::done()
{
    const Lifetime::Guard alive = _lifetime.guard();
    if (!_idling || !_current)
        throw SocketError(QStringLiteral("DONE without IDLE"));
    // This is the IDLE command's own Pending; the tagged OK that follows DONE finishes it.
    auto p = _current;
    Completion<> slot = _idleSlot;
    // Cleared before writing so that armResponseTimer times the tagged answer again.
    _idling = false;
    try {
        requireConnected();
        qCDebug(lcImap).noquote() << "C: DONE";
        co_await guarded(alive, _transport->write("DONE\r\n"), kGone);
        armResponseTimer();
        co_await guarded(alive, p->done, kGone);
    } catch (...) {
        // The queue is released even when DONE fails, so later commands are not stuck.
        slot.setValue();
        throw;
    }
    slot.setValue();
}

QCoro::Task<> ImapClient::logout()
{
    if (_idling)
        throw SocketError(QStringLiteral("LOGOUT while IDLE runs"));
    // _closing keeps the server's BYE from being taken as a failure and suppresses connectionLost.
    _closing = true;
    co_await execute(ImapCommand("LOGOUT"));
}

void ImapClient::abort()
{
    // The read loop then fails, and connectionEnded ends every pending command with this error.
    if (_transport)
        _transport->abort(std::make_exception_ptr(ConnectionLostError(QStringLiteral("IMAP connection aborted"))));
}

QCoro::Task<> ImapClient::disconnectFromServer()
{
    // Closes without LOGOUT; errors on close are ignored.
    _closing = true;
    if (!_transport)
        co_return;
    try {
        co_await _transport->close();
    } catch (...) {
    }
}

// ---- reading

QCoro::Task<> ImapClient::readLoop()
{
    const Lifetime::Guard alive = _lifetime.guard();
    try {
        for (;;) {
            // While paused after STARTTLS's OK, the loop waits on _resumeReader instead of
            // reading.
            if (_readerPaused) {
                Completion<> resume = _resumeReader;
                co_await guarded(alive, resume, kGone);
                if (_failure)
                    std::rethrow_exception(_failure);
                continue;
            }
            QByteArray chunk = co_await guarded(alive, _transport->read(), kGone);
            armResponseTimer();
            _framer.append(chunk);
            // Framing stops mid-chunk once dispatch pauses the reader, so the rest stays in the
            // framer, where startTls checks for it.
            while (!_readerPaused) {
                std::optional<QByteArray> bytes = _framer.next();
                if (!bytes)
                    break;
                dispatch(parseImapResponse(*bytes));
                // A listener of the signals dispatch() sent may have deleted the client.
                if (!alive)
                    co_return;
                if (_failure)
                    std::rethrow_exception(_failure);
            }
        }
    } catch (...) {
        if (!alive) // the guarded await ended the loop
            co_return;
        connectionEnded(std::current_exception());
    }
}

void ImapClient::dispatch(ImapResponse r)
{
    // The first response of the connection is the greeting, whatever its kind.
    if (_awaitingGreeting) {
        _awaitingGreeting = false;
        if (r.isStatus() && r.codeName() == "CAPABILITY")
            setCapabilities(r.code.items());
        qCDebug(lcImap).noquote() << "S: *" << r.name << r.text.left(200);
        _greeting.setValue(std::move(r));
        return;
    }
    switch (r.kind) {
    case ImapResponseKind::Continuation: {
        auto p = _current;
        // Throwing here ends the read loop and, with it, the connection.
        if (!p)
            throw MailProtocolError(QStringLiteral("continuation without a command"));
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
        // Answers normally come in order: the current command's tag moves the next pipelined one
        // up to current.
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
        if (!p)
            throw MailProtocolError(QStringLiteral("answer for an unknown tag %1").arg(QString::fromLatin1(r.tag.left(20))));
        // Any tagged answer ends IDLE; the timer is stopped once no command remains current.
        _idling = false;
        if (!_current)
            _responseTimer.reset();
        qCDebug(lcImap).noquote() << "S:" << r.tag << r.name << r.text.left(200);
        if (r.name == "OK") {
            if (r.codeName() == "CAPABILITY")
                setCapabilities(r.code.items());
            if (p->pauseReaderOnOk) {
                _readerPaused = true;
                _resumeReader = Completion<>();
            }
            // The untagged answers collected for the command move into its result.
            ImapResult result{r.name, std::move(r.code), std::move(r.text), std::move(p->untagged)};
            p->result = std::move(result);
            p->done.setValue();
        } else {
            auto error = std::make_exception_ptr(ServerResponseError(ServerProtocol::Imap, r.name, r.text));
            // A command still waiting for '+' is woken with the refusal as well.
            if (p->waitingContinuation)
                p->continuation.setError(error);
            p->done.setError(error);
        }
        return;
    }
    case ImapResponseKind::Untagged:
        handleUntagged(r);
        Q_EMIT untaggedResponse(r);
        // Untagged answers that arrive with no command in flight are only signalled.
        if (!_current)
            return;
        if (_current->onFetch && r.name == "FETCH") {
            const auto p = _current;
            if (auto f = ImapFetchResponse::from(std::move(r))) {
                // One without a UID (another client's flag change) is not an answer of ours.
                if (f->uid())
                    p->onFetch(*f);
                return;
            }
        }
        _current->untagged.push_back(std::move(r));
        return;
    }
}

void ImapClient::handleUntagged(const ImapResponse &r)
{
    const QByteArray &name = r.name;
    if (name == "EXISTS" && r.number) {
        const qint64 previous = _mailbox.exists;
        _mailbox.exists = *r.number;
        // Also announced when the count stays (a flag change may come as EXISTS); listeners compare.
        Q_EMIT existsChanged(previous, _mailbox.exists);
    } else if (name == "EXPUNGE" && r.number) {
        const qint64 previous = _mailbox.exists;
        // The count never drops below zero, even if the server sends more EXPUNGE responses than
        // the messages it announced.
        if (_mailbox.exists > 0)
            --_mailbox.exists;
        Q_EMIT expunged(*r.number);
        Q_EMIT existsChanged(previous, _mailbox.exists);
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
        // A BYE during LOGOUT or close is expected; otherwise it becomes the failure the read loop
        // reports next.
        if (!_closing)
            _failure = std::make_exception_ptr(ConnectionLostError(QStringLiteral("BYE: ") + r.text));
    } else if (r.isStatus()) {
        const QByteArray code = r.codeName();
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

void ImapClient::connectionEnded(std::exception_ptr error)
{
    // Runs once, whenever the read loop fails, so that every waiter gets the same error.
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
    // The waiters woken below may delete the client; alive tells whether members may still be
    // used.
    const Lifetime::Guard alive = _lifetime.guard();
    _greeting.setError(error);
    for (const auto &p : takeInFlight()) {
        p->continuation.setError(error);
        p->done.setError(error);
    }
    if (!alive)
        return;
    _resumeReader.setValue();
    // connectionLost is emitted only for a connection that was up and not being closed on purpose.
    if (wasConnected && !_closing)
        Q_EMIT connectionLost();
}

std::vector<std::shared_ptr<ImapClient::Pending>> ImapClient::takeInFlight()
{
    // Emptying _current and _pipelined means no later answer can find these records.
    std::vector<std::shared_ptr<Pending>> out;
    if (_current)
        out.push_back(std::move(_current));
    for (auto &p : _pipelined)
        out.push_back(std::move(p));
    _current.reset();
    _pipelined.clear();
    return out;
}

QByteArray ImapClient::sequenceSet(std::vector<qint64> numbers)
{
    // Sorted and deduplicated, runs become ranges: {5, 3, 4, 9, 4} gives "3:5,9", and an empty
    // list gives an empty set.
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    QByteArray out;
    for (size_t i = 0; i < numbers.size();) {
        size_t j = i;
        while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1)
            ++j;
        if (!out.isEmpty())
            out += ',';
        out += QByteArray::number(numbers[i]);
        if (j > i)
            out += ':' + QByteArray::number(numbers[j]);
        i = j + 1;
    }
    return out;
}

} // namespace velmo
