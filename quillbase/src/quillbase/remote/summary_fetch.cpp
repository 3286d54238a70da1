/*
 * Fetches message summaries over IMAP and turns them into MailSummary records with text previews.
 * fetchSummaries sends one UID FETCH for flags, dates, size, envelope, body structure, selected
 * signal headers, Gmail items when asked, and the first bytes of part 1. It reads the body
 * structures first, picks each message's text part, and starts pipelined preview fetches through
 * textStarts before it builds the summaries, so the server works while the client parses. A
 * preview takes at most two passes: firstStep makes text from the fetched start and asks for a
 * longer fetch when HTML yields nothing, and secondStep reads that longer fetch. parseInternalDate
 * and parseHeaderBlock parse the raw INTERNALDATE and header-field items that FetchedMessage
 * gathers.
 */
#include "quillbase/remote/summary_fetch.h"

#include "core/errors/velmo_error.h"
#include "quillbase/imap/imap_body_structure.h"
#include "quillbase/imap/imap_client.h"
#include "quillbase/imap/imap_sequence_set.h"
#include "quillbase/mime/mime_message.h"
#include "quillbase/text/mail_text.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QTime>
#include <QTimeZone>

#include <functional>
#include <memory>
#include <optional>

namespace velmo {

// Built once. These names form the HEADER.FIELDS list of the summary fetch, and each non-empty
// value returned ends up in a summary's signalHeaders under a lowercased key.
const QStringList &signalHeaderNames()
{
    static const QStringList names = {
        QStringLiteral("LIST-UNSUBSCRIBE"),
        QStringLiteral("LIST-ID"),
        QStringLiteral("PRECEDENCE"),
        QStringLiteral("AUTO-SUBMITTED"),
        QStringLiteral("X-SPAM-FLAG"),
        QStringLiteral("X-SPAM-STATUS"),
        QStringLiteral("X-SPAM"),
        QStringLiteral("X-YANDEX-SPAM"),
        QStringLiteral("FEEDBACK-ID"),
        QStringLiteral("IN-REPLY-TO"),
        QStringLiteral("REFERENCES"),
        QStringLiteral("X-MC-USER"),
        QStringLiteral("X-MAILCHIMP-CAMPAIGN"),
        QStringLiteral("X-CAMPAIGN"),
        QStringLiteral("X-CAMPAIGNID"),
        QStringLiteral("X-CAMPAIGN-ID"),
        QStringLiteral("X-MAILGUN-TAG"),
        QStringLiteral("X-SG-EID"),
        QStringLiteral("X-SES-OUTGOING"),
        QStringLiteral("X-UNISENDER-MESSAGE-ID"),
        QStringLiteral("X-SENDSAY-ID"),
        QStringLiteral("X-SENDPULSE-ID"),
        QStringLiteral("X-MINDBOX-MESSAGE"),
        QStringLiteral("X-DASHAMAIL-ID"),
    };
    return names;
}

// The spec always ends in ')', which fetchSummaries relies on to insert more items before the last
// character.
QByteArray summaryFetchSpec(bool gmail)
{
    QByteArray spec = "(UID FLAGS INTERNALDATE RFC822.SIZE ENVELOPE BODYSTRUCTURE";
    if (gmail)
        spec += " X-GM-LABELS X-GM-THRID";
    // toLatin1 is lossless because every name is ASCII. The result reads "BODY.PEEK[HEADER.FIELDS
    // (LIST-UNSUBSCRIBE LIST-ID ...)])".
    spec += " BODY.PEEK[HEADER.FIELDS (" + signalHeaderNames().join(QLatin1Char(' ')).toLatin1() + ")])";
    return spec;
}

// The search runs from the end, so a repeated header gives its last occurrence; names are compared
// ignoring case.
std::optional<QString> FetchedMessage::header(QStringView name) const
{
    for (auto it = headers.crbegin(); it != headers.crend(); ++it) {
        if (it->first.compare(name, Qt::CaseInsensitive) == 0)
            return it->second;
    }
    return std::nullopt;
}

// Returns milliseconds of the UTC instant. For "17-Jul-1996 02:44:25 -0700" the offset is -25200
// s, so subtracting it gives 09:44:25 UTC. Any deviation from the layout gives nullopt.
std::optional<qint64> parseInternalDate(QByteArrayView text)
{
    // dd-Mon-yyyy hh:mm:ss +zzzz, read in place: a thousand of these come with every summary batch.
    static constexpr const char *months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                             "jul", "aug", "sep", "oct", "nov", "dec"};
    QByteArrayView t = text.trimmed();
    qsizetype i = 0;
    // Reads at most digitsMax digits and returns -1 when fewer than digitsMin were read. A
    // one-digit day is allowed because the leading space of a padded day is trimmed away.
    auto number = [&](int digitsMin, int digitsMax) -> int {
        int value = 0, digits = 0;
        while (i < t.size() && digits < digitsMax && t[i] >= '0' && t[i] <= '9') {
            value = value * 10 + (t[i++] - '0');
            ++digits;
        }
        return digits >= digitsMin ? value : -1;
    };
    auto expect = [&](char c) {
        if (i < t.size() && t[i] == c) {
            ++i;
            return true;
        }
        return false;
    };
    const int day = number(1, 2);
    // The bound check keeps the three-byte month slice inside the text.
    if (day < 0 || !expect('-') || i + 3 > t.size())
        return std::nullopt;
    int month = 0;
    // There is no break, but the month names differ, so at most one matches. A match leaves month
    // non-zero.
    for (int m = 0; m < 12; ++m) {
        if (t.sliced(i, 3).compare(QByteArrayView(months[m], 3), Qt::CaseInsensitive) == 0)
            month = m + 1;
    }
    i += 3;
    if (month == 0 || !expect('-'))
        return std::nullopt;
    const int year = number(4, 4);
    if (year < 0 || !expect(' '))
        return std::nullopt;
    // Extra spaces between the date and the time are tolerated.
    while (i < t.size() && t[i] == ' ')
        ++i;
    const int hour = number(2, 2);
    if (hour < 0 || !expect(':'))
        return std::nullopt;
    const int minute = number(2, 2);
    if (minute < 0 || !expect(':'))
        return std::nullopt;
    const int second = number(2, 2);
    if (second < 0 || !expect(' '))
        return std::nullopt;
    while (i < t.size() && t[i] == ' ')
        ++i;
    if (i >= t.size() || (t[i] != '+' && t[i] != '-'))
        return std::nullopt;
    const int sign = t[i++] == '-' ? -1 : 1;
    const int hhmm = number(4, 4);
    // The zone must end the text exactly; trailing bytes reject the date.
    if (hhmm < 0 || i != t.size())
        return std::nullopt;
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    // QDate and QTime validity reject dates such as 31-Feb and hours such as 25.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // hhmm 0530 gives 5*3600 + 30*60 = 19800 seconds, negated for a '-' sign.
    const qint64 offset = sign * ((hhmm / 100) * 3600 + (hhmm % 100) * 60);
    return (QDateTime(date, time, Qt::UTC).toSecsSinceEpoch() - offset) * 1000;
}

