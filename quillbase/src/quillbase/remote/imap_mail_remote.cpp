/*
 * Serves one IMAP connection as a mail remote. Each public call first selects the folder it works
 * on, reusing a selection both this object and the client agree on, then issues searches, fetches,
 * stores, copies or moves. It turns the answers into folder lists, UID lists and pages, flag maps,
 * change sets, bodies and attachments. CONDSTORE or QRESYNC is enabled lazily, before the first
 * SELECT or STATUS, and the outcome decides whether mod-sequences are used. Bodies are read whole
 * or part by part depending on size. Whole messages also go into a small most-recent-first cache
 * keyed by folder, UIDVALIDITY and UID, and attachments are cut from that cache when it holds the
 * message.
 */
#include "quillbase/remote/imap_mail_remote.h"

#include "core/async/guarded.h"
#include "core/errors/velmo_error.h"
#include "quillbase/imap/imap_body_structure.h"
#include "quillbase/imap/imap_client.h"
#include "quillbase/imap/imap_envelope.h"
#include "quillbase/imap/imap_sequence_set.h"
#include "quillbase/mime/body_part.h"
#include "quillbase/mime/mime_message.h"
#include "quillbase/remote/mailbox_role.h"
#include "quillbase/remote/state_error.h"
#include "quillbase/remote/summary_fetch.h"
#include "quillbase/text/base64_digit.h"
#include "quillbase/text/mail_text.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace velmo {

namespace {

// Headline texts for StateError when a message's bytes or an attachment cannot be produced; the
// second StateError argument carries the detail.
const QString kMessageNotFound = QStringLiteral("Письмо не найдено на сервере");
const QString kAttachmentNotFound = QStringLiteral("Вложение не найдено на сервере");

// Passed with the lifetime guard to every guarded await in this file.
const QString kGone = QStringLiteral("remote mailbox destroyed");

// Turns a UID list into IMAP sequence-set bytes; the list is copied into a vector because
// imapSequenceSet takes one.
QByteArray uidSet(const QList<qint64> &uids)
{
    return imapSequenceSet(std::vector<qint64>(uids.begin(), uids.end()));
}

// A FETCH may return untagged answers for other messages too, so the one carrying the wanted UID
// is picked by a linear scan; null if none matches.
const ImapFetchResponse *responseFor(const std::vector<ImapFetchResponse> &responses, qint64 uid)
{
    for (const ImapFetchResponse &r : responses) {
        if (r.uid() == uid)
            return &r;
    }
    return nullptr;
}

// Bytes of a fetched section; none when the server sent NIL or nothing.
std::optional<QByteArray> sectionBytes(const ImapFetchResponse *response, QByteArrayView section)
{
    if (!response)
        return std::nullopt;
    const ImapValue *v = response->body(section);
    if (!v || !v->isString())
        return std::nullopt;
    return v->bytes();
}

// Gives whatever parseBodyStructure makes of the BODYSTRUCTURE item, or nothing when the response
// or the item is missing.
std::optional<BodyPart> structureOf(const ImapFetchResponse *response)
{
    if (!response)
        return std::nullopt;
    const ImapValue *v = response->value("BODYSTRUCTURE");
    if (!v)
        return std::nullopt;
    return parseBodyStructure(*v);
}

// Base64 as mailers really send it: whatever is not of the alphabet is skipped (lines of any
// length, stray characters), padding may be missing, and a "=" inside the data ends a group, as
// where separately encoded pieces were joined. The bits left over at a group's end are padding.
QByteArray lenientBase64(const QByteArray &bytes)
{
    QByteArray out;
    out.reserve(bytes.size() / 4 * 3 + 3);
    // buffer holds at most the last 24 bits read; bits counts how many of its low bits are not yet
    // emitted.
    quint32 buffer = 0;
    int bits = 0;
    for (char c : bytes) {
        // Resetting drops the 2 or 4 leftover bits of a finished group. For example, "QQ==QQ=="
        // decodes to "AA" instead of running the second group into the first.
        if (c == '=') {
            buffer = 0;
            bits = 0;
            continue;
        }
        // A negative digit marks a character outside the alphabet, such as a line break, space or
        // stray byte, which is skipped.
        const int digit = base64Digit(c, '/');
        if (digit < 0)
            continue;
        // The mask keeps the shift from overflowing; fewer than 14 pending bits are ever needed,
        // well inside 24.
        buffer = ((buffer << 6) | quint32(digit)) & 0xffffff;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // Emits the top 8 pending bits. "TWFu", for example, yields 'M', 'a' and 'n' after its
            // second, third and fourth digits.
            out += char((buffer >> bits) & 0xff);
        }
    }
    return out;
}

// Attachments are decoded as far as they go: a part the server has is never "not found".
QByteArray attachmentDecode(const QByteArray &bytes, const QString &encoding)
{
    // Only base64 gets the lenient decoder; every other encoding name, including an empty one,
    // goes through decodeTransferEncoding.
    if (encoding.trimmed().compare(QLatin1String("base64"), Qt::CaseInsensitive) == 0)
        return lenientBase64(bytes);
    return decodeTransferEncoding(bytes, encoding);
}

const QRegularExpression &cidReference()
{
    // Captures the id after "cid:" up to a quote, whitespace, '>' or ')', case-insensitively;
    // src="cid:img1@x" yields "img1@x".
    static const QRegularExpression re(QStringLiteral("cid:([^\"'\\s>)]+)"), QRegularExpression::CaseInsensitiveOption);
    return re;
}

// Replaces every "cid:" reference whose id `lookup` resolves with a data: address.
template<typename Lookup>
QString embedImages(const QString &html, Lookup lookup)
{
    QString out;
    qsizetype last = 0;
    auto it = cidReference().globalMatch(html);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        std::optional<QString> replacement = lookup(m.captured(1));
        // An unresolved reference stays in place, because it lies in the text copied at the next
        // replacement or at the end.
        if (!replacement)
            continue;
        out += QStringView(html).sliced(last, m.capturedStart(0) - last);
        out += *replacement;
        last = m.capturedEnd(0);
    }
    // last stays 0 only when nothing was replaced, since a replaced match always ends past offset
    // 0; the input is then returned untouched.
    if (last == 0)
        return html;
    out += QStringView(html).sliced(last);
    return out;
}

