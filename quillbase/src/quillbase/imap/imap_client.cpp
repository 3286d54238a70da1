/*
 * Adds typed IMAP commands on top of ImapConnection. Each method builds an ImapCommand, runs it
 * through execute() or run() with a Pending, and turns the untagged responses into result types.
 * Both login paths end in afterLogin, which refreshes the capabilities. The fetch methods attach
 * an ImapFetchRequest to the Pending, and its answers collect in pending->fetched; the pipelined
 * form returns one task per command. Coroutines that use client state after suspending take a
 * lifetime guard, so destroying the client fails the wait with kGone.
 */
#include "quillbase/imap/imap_client.h"

#include "core/async/guarded.h"
#include "core/errors/velmo_error.h"
#include "quillbase/imap/imap_date.h"
#include "quillbase/imap/modified_utf7.h"

namespace velmo {

namespace {
const QString kGone = QStringLiteral("IMAP client destroyed");

} // namespace

bool ImapMailboxInfo::hasAttribute(QByteArrayView attribute) const
{
    for (const QByteArray &a : attributes) {
        // Case-insensitive, so "\\sent" matches "\\Sent".
        if (QByteArrayView(a).compare(attribute, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString ImapMailboxInfo::name() const
{
    // Without a delimiter the whole path is the name. Otherwise "Work/Projects/Alpha" with '/'
    // gives "Alpha".
    if (delimiter.isNull())
        return path;
    return path.section(delimiter, -1);
}

namespace {
// "APPENDUID validity uids" or "COPYUID validity sources uids" as a response code gives them.
std::optional<ImapUidPlus> uidPlusOf(const ImapValue &code)
{
    // Only an atom first element counts; uppercasing makes the name match regardless of case.
    const QByteArray name = code[0].isAtom() ? code[0].bytes().toUpper() : QByteArray();
    ImapUidPlus out;
    if (name == "APPENDUID" && code.size() >= 3) {
        // A missing or non-numeric validity becomes 0.
        out.uidValidity = code[1].number().value_or(0);
        out.uids = code[2].bytes();
        return out;
    }
    if (name == "COPYUID" && code.size() >= 4) {
        out.uidValidity = code[1].number().value_or(0);
        out.sourceUids = code[2].bytes();
        out.uids = code[3].bytes();
        return out;
    }
    return std::nullopt;
}
} // namespace

std::optional<ImapUidPlus> ImapUidPlus::from(const ImapResult &result)
{
    // The tagged response code is tried before any untagged OK.
    if (auto tagged = uidPlusOf(result.code))
        return tagged;
    // MOVE sends COPYUID in an untagged OK before the tagged one.
    for (const ImapResponse &r : result.untagged) {
        if (r.name == "OK" && r.codeName() == "COPYUID")
            if (auto moved = uidPlusOf(r.code))
                return moved;
    }
    return std::nullopt;
}

ImapClient::ImapClient(Clock &clock, ImapClientOptions options, QObject *parent)
    : ImapConnection(clock, std::move(options), parent)
{
}

ImapClient::~ImapClient() = default;

QCoro::Task<> ImapClient::afterLogin(ImapResult result)
{
    // Capabilities carried in the login's response code are taken as they are, saving a CAPABILITY
    // round trip; otherwise they are asked for.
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
    // The SASL payload is "user=<user>^Aauth=Bearer <token>^A^A", then base64-encoded.
    const QByteArray token =
        ("user=" + user.toUtf8() + "\x01" + "auth=Bearer " + accessToken.toUtf8() + "\x01\x01").toBase64();
    auto pending = std::make_shared<Pending>();
    ImapCommand command("AUTHENTICATE XOAUTH2");
    command.sensitive();
    // An error comes as a challenge with details; an empty line answers it and the NO follows.
    const Lifetime::Guard alive = lifetimeGuard();
    // With SASL-IR the token travels on the command line, so any continuation can only be an error
    // challenge; an empty line answers it and the NO follows.
    if (hasCapability("SASL-IR")) {
        command.raw(token);
        // The continuation can arrive after the client is gone, so answering is skipped once the
        // guard is dead.
        pending->onContinuation = [this, alive](const QString &) {
            if (alive)
                answerContinuation("\r\n");
        };
    } else {
        bool sent = false;
        // Without SASL-IR, the first continuation is the prompt and is answered with the token;
        // any later one is an error challenge and gets an empty line. The lambda is mutable so
        // that sent persists between calls.
        pending->onContinuation = [this, alive, token, sent](const QString &) mutable {
            if (!alive)
                return;
            answerContinuation(sent ? QByteArray("\r\n") : token + "\r\n");
            sent = true;
        };
    }
    ImapResult r = co_await run(std::move(command), pending);
    co_await afterLogin(std::move(r));
}

QCoro::Task<std::vector<ImapMailboxInfo>> ImapClient::list(QString reference, QString pattern)
{
    ImapResult r =
        co_await execute(ImapCommand("LIST").string(encodeModifiedUtf7(reference)).string(encodeModifiedUtf7(pattern)));
    std::vector<ImapMailboxInfo> out;
    for (const ImapResponse &u : r.untagged) {
        // A LIST answer is (attributes) delimiter name; shorter or malformed answers are skipped.
        if (u.name != "LIST" || u.data.size() < 3 || !u.data[0].isList())
            continue;
        ImapMailboxInfo info;
        for (const ImapValue &a : u.data[0].items()) {
            if (a.isAtom())
                info.attributes << a.bytes();
        }
        // For NIL or an empty delimiter the QChar stays null, so name() returns the whole path.
        // Only the first byte is used.
        if (!u.data[1].isNil() && !u.data[1].bytes().isEmpty())
            info.delimiter = QChar(uchar(u.data[1].bytes().front()));
        info.wireName = u.data[2].bytes();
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
    const Lifetime::Guard alive = lifetimeGuard();
    // beginSelect runs before the command is sent, and endSelect reads the READ-ONLY response code
    // once it is answered.
    beginSelect(path);
    ImapResult r = co_await guarded(alive, execute(ImapCommand(verb).mailbox(path)), kGone);
    ImapMailboxState state = endSelect(r.code[0].isAtom("READ-ONLY"));
    co_return state;
}

QCoro::Task<std::vector<ImapFetchResponse>> ImapClient::fetch(QByteArray sequenceSet, QByteArray items)
{
    return fetchMessages(false, std::move(sequenceSet), std::move(items), std::nullopt);
}

QCoro::Task<std::vector<ImapFetchResponse>> ImapClient::uidFetch(QByteArray uidSet, QByteArray items)
{
    return fetchMessages(true, std::move(uidSet), std::move(items), std::nullopt);
}

QCoro::Task<std::vector<ImapFetchResponse>> ImapClient::uidFetch(QByteArray uidSet, QByteArray items,
                                                                 qint64 contentBytes)
{
    return fetchMessages(true, std::move(uidSet), std::move(items), contentBytes);
}

QCoro::Task<std::vector<ImapFetchResponse>> ImapClient::fetchMessages(bool byUid, QByteArray set, QByteArray items,
                                                                      std::optional<qint64> contentBytes)
{
    const Lifetime::Guard alive = lifetimeGuard();
    auto pending = std::make_shared<Pending>();
    // The request records the set, the items and the size bound, which decide which responses
    // count as answers and how large they may be.
    pending->fetch = std::make_shared<ImapFetchRequest>(byUid, set, items, contentBytes);
    ImapCommand command(byUid ? "UID FETCH" : "FETCH");
    command.raw(set).raw(items);
    co_await guarded(alive, run(std::move(command), pending), kGone);
    // pending->fetched is complete once run() has finished.
    std::vector<ImapFetchResponse> answers = std::move(pending->fetched);
    co_return answers;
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
        pending.back()->fetch = std::make_shared<ImapFetchRequest>(true, uidSet, items);
        pending.back()->onFetch = onAnswer;
    }
    std::vector<QCoro::Task<ImapFetchAnswer>> answers;
    // An empty request list sends nothing and returns no tasks.
    if (pending.empty())
        return answers;
    answers.reserve(pending.size());
    // Each task waits on its own Pending's completion; these tasks exist before the batch is
    // handed to runPipelined.
    for (const auto &p : pending)
        answers.push_back(fetchAnswers(p));
    // Runs on its own; its failures reach the answers' tasks.
    runPipelined(std::move(commands), std::move(pending));
    return answers;
}

QCoro::Task<ImapFetchAnswer> ImapClient::fetchAnswers(std::shared_ptr<Pending> p)
{
    const Lifetime::Guard alive = lifetimeGuard();
    Completion<> done = p->done;
    ImapFetchAnswer answer;
    try {
        // Only a ServerResponseError is turned into a refusal. Other failures, such as a broken
        // connection or a destroyed client, propagate from the task.
        co_await guarded(alive, done, kGone);
    } catch (const ServerResponseError &) {
        // What it answered before the refusal still counts.
        answer.refusal = std::current_exception();
    }
    answer.responses = std::move(p->fetched);
    co_return answer;
}

QCoro::Task<std::vector<qint64>> ImapClient::search(ImapCommand command)
{
    ImapResult r = co_await execute(std::move(command));
    std::vector<qint64> out;
    for (const ImapResponse &u : r.untagged) {
        if (u.name != "SEARCH")
            continue;
        for (const ImapValue &v : u.data) {
            // Values that are not numbers are ignored.
            if (auto n = v.number())
                out.push_back(*n);
        }
    }
    co_return out;
}

QCoro::Task<ImapResult> ImapClient::uidStore(QByteArray uidSet, QByteArray action, QByteArrayList flags)
{
    // The flags are sent as a parenthesised list.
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

QCoro::Task<ImapResult> ImapClient::append(QString path, QByteArray message, QByteArrayList flags,
                                           QDateTime internalDate)
{
    ImapCommand command("APPEND");
    command.mailbox(path);
    // An empty flag list and an invalid date are left out of the command entirely.
    if (!flags.isEmpty())
        command.list(flags);
    if (internalDate.isValid())
        command.raw(imapDateTime(internalDate));
    // The message is always sent as a literal, whatever its bytes.
    command.literal(std::move(message));
    return execute(std::move(command));
}

QCoro::Task<> ImapClient::noop()
{
    co_await execute(ImapCommand("NOOP"));
}

} // namespace velmo