// Splits on LF, drops a trailing CR, and stops at the first empty line. Continuation lines that
// start with a space or tab are appended to the previous value with their whitespace. Order and
// duplicate names are kept.
QList<std::pair<QString, QString>> parseHeaderBlock(QByteArrayView block)
{
    QList<std::pair<QByteArray, QByteArray>> raw;
    qsizetype pos = 0;
    while (pos < block.size()) {
        qsizetype end = block.indexOf('\n', pos);
        if (end < 0)
            end = block.size();
        QByteArrayView line = block.sliced(pos, end - pos);
        pos = end + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            break;
        // "Subject: a" followed by " b" gives the raw value " a b", which the final pass trims to
        // "a b". A continuation before any header is dropped.
        if ((line.front() == ' ' || line.front() == '\t')) {
            if (!raw.isEmpty())
                raw.back().second += line.toByteArray();
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        // A colon at 0 would leave an empty name, so such lines are skipped along with lines that
        // have no colon.
        if (colon <= 0)
            continue;
        raw.append({line.first(colon).trimmed().toByteArray(), line.sliced(colon + 1).toByteArray()});
    }
    QList<std::pair<QString, QString>> out;
    out.reserve(raw.size());
    for (const auto &[name, value] : raw)
        out.append({QString::fromLatin1(name), mime::decode8bit(value).trimmed()});
    return out;
}

namespace {

// Everything of one answer but the UID and the body structure.
void readItems(FetchedMessage &m, const ImapFetchResponse &response)
{
    m.flags = response.flags();
    if (const ImapValue *v = response.value("INTERNALDATE"))
        m.internalDate = parseInternalDate(v->bytes());
    if (const ImapValue *v = response.value("RFC822.SIZE"))
        m.size = v->number();
    if (const ImapValue *v = response.value("ENVELOPE"))
        m.envelope = parseEnvelope(*v);
    // The server echoes the item name with its field list, so a prefix match is used. Several
    // header blocks are concatenated.
    for (const auto &[name, value] : response.items) {
        if (name.startsWith("BODY[HEADER.FIELDS") && value.isString())
            m.headers += parseHeaderBlock(value.bytes());
    }
    // The thread id and labels are read only from atoms or strings; other value kinds are skipped.
    if (const ImapValue *v = response.value("X-GM-THRID"); v && (v->isAtom() || v->isString()))
        m.gmailThreadId = v->text();
    if (const ImapValue *v = response.value("X-GM-LABELS")) {
        for (const ImapValue &label : v->items()) {
            if (label.isAtom() || label.isString())
                m.labels << label.text();
        }
    }
}

// Kept apart from readItems so fetchSummaries can read structures and issue preview requests
// before the rest.
void readStructure(FetchedMessage &m, const ImapFetchResponse &response)
{
    if (const ImapValue *v = response.value("BODYSTRUCTURE"))
        m.structure = parseBodyStructure(*v);
}

} // namespace

// A response without a UID gives nullopt.
std::optional<FetchedMessage> FetchedMessage::from(const ImapFetchResponse &response)
{
    const std::optional<qint64> uid = response.uid();
    if (!uid)
        return std::nullopt;
    FetchedMessage m;
    m.uid = *uid;
    readStructure(m, response);
    readItems(m, response);
    return m;
}

namespace {

MailContact contactOf(const ImapAddress &a)
{
    return a.contact();
}

QList<MailContact> contactsOf(const QList<ImapAddress> &list)
{
    QList<MailContact> out;
    out.reserve(list.size());
    for (const ImapAddress &a : list)
        out.append(contactOf(a));
    return out;
}

// Used when the envelope lacks the field. The header text goes to the MIME address parser as
// UTF-8. A missing header gives an empty list.
QList<MailContact> headerContacts(const FetchedMessage &m, QStringView name)
{
    QList<MailContact> out;
    if (auto value = m.header(name)) {
        for (const mime::Address &a : mime::parseAddressList(value->toUtf8()))
            out.append(MailContact::fromAddress(a.name, a.address));
    }
    return out;
}

// Keeps "absent" distinct from an empty string.
std::optional<QString> trimmed(const std::optional<QString> &s)
{
    if (!s)
        return std::nullopt;
    return s->trimmed();
}

} // namespace

// For each field the envelope is used when it has the field, and the raw headers are the fallback.
MailSummary MailSummary::fromMimeMessage(const FetchedMessage &m, const QString &preview, qint64 nowMs)
{
    const ImapEnvelope *e = m.envelope ? &*m.envelope : nullptr;
    MailSummary s;
    s.uid = m.uid;

    if (e && !e->from.isEmpty()) {
        s.from = contactOf(e->from.front());
    } else {
        const QList<MailContact> from = headerContacts(m, u"From");
        if (!from.isEmpty())
            s.from = from.front();
    }
    s.to = e && !e->to.isEmpty() ? contactsOf(e->to) : headerContacts(m, u"To");
    s.cc = e && !e->cc.isEmpty() ? contactsOf(e->cc) : headerContacts(m, u"Cc");
    if (e && !e->replyTo.isEmpty()) {
        const ImapAddress &replyTo = e->replyTo.front();
        // Reply-To is kept only when it is complete and differs from the first sender's address,
        // so a Reply-To that repeats the sender adds nothing.
        const bool sameAsSender = !e->from.isEmpty() && e->from.front().address() == replyTo.address();
        if (!sameAsSender && replyTo.isComplete())
            s.replyTo = contactOf(replyTo);
    }

    // The untrimmed ids go to threadKey; trimmed copies are stored.
    const std::optional<QString> messageId = e && e->messageId ? e->messageId : m.header(u"Message-ID");
    const std::optional<QString> inReplyTo = e && e->inReplyTo ? e->inReplyTo : m.header(u"In-Reply-To");
    s.messageId = trimmed(messageId);
    s.inReplyTo = trimmed(inReplyTo);
    s.threadId = threadKey(m.gmailThreadId, m.header(u"References"), inReplyTo, messageId);

    if (e && e->subject)
        s.subject = e->subject->trimmed();
    else if (auto subject = m.header(u"Subject"))
        s.subject = mime::decodeHeaderText(subject->toUtf8()).trimmed();

    // The date comes from the envelope, then INTERNALDATE, then a parsable Date header, and last
    // the caller's `nowMs`.
    if (e && e->date)
        s.date = *e->date;
    else if (m.internalDate)
        s.date = *m.internalDate;
    else if (auto header = m.header(u"Date"); header && mime::parseDate(header->toUtf8()))
        s.date = *mime::parseDate(header->toUtf8());
    else
        s.date = nowMs;

    // Flags are compared lowercased, so "\\SEEN" counts. Other flags are ignored.
    for (const QByteArray &flag : m.flags) {
        const QByteArray f = flag.toLower();
        if (f == "\\seen")
            s.seen = true;
        else if (f == "\\flagged")
            s.flagged = true;
        else if (f == "\\answered")
            s.answered = true;
    }
    s.hasAttachments = m.structure && hasAttachmentPart(*m.structure);
    // Size is 0 when the server gave no RFC822.SIZE.
    s.size = m.size.value_or(0);
    // Empty header values are skipped; keys are lowercased.
    for (const auto &[name, value] : m.headers) {
        if (!value.isEmpty())
            s.signalHeaders.insert(name.toLower(), value);
    }
    s.labels = m.labels;
    s.preview = preview;
    return s;
}

namespace {

// What the preview passes need of a message's text part (copied, so the structures can go).
struct TextItem {
    // Empty for a whole-message item, which makes the fetched section "BODY.PEEK[]".
    QString fetchId;
    qint64 uid = 0;
    // The partial byte count, which is also part of the grouping key.
    int bytes = 0;
    bool html = false; // text/html
    qint64 size = 0; // in its transfer encoding, 0 when not given
    std::optional<QString> charset;
    std::optional<QString> encoding;
    bool wholeMessage = false; // the message's start is fetched; its text follows the header
    bool unreadMultipart = false; // a multipart the server could not read: its text less MIME syntax
};

// What one pass makes of a message's text start.
struct PreviewStep {
    QString preview;
    bool again = false; // to be fetched again with more bytes
};
using StepMaker = PreviewStep (*)(const TextItem &item, const QString &text);

// The first `bytes` of each item's part, decoded and made into a preview step as each answer is
// read (so the work overlaps the server's); items grouped by (fetch id, byte count), one request a
// group, all sent at once. A group the server refuses gets nothing.
QCoro::Task<QHash<qint64, PreviewStep>> textStarts(ImapClient &client, std::vector<TextItem> items, StepMaker make)
{
    // Running until the group's own answer task completes.
    enum class Outcome : quint8 { Running, Accepted, Refused };
    struct Group {
        QByteArray fetchId;
        std::vector<const TextItem *> members;
        Outcome outcome = Outcome::Running;
    };
    // Shared with the answer callback, which the client calls from its reader.
    struct State {
        // Members point into this vector, so it must not be added to after grouping.
        std::vector<TextItem> items;
        std::vector<Group> groups;
        // The group and item of each UID: a message has one text part, so answers are told apart
        // by UID even when the server mixes the answers of the requests.
        QHash<qint64, std::pair<size_t, const TextItem *>> byUid;
        QHash<qint64, PreviewStep> out;
        // Steps of groups whose request still runs: a refusal would still void them.
        QHash<qint64, std::pair<size_t, PreviewStep>> held;
    };
    // Shared with the callback, so the state stays alive for as long as the client holds the
    // callback.
    auto state = std::make_shared<State>();
    state->items = std::move(items);
    QHash<QString, size_t> groupIndex;
    for (const TextItem &item : state->items) {
        // One request can ask for only one partial range, so part "2" at two byte counts forms two
        // groups.
        const QString key = item.fetchId + QLatin1Char('\n') + QString::number(item.bytes);
        auto it = groupIndex.constFind(key);
        if (it == groupIndex.constEnd()) {
            it = groupIndex.insert(key, state->groups.size());
            state->groups.push_back({item.fetchId.toLatin1(), {}});
        }
        state->groups[*it].members.push_back(&item);
    }
    std::vector<std::pair<QByteArray, QByteArray>> requests;
    requests.reserve(state->groups.size());
    for (size_t g = 0; g < state->groups.size(); ++g) {
        const Group &group = state->groups[g];
        std::vector<qint64> uids;
        uids.reserve(group.members.size());
        for (const TextItem *item : group.members) {
            uids.push_back(item->uid);
            state->byUid.insert(item->uid, {g, item});
        }
        // Each request is the group's UID set with items such as "(UID BODY.PEEK[2]<0.N>)", where
        // N is the group's byte count; an empty fetch id asks for the message from its start.
        requests.emplace_back(imapSequenceSet(std::move(uids)),
                              "(UID BODY.PEEK[" + group.fetchId + "]<0."
                                  + QByteArray::number(group.members.front()->bytes) + ">)");
    }
    // Unknown UIDs, refused groups and missing or non-string bodies are ignored. A step goes
    // straight to `out` only when its group is already accepted; otherwise it waits in `held`.
    std::function<void(const ImapFetchResponse &)> onAnswer = [state, make](const ImapFetchResponse &r) {
        const auto uid = r.uid();
        const auto it = uid ? state->byUid.constFind(*uid) : state->byUid.constEnd();
        if (it == state->byUid.constEnd())
            return;
        const auto [g, item] = *it;
        const Group &group = state->groups[g];
        if (group.outcome == Outcome::Refused)
            return;
        const ImapValue *v = r.body(group.fetchId);
        if (!v || !v->isString())
            return;
        PreviewStep step;
        if (item->wholeMessage) {
            // The server saw no text in it: the message's own structure tells where its text is.
            const mime::TextStart start = mime::firstText(v->bytes());
            TextItem asFound = *item;
            asFound.html = start.html;
            step = make(asFound, start.text);
        } else if (item->unreadMultipart) {
            // MIME syntax is stripped and the result is decoded without a charset or transfer
            // encoding.
            step = make(*item, decodePartialText(mime::withoutMimeSyntax(v->bytes())));
        } else {
            step = make(*item, decodePartialText(v->bytes(), item->charset, item->encoding));
        }
        if (group.outcome == Outcome::Accepted)
            state->out.insert(*uid, std::move(step));
        else
            state->held.insert(*uid, {g, std::move(step)});
    };
    std::vector<QCoro::Task<ImapFetchAnswer>> answers =
        client.uidFetchPipelined(std::move(requests), std::move(onAnswer));
    // answers[g] is taken to belong to groups[g], and the tasks are awaited in order. Answers of
    // later groups may already sit in `held`.
    for (size_t g = 0; g < state->groups.size(); ++g) {
        const ImapFetchAnswer answer = co_await std::move(answers[g]);
        state->groups[g].outcome = answer.refusal ? Outcome::Refused : Outcome::Accepted;
        // Each finished group triggers a sweep: accepted steps move to `out`, refused ones are
        // dropped, and steps of still-running groups stay.
        for (auto it = state->held.begin(); it != state->held.end();) {
            const Outcome outcome = state->groups[it->first].outcome;
            if (outcome == Outcome::Running) {
                ++it;
                continue;
            }
            if (outcome == Outcome::Accepted)
                state->out.insert(it.key(), std::move(it->second));
            it = state->held.erase(it);
        }
    }
    // Moved out because the callback may still hold the shared state.
    QHash<qint64, PreviewStep> out = std::move(state->out);
    co_return out;
}

// A second pass is asked for only when HTML gave an empty preview and the part is known to be
// larger than the bytes read. Parts with size 0, such as whole-message and unread-multipart items,
// never get one.
PreviewStep firstStep(const TextItem &item, const QString &text)
{
    const bool html = item.html || looksLikeHtml(text);
    PreviewStep step{previewFromText(html ? htmlToText(text) : text)};
    step.again = step.preview.isEmpty() && html && item.size > item.bytes;
    return step;
}

// Always treats the text as HTML, because only HTML items reach this pass, and never asks again.
PreviewStep secondStep(const TextItem &, const QString &text)
{
    return {previewFromText(htmlToText(text))};
}

bool isHtmlPart(const BodyPart &part)
{
    return part.is(u"text", u"html");
}

} // namespace

// Returns one summary per response that carries a UID, in response order. A preview stays empty
// when its text could not be fetched or a request was refused.
QCoro::Task<QList<MailSummary>> fetchSummaries(ImapClient &client, QByteArray uidSet, bool gmail, Clock &clock)
{
    // The start of part 1 as its plain preview would ask for it, in the same command: mail whose
    // first text part is plain part 1 needs no preview request of its own.
    QByteArray items = summaryFetchSpec(gmail);
    // The range goes in before the spec's closing ')'.
    items.insert(items.size() - 1, " BODY.PEEK[1]<0." + QByteArray::number(kPlainPreviewBytes) + ">");
    std::vector<ImapFetchResponse> responses = co_await client.uidFetch(uidSet, items);
    // Structures first: the preview requests go out before the rest of the answers is read and the
    // summaries are made, so the server works on them meanwhile.
    std::vector<FetchedMessage> messages;
    std::vector<const ImapFetchResponse *> sources;
    messages.reserve(responses.size());
    sources.reserve(responses.size());
    // sources[i] belongs to messages[i]; responses without a UID are dropped from both.
    for (const ImapFetchResponse &r : responses) {
        const std::optional<qint64> uid = r.uid();
        if (!uid)
            continue;
        FetchedMessage &m = messages.emplace_back();
        m.uid = *uid;
        readStructure(m, r);
        sources.push_back(&r);
    }

    std::vector<TextItem> located;
    // Previews made from part 1 as it came with the summaries.
    QHash<qint64, PreviewStep> early;
    for (size_t i = 0; i < messages.size(); ++i) {
        const FetchedMessage &m = messages[i];
        if (!m.structure)
            continue;
        if (showsWholeMessage(*m.structure)) {
            // The server found no text in it; the text is what follows the header, as the body
            // loaders read it. Headers may be long, so the larger byte count.
            const BodyPart &root = *m.structure;
            const bool leaf = root.children.empty();
            // Charset and encoding are known only when the root is a single part.
            located.push_back({QString(), m.uid, kHtmlPreviewBytes, false, 0, leaf ? root.charset() : std::nullopt,
                               leaf ? root.encoding : std::nullopt, true});
        } else if (const BodyPart *part = previewPart(*m.structure)) {
            if (const BodyPart *unread = unreadMultipartAround(*m.structure, *part)) {
                // The fetch covers the whole multipart. Its size is 0, so firstStep never asks for
                // a second pass.
                located.push_back({unread->fetchIdOrOne(), m.uid, kHtmlPreviewBytes, false, 0, std::nullopt,
                                   std::nullopt, false, true});
                continue;
            }
            const bool html = isHtmlPart(*part);
            located.push_back({part->fetchIdOrOne(), m.uid, html ? kHtmlPreviewBytes : kPlainPreviewBytes, html,
                               part->size.value_or(0), part->charset(), part->encoding});
            const TextItem &item = located.back();
            // Part 1 is reused only when the item asks for exactly the range the summary fetch
            // already included.
            const ImapValue *start = item.bytes == kPlainPreviewBytes && item.fetchId == QLatin1String("1")
                ? sources[i]->body("1")
                : nullptr;
            if (start && start->isString())
                early.insert(item.uid, firstStep(item, decodePartialText(start->bytes(), item.charset, item.encoding)));
        }
    }
    // Each message has at most one located item, so an early step fully covers its message.
    std::vector<TextItem> asked;
    for (const TextItem &item : located) {
        if (!early.contains(item.uid))
            asked.push_back(item);
    }
    std::optional<QCoro::Task<QHash<qint64, PreviewStep>>> firstPass;
    if (!asked.empty())
        firstPass.emplace(textStarts(client, asked, firstStep));

    for (size_t i = 0; i < messages.size(); ++i)
        readItems(messages[i], *sources[i]);
    // sources point into responses, so they are cleared first; both are released before the
    // previews are awaited.
    sources.clear();
    responses = {};
    // One clock reading serves as the fallback date for the whole batch.
    const qint64 now = clock.nowMs();
    QList<MailSummary> out;
    out.reserve(qsizetype(messages.size()));
    for (const FetchedMessage &m : messages)
        out.append(MailSummary::fromMimeMessage(m, QString(), now));
    messages = {};
    // Without located text every preview stays empty.
    if (located.empty())
        co_return out;

    QHash<qint64, QString> previews;
    // Early and fetched steps cover disjoint UIDs because `asked` excluded the early ones.
    QHash<qint64, PreviewStep> steps = std::move(early);
    if (firstPass) {
        const QHash<qint64, PreviewStep> fetched = co_await std::move(*firstPass);
        for (auto it = fetched.constBegin(); it != fetched.constEnd(); ++it)
            steps.insert(it.key(), it.value());
    }
    std::vector<TextItem> again;
    for (const TextItem &item : located) {
        auto it = steps.constFind(item.uid);
        // Items with no step (refused group or missing body) get no preview.
        if (it == steps.constEnd())
            continue;
        if (it->again) {
            TextItem next = item;
            next.bytes = kSecondPreviewBytes;
            again.push_back(next);
        } else {
            previews.insert(item.uid, it->preview);
        }
    }
    if (!again.empty()) {
        const QHash<qint64, PreviewStep> more = co_await textStarts(client, again, secondStep);
        for (auto it = more.constBegin(); it != more.constEnd(); ++it)
            previews.insert(it.key(), it->preview);
    }
    for (MailSummary &s : out)
        s.preview = previews.value(s.uid);
    co_return out;
}

} // namespace velmo