QString dataUrl(const QString &mediaType, const QByteArray &bytes)
{
    // For example, image/png with the bytes "ab" gives "data:image/png;base64,YWI=".
    return QStringLiteral("data:") + mediaType + QStringLiteral(";base64,") + QString::fromLatin1(bytes.toBase64());
}

QString imageType(const BodyPart &part)
{
    // A part with no subtype is labelled image/png.
    return part.subtype.isEmpty() ? QStringLiteral("image/png") : part.mediaType();
}

// Depth-first, so leaves come in document order; a part without children is itself the only leaf.
void collectLeaves(const BodyPart &part, std::vector<const BodyPart *> &out)
{
    if (part.children.empty())
        out.push_back(&part);
    for (const BodyPart &child : part.children)
        collectLeaves(child, out);
}

struct TextForms {
    std::optional<QString> plain;
    std::optional<QString> html;
};

QString escapeHtml(const QString &text)
{
    return text.toHtmlEscaped();
}

// The plain and the HTML form of a body from its text parts: the parts of each form joined in
// order, a separator line between them; an HTML part in the plain form as its text, a plain part
// in the HTML form as preformatted text. A form exists when one of its parts is of its own kind
// and came back.
template<typename TextOf>
TextForms assembleTexts(const BodyLayout &layout, TextOf textOf)
{
    // Each text part is decoded once, even when it serves both forms. Parts looked up below but
    // not listed here read as absent through operator[].
    QHash<const BodyPart *, std::optional<QString>> texts;
    for (const BodyPart *part : layout.textParts())
        texts.insert(part, textOf(part));
    auto isHtml = [](const BodyPart *p) { return p->is(u"text", u"html"); };
    TextForms out;
    QStringList plain;
    bool plainFound = false;
    for (const BodyPart *part : layout.plainParts) {
        const std::optional<QString> &text = texts[part];
        if (!text)
            continue;
        const QString piece = isHtml(part) ? htmlToText(*text) : *text;
        // out.plain is first set from the first non-HTML part that came back, so all-blank plain
        // parts still give a blank plain form. HTML parts alone never create one.
        if (!plainFound && !isHtml(part))
            out.plain = piece; // the text even when all of it is blank
        plainFound = plainFound || !isHtml(part);
        if (!piece.trimmed().isEmpty())
            plain << piece;
    }
    // Several non-blank pieces are joined: a text part "Hi" and an HTML part give "Hi", the dashed
    // separator, then the HTML part converted to text.
    if (plainFound && !plain.isEmpty())
        out.plain = plain.join(QStringLiteral("\n\n----------\n\n"));
    QStringList html;
    bool htmlFound = false;
    for (const BodyPart *part : layout.htmlParts) {
        const std::optional<QString> &text = texts[part];
        if (!text)
            continue;
        if (!htmlFound && isHtml(part))
            out.html = *text;
        htmlFound = htmlFound || isHtml(part);
        // A blank part adds nothing to the joined form, but a blank HTML part has already set
        // out.html above.
        if (text->trimmed().isEmpty())
            continue;
        // Plain parts are HTML-escaped inside the <pre>, so a '<' in the text stays text instead
        // of becoming markup.
        if (isHtml(part))
            html << *text;
        else
            html << QStringLiteral("<pre style=\"white-space: pre-wrap\">") + escapeHtml(*text)
                    + QStringLiteral("</pre>");
    }
    if (htmlFound && !html.isEmpty())
        out.html = html.join(QStringLiteral("\n<hr>\n"));
    return out;
}

QList<MailContact> recipientsOf(const ImapEnvelope &e)
{
    QList<MailContact> out;
    // Only the To and Cc lists are read.
    for (const QList<ImapAddress> *list : {&e.to, &e.cc}) {
        for (const ImapAddress &a : *list) {
            if (a.isComplete()) // a contact needs an address to write to
                out.append(a.contact());
        }
    }
    return out;
}

} // namespace

// The client is held by pointer; client() checks it for null before every use and throws
// ConnectionLostError instead.
ImapMailRemote::ImapMailRemote(ImapClient &client, bool gmailExtensions, Clock &clock)
    : _client(&client), _gmail(gmailExtensions), _clock(clock)
{
}

ImapMailRemote::~ImapMailRemote() = default;

ImapClient &ImapMailRemote::client() const
{
    if (!_client)
        throw ConnectionLostError(QStringLiteral("IMAP client gone"));
    return *_client;
}

QString ImapMailRemote::selectedPath() const
{
    return _selectedPath.value_or(QString());
}

// Returns the folder's EXISTS count. SELECT is skipped only when this object and the client both
// have the same path selected, and refresh forces it anyway to get fresh counts.
QCoro::Task<qint64> ImapMailRemote::select(QString path, bool refresh)
{
    const Lifetime::Guard alive = _lifetime.guard();
    ImapClient &c = client();
    const bool cached =
        _selectedPath && *_selectedPath == path && c.hasSelectedMailbox() && c.selectedMailbox().path == path;
    if (cached && !refresh)
        co_return c.selectedMailbox().exists;
    // ENABLE is sent before the first SELECT, so the extensions apply to the mailbox being
    // selected.
    if (!_enableTried)
        co_await guarded(alive, enableExtensions(), kGone);
    // Cleared first: a failed SELECT leaves no mailbox selected on the server either.
    _selectedPath.reset();
    const ImapMailboxState state = co_await guarded(alive, c.select(path), kGone);
    // Set only after SELECT succeeded; an exception leaves no path recorded.
    _selectedPath = path;
    co_return state.exists;
}

QCoro::Task<> ImapMailRemote::enableExtensions()
{
    const Lifetime::Guard alive = _lifetime.guard();
    // Set first, so a refused or failed ENABLE is not tried again on later calls.
    _enableTried = true;
    ImapClient &c = client();
    // QRESYNC includes CONDSTORE, so it is asked for alone when offered. With neither capability,
    // both flags keep their values.
    const bool qresync = c.hasCapability("QRESYNC");
    if (!qresync && !c.hasCapability("CONDSTORE"))
        co_return;
    bool enabled = false;
    try {
        const ImapResult r =
            co_await guarded(alive, c.execute(ImapCommand("ENABLE").raw(qresync ? "QRESYNC" : "CONDSTORE")), kGone);
        for (const ImapResponse &u : r.untagged) {
            if (u.name != "ENABLED")
                continue;
            for (const ImapValue &v : u.data)
                enabled = enabled || v.isAtom(qresync ? "QRESYNC" : "CONDSTORE");
        }
    } catch (const ServerResponseError &) {
        // Refused: the server goes on without mod-sequences, and so do we.
    }
    // The object may have ended during the await; its fields are written only while it lives.
    if (!alive)
        co_return;
    _condstore = enabled;
    // QRESYNC is in force only when it was the one requested and the server confirmed it.
    _qresync = enabled && qresync;
}

QCoro::Task<FolderStatus> ImapMailRemote::status(QString path)
{
    const Lifetime::Guard alive = _lifetime.guard();
    if (!_enableTried)
        co_await guarded(alive, enableExtensions(), kGone);
    ImapClient &c = client();
    // When the folder is already selected, STATUS is not sent; the SELECT branch below reads the
    // same numbers from the selection.
    const bool selected = c.hasSelectedMailbox() && c.selectedMailbox().path == path;
    if (_condstore && !selected) {
        // With mod-sequences STATUS tells all a pass compares (the server answers it without
        // opening the folder, which for a large one costs as much as reading it): a folder where
        // nothing changed is never selected. The commands that follow select it themselves.
        const ImapResult r = co_await guarded(
            alive, c.execute(ImapCommand("STATUS").mailbox(path).raw("(MESSAGES UIDNEXT UIDVALIDITY HIGHESTMODSEQ)")),
            kGone);
        std::optional<FolderStatus> answer;
        for (const ImapResponse &u : r.untagged) {
            // Only answers ending in a list are read. Their items come as name/number pairs, such
            // as (MESSAGES 12 UIDNEXT 40 UIDVALIDITY 7 HIGHESTMODSEQ 900).
            if (u.name != "STATUS" || u.data.size() < 2 || !u.data.back().isList())
                continue;
            FolderStatus s;
            bool counted = false;
            const std::vector<ImapValue> &items = u.data.back().items();
            for (size_t i = 0; i + 1 < items.size(); i += 2) {
                const std::optional<qint64> n = items[i + 1].number();
                if (!n)
                    continue;
                if (items[i].isAtom("MESSAGES")) {
                    s.exists = *n;
                    counted = true;
                } else if (items[i].isAtom("UIDNEXT")) {
                    s.uidNext = *n;
                } else if (items[i].isAtom("UIDVALIDITY")) {
                    s.uidValidity = *n;
                } else if (items[i].isAtom("HIGHESTMODSEQ") && *n > 0) { // 0: a folder without mod-sequences
                    s.highestModSeq = *n;
                }
            }
            // An answer is kept only with both a message count and a UIDVALIDITY; a kept one also
            // needs UIDNEXT to be returned, or the SELECT path runs.
            if (counted && s.uidValidity)
                answer = s;
        }
        if (answer && answer->uidNext)
            co_return *answer;
    }
    // refresh=true forces SELECT even on the folder already selected, so the counts below are
    // current.
    co_await guarded(alive, select(path, true), kGone);
    FolderStatus s;
    {
        const ImapMailboxState &box = client().selectedMailbox();
        s.uidValidity = box.uidValidity;
        s.uidNext = box.uidNext;
        s.exists = box.exists;
        // HIGHESTMODSEQ is copied only while CONDSTORE is enabled.
        if (_condstore)
            s.highestModSeq = box.highestModSeq;
    }
    if (!s.uidNext) {
        // Servers older than RFC 3501 (Courier among them) leave UIDNEXT out of SELECT; STATUS
        // still tells it.
        try {
            const ImapResult r =
                co_await guarded(alive, client().execute(ImapCommand("STATUS").mailbox(path).raw("(UIDNEXT)")), kGone);
            for (const ImapResponse &u : r.untagged) {
                if (u.name != "STATUS" || u.data.size() < 2 || !u.data.back().isList())
                    continue;
                const std::vector<ImapValue> &items = u.data.back().items();
                for (size_t i = 0; i + 1 < items.size(); i += 2) {
                    if (items[i].isAtom("UIDNEXT"))
                        s.uidNext = items[i + 1].number();
                }
            }
        } catch (const ServerResponseError &) {
            // Refused too: the folder's next UID stays unknown.
        }
    }
    co_return s;
}

QCoro::Task<QList<RemoteFolder>> ImapMailRemote::folders()
{
    const Lifetime::Guard alive = _lifetime.guard();
    // Asked every time: a pooled connection may stay open for hours while folders are created,
    // deleted and renamed elsewhere.
    const std::vector<ImapMailboxInfo> listed =
        co_await guarded(alive, client().list(QString(), QStringLiteral("*")), kGone);
    QList<ListedMailbox> boxes;
    for (const ImapMailboxInfo &info : listed) {
        // \Noselect names cannot be opened, so they are left out entirely.
        if (info.hasAttribute("\\Noselect"))
            continue;
        ListedMailbox box;
        box.path = info.path;
        box.name = info.name();
        for (const QByteArray &a : info.attributes)
            box.attributes << QString::fromLatin1(a);
        // A folder is top level when the server gave no delimiter or its path holds none: with '/'
        // as delimiter, "INBOX" is top level but "INBOX/Work" is not.
        box.topLevel = info.delimiter.isNull() || !info.path.contains(info.delimiter);
        boxes.append(std::move(box));
    }
    const QList<MailboxRole> roles = assignMailboxRoles(boxes, _gmail);
    QList<RemoteFolder> out;
    out.reserve(boxes.size());
    for (qsizetype i = 0; i < boxes.size(); ++i)
        out.append(RemoteFolder{boxes[i].path, boxes[i].name, roles.value(i, MailboxRole::other)});
    _folders = out;
    co_return out;
}

QCoro::Task<QList<qint64>> ImapMailRemote::latestUids(QString path, int count)
{
    const Lifetime::Guard alive = _lifetime.guard();
    const qint64 exists = co_await guarded(alive, select(path), kGone);
    QList<qint64> out;
    if (exists < 1 || count < 1)
        co_return out;
    // Sequence numbers of the last count messages. With exists 100 and count 30 this gives 71:100;
    // a count above exists clamps to 1:exists.
    const qint64 first = std::max<qint64>(exists - count + 1, 1);
    const auto responses =
        co_await client().fetch(QByteArray::number(first) + ':' + QByteArray::number(exists), "(UID)");
    for (const ImapFetchResponse &r : responses) {
        if (auto uid = r.uid())
            out.append(*uid);
    }
    co_return out;
}

QCoro::Task<QList<qint64>> ImapMailRemote::uidsSince(QString path, qint64 uid)
{
    const Lifetime::Guard alive = _lifetime.guard();
    co_await guarded(alive, select(path), kGone);
    // UIDs start at 1, so a lower starting UID is raised to 1 in the range.
    const auto responses = co_await client().uidFetch(QByteArray::number(std::max<qint64>(uid, 1)) + ":*", "(UID)");
    QList<qint64> out;
    for (const ImapFetchResponse &r : responses) {
        // uid:* also answers with the last message when its UID is lower.
        if (auto u = r.uid(); u && *u >= uid)
            out.append(*u);
    }
    co_return out;
}

QCoro::Task<QList<qint64>> ImapMailRemote::uidsBefore(QString path, qint64 uid)
{
    const Lifetime::Guard alive = _lifetime.guard();
    // No UID lies below 1, so uid 1 or less gives an empty list without selecting anything.
    if (uid <= 1)
        co_return QList<qint64>();
    co_await guarded(alive, select(path), kGone);
    // With uid 50, for example, this searches UID 1:49.
    const auto found = co_await client().search(ImapCommand("UID SEARCH UID").raw("1:" + QByteArray::number(uid - 1)));
    co_return QList<qint64>(found.begin(), found.end());
}

QCoro::Task<OlderPage> ImapMailRemote::olderPage(QString path, qint64 uid, int count)
{
    const Lifetime::Guard alive = _lifetime.guard();
    co_await guarded(alive, select(path), kGone);
    OlderPage page;
    const ImapMailboxState &selected = client().selectedMailbox();
    // The fast path needs exists == uidNext - 1. With uidNext 101 and 100 messages, every UID
    // 1..100 must exist.
    if (uid > 1 && count > 0 && selected.uidNext && uid <= *selected.uidNext
        && selected.exists == *selected.uidNext - 1) {
        // As many messages as UIDs below UIDNEXT: every one of them is there, so the page is the
        // UIDs right below, with no search. Should the counts mislead (mail gone and as much come
        // in, not yet reported), the page's fetch returns the fewer that are left: shorter, with
        // nothing skipped.
        const qint64 low = std::max<qint64>(1, uid - count);
        // With uid 50 and count 20 the page is UIDs 30..49 with more=true; uid 10 gives 1..9 with
        // more=false.
        page.uids.reserve(uid - low);
        for (qint64 u = low; u < uid; ++u)
            page.uids.append(u);
        page.more = low > 1;
    } else if (uid > 1 && count > 0) {
        std::vector<qint64> found;
        qint64 high = uid - 1;
        // Twice a page: mail whose UIDs have few gaps takes one search.
        qint64 width = 2 * qint64(count) + 2;
        // Searches until more than count UIDs are found, the extra one proving older mail exists,
        // or until UID 1 is passed. Each window lies just below the previous one and is four times
        // wider: 42 and then 168 UIDs for a count of 20.
        while (high >= 1 && qsizetype(found.size()) <= count) {
            const qint64 low = std::max<qint64>(1, high - width + 1);
            ImapCommand search("UID SEARCH UID");
            search.raw(QByteArray::number(low) + ':' + QByteArray::number(high));
            const std::vector<qint64> window = co_await guarded(alive, client().search(std::move(search)), kGone);
            for (qint64 u : window) {
                // Only UIDs inside the asked window are kept, whatever else the server returns.
                if (u >= low && u <= high)
                    found.push_back(u);
            }
            high = low - 1;
            width *= 4;
        }
        std::sort(found.begin(), found.end());
        // Sorted and deduplicated, so the page holds the highest count UIDs below uid, in
        // ascending order.
        found.erase(std::unique(found.begin(), found.end()), found.end());
        page.more = qsizetype(found.size()) > count;
        // Finding 25 with count 20, for example, keeps the top 20 and sets more.
        const auto first = page.more ? found.end() - count : found.begin();
        page.uids = QList<qint64>(first, found.end());
    }
    // Read after the searches: the counts include what the server reported meanwhile.
    const ImapMailboxState &box = client().selectedMailbox();
    page.status.uidValidity = box.uidValidity;
    page.status.uidNext = box.uidNext;
    page.status.exists = box.exists;
    if (_condstore)
        page.status.highestModSeq = box.highestModSeq;
    co_return page;
}

QCoro::Task<QList<qint64>> ImapMailRemote::searchText(QString path, QString query)
{
    const Lifetime::Guard alive = _lifetime.guard();
    const QString q = query.trimmed();
    if (q.isEmpty())
        co_return QList<qint64>();
    // Built before anything is sent: text that IMAP cannot carry fails here.
    ImapCommand command("UID SEARCH CHARSET UTF-8");
    // On Gmail, X-GM-RAW passes the query in Gmail's own search syntax. Elsewhere the prefix form
    // OR OR SUBJECT q FROM q BODY q matches any of subject, sender or body.
    if (_gmail)
        command.raw("X-GM-RAW").string(q);
    else
        command.raw("OR OR SUBJECT").string(q).raw("FROM").string(q).raw("BODY").string(q);
    co_await guarded(alive, select(path), kGone);
    const auto found = co_await client().search(std::move(command));
    co_return QList<qint64>(found.begin(), found.end());
}

QCoro::Task<QList<MailSummary>> ImapMailRemote::summaries(QString path, QList<qint64> uids)
{
    const Lifetime::Guard alive = _lifetime.guard();
    if (uids.isEmpty())
        co_return QList<MailSummary>();
    co_await guarded(alive, select(path), kGone);
    // Summary fetching is handed to fetchSummaries with all UIDs as one sequence set.
    co_return co_await fetchSummaries(client(), uidSet(uids), _gmail, _clock);
}

QCoro::Task<QMap<qint64, FlagState>> ImapMailRemote::flags(QString path, qint64 fromUid)
{
    const Lifetime::Guard alive = _lifetime.guard();
    co_await guarded(alive, select(path), kGone);
    const auto responses =
        co_await client().uidFetch(QByteArray::number(std::max<qint64>(fromUid, 1)) + ":*", "(UID FLAGS)");
    QMap<qint64, FlagState> out;
    for (const ImapFetchResponse &r : responses) {
        const auto uid = r.uid();
        // uid:* also returns the last message when every UID is lower, so answers below fromUid
        // are dropped.
        if (!uid || *uid < fromUid)
            continue;
        out.insert(*uid, FlagState{r.hasFlag("\\Seen"), r.hasFlag("\\Flagged"), r.hasFlag("\\Answered")});
    }
    co_return out;
}

QCoro::Task<std::optional<MailboxChanges>> ImapMailRemote::changesSince(QString path, qint64 fromUid, qint64 modSeq)
{
    const Lifetime::Guard alive = _lifetime.guard();
    co_await guarded(alive, select(path), kGone);
    // A mailbox without mod-sequences (NOMODSEQ) has no HIGHESTMODSEQ either.
    if (!_condstore || !client().selectedMailbox().highestModSeq)
        co_return std::nullopt;
    const qint64 current = *client().selectedMailbox().highestModSeq;
    const QByteArray range = QByteArray::number(std::max<qint64>(fromUid, 1)) + ":*";
    MailboxChanges out;
    out.vanishedKnown = _qresync;
    // An unchanged HIGHESTMODSEQ means no message's metadata changed since modSeq, so the
    // CHANGEDSINCE fetch is skipped.
    if (current != modSeq) {
        // For example, modSeq 900 with QRESYNC gives "(CHANGEDSINCE 900 VANISHED)", which also
        // asks for the UIDs expunged since then.
        const QByteArray modifiers = "(CHANGEDSINCE " + QByteArray::number(modSeq) + (_qresync ? " VANISHED)" : ")");
        ImapResult r = co_await guarded(
            alive, client().execute(ImapCommand("UID FETCH").raw(range).raw("(UID FLAGS)").raw(modifiers)), kGone);
        for (ImapResponse &u : r.untagged) {
            if (u.name == "VANISHED") {
                if (u.data.empty())
                    continue;
                const auto ranges = parseImapSequenceSet(u.data.back().bytes());
                // A VANISHED answer whose last item is not a UID set throws MailProtocolError
                // instead of being skipped.
                if (!ranges)
                    throw MailProtocolError(QStringLiteral("VANISHED without a UID set"));
                out.vanished.insert(out.vanished.end(), ranges->begin(), ranges->end());
                continue;
            }
            // u is moved into the fetch response and not read again.
            const std::optional<ImapFetchResponse> f = ImapFetchResponse::from(std::move(u));
            const std::optional<qint64> uid = f ? f->uid() : std::nullopt;
            if (!uid || *uid < fromUid)
                continue;
            out.flags.insert(*uid, FlagState{f->hasFlag("\\Seen"), f->hasFlag("\\Flagged"), f->hasFlag("\\Answered")});
        }
    }
    if (_qresync && client().hasCapability("ESEARCH")) {
        // Every expunge is reported: the count shows what the cache lost otherwise. While the
        // message at `fromUid` is there, its position gives the count without a search, which
        // would walk every message from there up.
        std::optional<qint64> count;
        if (fromUid >= 1) {
            const std::vector<ImapFetchResponse> at =
                co_await guarded(alive, client().uidFetch(QByteArray::number(fromUid), "(UID)"), kGone);
            for (const ImapFetchResponse &f : at) {
                // The sequence must lie within 1..exists. With exists 500 and fromUid at sequence
                // 480, the count is 21, for messages 480..500.
                if (f.uid() == fromUid && f.sequence >= 1 && f.sequence <= client().selectedMailbox().exists)
                    count = client().selectedMailbox().exists - f.sequence + 1;
            }
        }
        if (!count) {
            // Otherwise ESEARCH's RETURN (COUNT) counts the UIDs in fromUid:* without listing
            // them; with no ESEARCH answer the count stays 0.
            const ImapResult r = co_await guarded(
                alive, client().execute(ImapCommand("UID SEARCH RETURN (COUNT) UID").raw(range)), kGone);
            count = 0;
            for (const ImapResponse &u : r.untagged) {
                if (u.name != "ESEARCH")
                    continue;
                for (size_t i = 0; i + 1 < u.data.size(); ++i) {
                    if (u.data[i].isAtom("COUNT"))
                        count = u.data[i + 1].number().value_or(0);
                }
            }
        }
        out.count = count;
    } else {
        // Without QRESYNC and ESEARCH, the full UID list from fromUid up is returned instead of a
        // count, again trimmed to UIDs at or above fromUid.
        std::vector<qint64> found =
            co_await guarded(alive, client().search(ImapCommand("UID SEARCH UID").raw(range)), kGone);
        QList<qint64> uids;
        uids.reserve(qsizetype(found.size()));
        for (qint64 uid : found) {
            if (uid >= fromUid)
                uids.append(uid);
        }
        out.uids = std::move(uids);
    }
    co_return out;
}

QCoro::Task<> ImapMailRemote::setFlag(QString path, QList<qint64> uids, MailFlag flag, bool value)
{
    const Lifetime::Guard alive = _lifetime.guard();
    if (uids.isEmpty())
        co_return;
    co_await guarded(alive, select(path), kGone);
    // +FLAGS adds the flag and -FLAGS removes it; the messages' other flags are left as they are.
    const QByteArray action = value ? QByteArrayLiteral("+FLAGS") : QByteArrayLiteral("-FLAGS");
    QByteArrayList flagList;
    flagList << mail_flag::imapFlag(flag);
    co_await client().uidStore(uidSet(uids), action, flagList);
}

QCoro::Task<> ImapMailRemote::expungeUids(QByteArray set)
{
    const Lifetime::Guard alive = _lifetime.guard();
    QByteArrayList deleted;
    deleted << QByteArrayLiteral("\\Deleted");
    co_await guarded(alive, client().uidStore(set, QByteArrayLiteral("+FLAGS"), deleted), kGone);
    // UID EXPUNGE from UIDPLUS removes only this set. Plain EXPUNGE removes every \Deleted message
    // in the folder, including any marked by other clients.
    if (client().hasCapability("UIDPLUS"))
        co_await client().uidExpunge(set);
    else
        co_await client().expunge();
}

QCoro::Task<> ImapMailRemote::move(QString path, QList<qint64> uids, QString target)
{
    const Lifetime::Guard alive = _lifetime.guard();
    if (uids.isEmpty())
        co_return;
    co_await guarded(alive, select(path), kGone);
    const QByteArray set = uidSet(uids);
    // MOVE copies and removes in one command. Otherwise the copy comes first and removal follows
    // only if it succeeded, so a failed copy leaves the originals in place.
    if (client().hasCapability("MOVE")) {
        co_await client().uidMove(set, target);
        co_return;
    }
    co_await guarded(alive, client().uidCopy(set, target), kGone);
    co_await expungeUids(set);
}

QCoro::Task<> ImapMailRemote::deleteForever(QString path, QList<qint64> uids)
{
    const Lifetime::Guard alive = _lifetime.guard();
    if (uids.isEmpty())
        co_return;
    co_await guarded(alive, select(path), kGone);
    co_await expungeUids(uidSet(uids));
}

QCoro::Task<MailBody> ImapMailRemote::body(QString path, qint64 uid, qint64 size)
{
    const Lifetime::Guard alive = _lifetime.guard();
    co_await guarded(alive, select(path), kGone);
    // Unknown sizes (below 1) and sizes above kWholeMessageLimit are read part by part; all others
    // are read whole.
    if (size < 1 || size > kWholeMessageLimit)
        co_return co_await loadByParts(path, uid, size);
    co_return co_await loadWhole(path, uid, size);
}

QCoro::Task<MailBody> ImapMailRemote::loadByParts(QString path, qint64 uid, qint64 size)
{
    const Lifetime::Guard alive = _lifetime.guard();
    const QByteArray id = QByteArray::number(uid);
    const auto structureResponses = co_await guarded(alive, client().uidFetch(id, "(UID BODYSTRUCTURE)"), kGone);
    const std::optional<BodyPart> structure = structureOf(responseFor(structureResponses, uid));
    // No structure, or one that shows no content: the server cannot give the text by part.
    if (!structure || showsWholeMessage(*structure))
        co_return co_await loadWhole(path, uid, size);

    const BodyLayout layout = layoutBody(*structure);
    std::vector<const BodyPart *> wanted = layout.textParts();
    // Text parts first, then inline images, all requested in a single FETCH.
    wanted.insert(wanted.end(), layout.inlineImages.begin(), layout.inlineImages.end());

    MailBody body;
    body.attachments = layout.attachments;
    // A body with nothing to show returns just its attachment list.
    if (wanted.empty())
        co_return body;
    QByteArray items = "(UID";
    // What the parts may bring: their sizes in the structure, as long as it gives every one.
    std::optional<qint64> partBytes = 0;
    for (const BodyPart *part : wanted) {
        // BODY.PEEK reads the section without setting \Seen on the message.
        items += " BODY.PEEK[" + part->fetchIdOrOne().toLatin1() + ']';
        partBytes = partBytes && part->size ? std::optional<qint64>(*partBytes + *part->size) : std::nullopt;
    }
    items += ')';
    QCoro::Task<std::vector<ImapFetchResponse>> fetching =
        partBytes ? client().uidFetch(id, items, *partBytes) : client().uidFetch(id, items);
    const auto responses = co_await guarded(alive, std::move(fetching), kGone);
    const ImapFetchResponse *response = responseFor(responses, uid);
    // Both lambdas read from the one response; textOf decodes with the part's charset and transfer
    // encoding, giving nothing for a section that did not come back.
    auto bytesOf = [&](const BodyPart *part) { return sectionBytes(response, part->fetchIdOrOne().toLatin1()); };
    auto textOf = [&](const BodyPart *part) -> std::optional<QString> {
        auto bytes = bytesOf(part);
        if (!bytes)
            return std::nullopt;
        return decodeText(*bytes, part->charset(), part->encoding);
    };
    TextForms texts = assembleTexts(layout, textOf);
    body.plain = std::move(texts.plain);
    if (texts.html) {
        // Only cids naming one of the layout's inline images are replaced, using the bytes fetched
        // alongside the text.
        body.html = embedImages(*texts.html, [&](const QString &cid) -> std::optional<QString> {
            for (const BodyPart *image : layout.inlineImages) {
                if (image->bareContentId() != cid)
                    continue;
                auto imageBytes = bytesOf(image);
                if (!imageBytes)
                    return std::nullopt;
                return dataUrl(imageType(*image), decodeTransferEncoding(*imageBytes, image->encoding));
            }
            return std::nullopt;
        });
    }
    co_return body;
}

QCoro::Task<MailBody> ImapMailRemote::loadWhole(QString path, qint64 uid, qint64 size)
{
    const Lifetime::Guard alive = _lifetime.guard();
    const QByteArray raw = co_await guarded(alive, wholeMessage(path, uid, size), kGone);
    const MimeMessage message = MimeMessage::parse(raw);
    const BodyPart &root = message.structure();
    const BodyLayout layout = layoutBody(root);

    MailBody body;
    body.attachments = layout.attachments;
    // The parsed message already holds each part's content, so nothing more is fetched here.
    auto textOf = [](const BodyPart *part) -> std::optional<QString> {
        if (!part->content)
            return std::nullopt;
        return decodeText(*part->content, part->charset(), part->encoding);
    };
    TextForms texts = assembleTexts(layout, textOf);
    body.plain = std::move(texts.plain);
    if (texts.html) {
        // Every leaf is searched, not only the layout's images: any part with a matching
        // Content-ID, some content and a type can be embedded.
        std::vector<const BodyPart *> leaves;
        collectLeaves(root, leaves);
        body.html = embedImages(*texts.html, [&](const QString &cid) -> std::optional<QString> {
            for (const BodyPart *part : leaves) {
                if (part->bareContentId() != cid || !part->content || part->type.isEmpty())
                    continue;
                const QByteArray bytes = decodeTransferEncoding(*part->content, part->encoding);
                // An image whose decoded size exceeds kMaxEmbeddedImageBytes keeps its cid:
                // reference.
                if (bytes.size() > kMaxEmbeddedImageBytes)
                    return std::nullopt;
                // Image parts take imageType, so a missing subtype becomes image/png; other types
                // use their own media type.
                return dataUrl(part->type == QLatin1String("image") ? imageType(*part) : part->mediaType(), bytes);
            }
            return std::nullopt;
        });
    }
    co_return body;
}

QCoro::Task<QByteArray> ImapMailRemote::attachment(QString path, qint64 uid, QString fetchId)
{
    const Lifetime::Guard alive = _lifetime.guard();
    // The id is checked before anything is sent, so a malformed one never reaches a FETCH command.
    if (!isValidFetchId(fetchId))
        throw StateError(kAttachmentNotFound, QStringLiteral("malformed fetch id"));
    co_await guarded(alive, select(path), kGone);
    const QByteArray id = QByteArray::number(uid);
    const auto detail = [&](const char *why) {
        return QStringLiteral("%1: part %2 of UID %3 in %4").arg(QLatin1String(why), fetchId).arg(uid).arg(path);
    };
    // A body loaded whole listed its attachments by our own reading of the message (which for
    // malformed structures numbers parts unlike the server): every part, attached messages
    // included, is cut from those bytes, held since the body was loaded or fetched once here.
    std::optional<QByteArray> raw = heldMessage(path, uid);
    std::optional<BodyPart> structure;
    qint64 size = 0;
    if (!raw) {
        const auto structureResponses =
            co_await guarded(alive, client().uidFetch(id, "(UID RFC822.SIZE BODYSTRUCTURE)"), kGone);
        const ImapFetchResponse *found = responseFor(structureResponses, uid);
        structure = structureOf(found);
        const ImapValue *sizeValue = found ? found->value("RFC822.SIZE") : nullptr;
        size = sizeValue ? sizeValue->number().value_or(0) : 0;
        // The whole message is fetched when its size is within the limit, or when the structure is
        // missing or shows the whole message; otherwise only the part is fetched.
        if ((size >= 1 && size <= kWholeMessageLimit) || !structure || showsWholeMessage(*structure))
            raw = co_await guarded(alive, wholeMessage(path, uid, size), kGone);
    }
    if (raw) {
        const MimeMessage message = MimeMessage::parse(*raw);
        const BodyPart *part = findPart(message.structure(), fetchId);
        if (!part)
            throw StateError(kAttachmentNotFound, detail("no such part in the message"));
        const std::optional<QByteArray> bytes = message.partBytes(*part);
        if (!bytes)
            throw StateError(kAttachmentNotFound, detail("no content"));
        QByteArray decoded = attachmentDecode(*bytes, part->encoding.value_or(QString()));
        // Empty output from non-blank input means nothing decoded; blank input stands for an empty
        // file.
        if (decoded.isEmpty() && !bytes->trimmed().isEmpty())
            throw StateError(kAttachmentNotFound, detail("content that decodes to nothing"));
        co_return decoded;
    }
    // Loaded by parts: the entries carry the server's own part numbers.
    const BodyPart *part = findPart(*structure, fetchId);
    // Attached messages go through attachedMessage, which checks what the server returned.
    if (part && part->isMessage())
        co_return co_await attachedMessage(path, uid, fetchId, *part, size);
    const QByteArray section = fetchId.toLatin1();
    const QByteArray partItems = "(UID BODY.PEEK[" + section + "])";
    QCoro::Task<std::vector<ImapFetchResponse>> fetching =
        part && part->size ? client().uidFetch(id, partItems, *part->size) : client().uidFetch(id, partItems);
    const auto responses = co_await guarded(alive, std::move(fetching), kGone);
    const std::optional<QByteArray> bytes = sectionBytes(responseFor(responses, uid), section);
    if (!bytes)
        throw StateError(kAttachmentNotFound, detail("no content"));
    // Nothing where the structure promised content (or knows no such part) is not an empty file.
    if (bytes->isEmpty() && (!part || part->size.value_or(0) > 0))
        throw StateError(kAttachmentNotFound, detail("empty content"));
    // A part the structure does not know, or one without an encoding, is decoded as base64.
    const QString encoding = part && part->encoding ? *part->encoding : QStringLiteral("base64");
    QByteArray decoded = attachmentDecode(*bytes, encoding);
    if (decoded.isEmpty() && !bytes->trimmed().isEmpty())
        throw StateError(kAttachmentNotFound, detail("content that decodes to nothing"));
    co_return decoded;
}

QCoro::Task<QByteArray> ImapMailRemote::attachedMessage(QString path, qint64 uid, QString fetchId, BodyPart part,
                                                        qint64 size)
{
    const Lifetime::Guard alive = _lifetime.guard();
    const QByteArray section = fetchId.toLatin1();
    // The part and its header lie within the message: its size bounds them.
    const QByteArray items = "(UID BODY.PEEK[" + section + ".MIME] BODY.PEEK[" + section + "])";
    QCoro::Task<std::vector<ImapFetchResponse>> fetching = size >= 1
        ? client().uidFetch(QByteArray::number(uid), items, size)
        : client().uidFetch(QByteArray::number(uid), items);
    const auto responses = co_await guarded(alive, std::move(fetching), kGone);
    const ImapFetchResponse *response = responseFor(responses, uid);
    const std::optional<QByteArray> bytes = sectionBytes(response, section);
    // The part's own header tells how the message in it is encoded, where a structure may not.
    QString encoding = part.encoding.value_or(QString());
    if (const std::optional<QByteArray> header = sectionBytes(response, section + ".MIME")) {
        for (const auto &[name, value] : parseHeaderBlock(*header)) {
            if (name.compare(QLatin1String("Content-Transfer-Encoding"), Qt::CaseInsensitive) == 0)
                encoding = value.trimmed().toLower();
        }
    }
    if (bytes) {
        QByteArray decoded = attachmentDecode(*bytes, encoding);
        // Some servers answer with the attached message's body alone, or a stray CR: what came
        // must be as long as the structure says and begin with a header.
        const bool sized = !part.size || bytes->size() == *part.size;
        // The header-end check rejects an answer with no header block at its start.
        if (sized && mime::findHeaderEnd(decoded).header > 0)
            co_return decoded;
    }
    // Otherwise the whole message is fetched and the part is cut out by this code's own parse.
    const QByteArray raw = co_await guarded(alive, wholeMessage(path, uid, size), kGone);
    const MimeMessage message = MimeMessage::parse(raw);
    const BodyPart *ours = findPart(message.structure(), fetchId);
    // Only a message-type part is accepted from the parse.
    const std::optional<QByteArray> cut = ours && ours->isMessage() ? message.partBytes(*ours) : std::nullopt;
    if (!cut)
        throw StateError(kAttachmentNotFound,
                         QStringLiteral("no attached message %1 in UID %2 in %3").arg(fetchId).arg(uid).arg(path));
    co_return attachmentDecode(*cut, ours->encoding.value_or(QString()));
}

QCoro::Task<QByteArray> ImapMailRemote::wholeMessage(QString path, qint64 uid, qint64 size)
{
    const Lifetime::Guard alive = _lifetime.guard();
    QCoro::Task<std::vector<ImapFetchResponse>> fetching = size >= 1
        ? client().uidFetch(QByteArray::number(uid), "(UID BODY.PEEK[])", size)
        : client().uidFetch(QByteArray::number(uid), "(UID BODY.PEEK[])");
    const auto responses = co_await guarded(alive, std::move(fetching), kGone);
    // The empty section name reads BODY[], the whole message.
    std::optional<QByteArray> raw = sectionBytes(responseFor(responses, uid), "");
    if (!raw)
        throw StateError(kMessageNotFound, QStringLiteral("no BODY[] for UID %1 in %2").arg(uid).arg(path));
    // Only messages within the limit are held, and only while a folder is selected, because the
    // entry records its UIDVALIDITY.
    if (raw->size() <= kWholeMessageLimit && client().hasSelectedMailbox()) {
        const qint64 uidValidity = client().selectedMailbox().uidValidity;
        // Any older copy with the same UID and path is removed first, so the new entry sits alone
        // at the front; beyond kHeldMessages the oldest is dropped.
        std::erase_if(_held, [&](const HeldMessage &h) { return h.uid == uid && h.path == path; });
        _held.push_front(HeldMessage{path, uidValidity, uid, *raw});
        if (_held.size() > size_t(kHeldMessages))
            _held.pop_back();
    }
    co_return std::move(*raw);
}

std::optional<QByteArray> ImapMailRemote::heldMessage(const QString &path, qint64 uid) const
{
    // A UID names the same bytes for as long as the folder keeps its UIDVALIDITY.
    if (!_client || !_client->hasSelectedMailbox() || _client->selectedMailbox().path != path)
        return std::nullopt;
    // Only the selected folder can be matched, since its current UIDVALIDITY is the one compared.
    const qint64 uidValidity = _client->selectedMailbox().uidValidity;
    for (const HeldMessage &h : _held) {
        if (h.uid == uid && h.path == path && h.uidValidity == uidValidity)
            return h.raw;
    }
    return std::nullopt;
}

QCoro::Task<> ImapMailRemote::append(QString path, QByteArray raw)
{
    // Checked to be a message; the bytes go to the server as they are.
    if (raw.trimmed().isEmpty())
        throw FormatError(QStringLiteral("empty message"));
    // Parsed only for its checks; the result is discarded and the original bytes are appended.
    MimeMessage::parse(raw);
    QByteArrayList seen;
    seen << QByteArrayLiteral("\\Seen");
    // The message is appended with \Seen already set.
    co_await client().append(path, raw, seen);
}

QCoro::Task<bool> ImapMailRemote::containsMessageId(QString path, QString messageId)
{
    const Lifetime::Guard alive = _lifetime.guard();
    QString id = messageId;
    // Double quotes are stripped before the search. An id made only of quotes or blanks returns
    // false without selecting.
    id.remove(QLatin1Char('"'));
    if (id.trimmed().isEmpty())
        co_return false;
    ImapCommand command("UID SEARCH HEADER Message-ID");
    command.string(id);
    co_await guarded(alive, select(path), kGone);
    const auto found = co_await client().search(std::move(command));
    co_return !found.empty();
}

QCoro::Task<QList<SentEnvelope>> ImapMailRemote::recentRecipients(QString path, int count)
{
    const Lifetime::Guard alive = _lifetime.guard();
    const qint64 exists = co_await guarded(alive, select(path), kGone);
    QList<SentEnvelope> out;
    if (exists < 1 || count < 1)
        co_return out;
    // Same window as latestUids: the last count messages by sequence number.
    const qint64 first = std::max<qint64>(exists - count + 1, 1);
    const auto responses = co_await guarded(
        alive, client().fetch(QByteArray::number(first) + ':' + QByteArray::number(exists), "(UID ENVELOPE)"), kGone);
    const qint64 now = _clock.nowMs();
    for (const ImapFetchResponse &r : responses) {
        const ImapValue *v = r.value("ENVELOPE");
        if (!v)
            continue;
        const std::optional<ImapEnvelope> e = parseEnvelope(*v);
        if (!e)
            continue;
        // A message with no envelope date is stamped with the clock's current time.
        out.append(SentEnvelope{recipientsOf(*e), e->date.value_or(now)});
    }
    co_return out;
}

} // namespace velmo
