/*
 * Reads a FETCH command's set and item list into sorted, merged ranges, upper-case item names and
 * body sections, and sums byte limits for one answer and for all answers. The constructor does all
 * the parsing and nothing changes afterwards. isAnsweredBy finds a response's message (messageOf),
 * checks it against the ranges (names), then checks which asked items or sections it carries
 * (carriesItems, hasSection).
 */
#include "quillbase/imap/imap_fetch_request.h"

#include "quillbase/imap/imap_parser.h"
#include "quillbase/imap/imap_sequence_set.h"

#include <algorithm>
#include <iterator>
#include <limits>

namespace velmo {

namespace {

// Stands for `*`, and is the ceiling saturatedAdd clamps to, so open ranges and overflowing sums
// both read as endless.
constexpr qint64 kEndless = std::numeric_limits<qint64>::max();
// A size the server claims cannot make the reader hold more than this for one answer.
constexpr qint64 kMaxContentBytes = 512LL * 1024 * 1024;

std::optional<qint64> setNumber(QByteArrayView text)
{
    return text == "*" ? std::optional<qint64>(kEndless) : imapNumber(text);
}

// The items of a list as sent: "(UID BODY.PEEK[HEADER.FIELDS (A B)]<0.10>)" gives "UID" and
// "BODY.PEEK[HEADER.FIELDS (A B)]<0.10>".
std::vector<QByteArrayView> itemTokens(QByteArrayView items)
{
    items = items.trimmed();
    if (items.startsWith('(') && items.endsWith(')'))
        items = items.sliced(1, items.size() - 2);
    std::vector<QByteArrayView> out;
    // Spaces inside brackets do not split, so "HEADER.FIELDS (A B)" stays in its item; the pretend
    // space at the end flushes the last token, and the i > start check drops empty tokens from
    // repeated spaces.
    int brackets = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= items.size(); ++i) {
        const char c = i < items.size() ? items[i] : ' ';
        if (c == '[')
            ++brackets;
        else if (c == ']' && brackets > 0)
            --brackets;
        else if (c == ' ' && brackets == 0) {
            if (i > start)
                out.push_back(items.sliced(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

// A section's text after its part number ("1.2.HEADER" gives "HEADER", "1.2" gives "").
QByteArrayView sectionText(QByteArrayView section)
{
    qsizetype i = 0;
    while (i < section.size() && ((section[i] >= '0' && section[i] <= '9') || section[i] == '.'))
        ++i;
    // "1.2" is all part number; "1.MIME" leaves "MIME".
    return section.sliced(i);
}

// The part before any header-name list, trimmed: "HEADER.FIELDS (A B)" gives "HEADER.FIELDS".
QByteArrayView sectionHead(QByteArrayView section)
{
    const qsizetype paren = section.indexOf('(');
    return (paren < 0 ? section : section.first(paren)).trimmed();
}

// What a server's own report of a change carries: the message's UID and its changing state.
bool isReportItem(QByteArrayView item)
{
    return item == "UID" || item == "FLAGS" || item == "MODSEQ" || item == "X-GM-LABELS";
}

qint64 saturatedAdd(qint64 a, qint64 b)
{
    // Clamps instead of overflowing: kEndless plus 1 stays kEndless.
    return a > kEndless - b ? kEndless : a + b;
}

} // namespace

ImapFetchRequest::ImapFetchRequest(bool byUid, QByteArrayView set, QByteArrayView items,
                                   std::optional<qint64> contentBytes)
    : _byUid(byUid)
{
    qint64 count = 0;
    for (QByteArrayView element : QByteArray(set.trimmed().toByteArray()).split(',')) {
        const qsizetype colon = element.indexOf(':');
        const auto low = setNumber(colon < 0 ? element : element.first(colon));
        const auto high = colon < 0 ? low : setNumber(element.sliced(colon + 1));
        // An element with an unreadable end, or a lone "*", adds no range and nothing to count.
        if (!low || !high || (colon < 0 && *low == kEndless)) {
            // A lone "*" is whichever message is last; a set we cannot read names every message.
            _anyMessage = true;
            continue;
        }
        // Ends are ordered, so "9:3" equals "3:9" and "*:5" runs from 5 to kEndless.
        const qint64 lo = std::min(*low, *high);
        const qint64 hi = std::max(*low, *high);
        _ranges.emplace_back(lo, hi);
        // "3:5,9" counts 3 + 1 = 4; once a range reaches kEndless the count stays endless.
        count = hi == kEndless ? kEndless : saturatedAdd(count, hi - lo + 1);
    }
    std::sort(_ranges.begin(), _ranges.end());
    std::vector<std::pair<qint64, qint64>> merged;
    for (const auto &range : _ranges) {
        // Overlapping or touching ranges join: (3,5) and (6,8) become (3,8), which names() relies
        // on; the saturated + 1 keeps a kEndless end from overflowing.
        if (!merged.empty() && range.first <= saturatedAdd(merged.back().second, 1))
            merged.back().second = std::max(merged.back().second, range.second);
        else
            merged.push_back(range);
    }
    _ranges = std::move(merged);

    // Each item adds its share to the base, while whole content only sets `content` and is added
    // once at the end.
    qint64 limit = kBaseBytes;
    bool content = false;
    auto addItem = [this, &limit, &content](QByteArray item) {
        if (item == "ENVELOPE")
            limit += kEnvelopeBytes;
        else if (item == "BODYSTRUCTURE" || item == "BODY")
            limit += kStructureBytes;
        else if (item == "RFC822.HEADER")
            limit += kHeaderBytes;
        else if (item == "RFC822" || item == "RFC822.TEXT")
            content = true;
        _items << std::move(item);
    };
    for (QByteArrayView token : itemTokens(items)) {
        const QByteArray t = token.toByteArray().toUpper();
        // FAST is FLAGS INTERNALDATE RFC822.SIZE, ALL adds ENVELOPE, FULL adds ENVELOPE and BODY.
        if (t == "ALL" || t == "FAST" || t == "FULL") {
            for (const char *item : {"FLAGS", "INTERNALDATE", "RFC822.SIZE"})
                addItem(item);
            if (t != "FAST")
                addItem("ENVELOPE");
            if (t == "FULL")
                addItem("BODY");
            continue;
        }
        const qsizetype open = t.indexOf('[');
        const qsizetype close = t.lastIndexOf(']');
        if (open < 0 || close < open) {
            addItem(t);
            continue;
        }
        const QByteArray name = t.first(open);
        const QByteArray section = t.sliced(open + 1, close - open - 1);
        // BINARY.SIZE[…] answers with a number, so it stays an item, section included, and adds
        // nothing beyond the base.
        if (name == "BINARY.SIZE") {
            _items << t.first(close + 1);
            continue;
        }
        _sections << section;
        const QByteArrayView partial = QByteArrayView(t).sliced(close + 1);
        const qsizetype dot = partial.indexOf('.');
        // A partial adds its byte count: in "<0.2048>" the dot is at 2, giving 2048; an unreadable
        // count adds kEndless.
        if (partial.startsWith('<') && partial.endsWith('>') && dot > 0) {
            limit =
                saturatedAdd(limit, setNumber(partial.sliced(dot + 1, partial.size() - dot - 2)).value_or(kEndless));
            continue;
        }
        const QByteArrayView text = sectionText(section);
        // Without a partial, the whole part or TEXT is content; HEADER, MIME or HEADER.FIELDS add
        // kHeaderBytes.
        if (text.isEmpty() || text == "TEXT")
            content = true;
        else
            limit += kHeaderBytes;
    }
    if (content) {
        // Twice the known size plus the margin, capped at kMaxContentBytes: 10 MiB gives 21 MiB;
        // an absent or non-positive size gives kUnknownContentBytes.
        const qint64 bytes = contentBytes && *contentBytes > 0
            ? std::min(kMaxContentBytes, saturatedAdd(saturatedAdd(*contentBytes, *contentBytes), kContentMarginBytes))
            : kUnknownContentBytes;
        limit = saturatedAdd(limit, bytes);
    }
    // With no items and no sections this is true, and carriesItems then accepts any response.
    _reportItemsOnly = _sections.isEmpty()
        && std::all_of(_items.cbegin(), _items.cend(), [](const QByteArray &item) { return isReportItem(item); });
    _answerLimit = limit;
    const bool endless = _anyMessage || count == kEndless;
    // Dividing first keeps count * limit from overflowing. Four answers of 1 MiB give 4 MiB; one
    // answer needing 300 MiB still lifts the total to 300 MiB.
    const qint64 all = endless || count > kAnswersBytes / std::max<qint64>(1, limit) ? kAnswersBytes : count * limit;
    _answersLimit = std::max(_answerLimit, std::min(all, kAnswersBytes));
}

std::optional<qint64> ImapFetchRequest::messageOf(const ImapFetchResponse &response) const
{
    if (_byUid)
        return response.uid();
    // A sequence number of zero or below counts as none.
    if (response.sequence > 0)
        return response.sequence;
    return std::nullopt;
}

bool ImapFetchRequest::names(qint64 id) const
{
    if (_anyMessage)
        return true;
    // The ranges are sorted and apart: only the last one starting at or below `id` may hold it.
    auto it = std::upper_bound(_ranges.begin(), _ranges.end(), std::pair<qint64, qint64>(id, kEndless));
    // With ranges (3,5),(9,9): id 4 lands on (9,9), steps back to (3,5) and is inside; id 7 steps
    // back to (3,5) and is past its end.
    return it != _ranges.begin() && std::prev(it)->second >= id;
}

bool ImapFetchRequest::hasSection(const ImapFetchResponse &response, const QByteArray &section)
{
    if (!section.contains('('))
        return response.body(section) != nullptr;
    // Servers write the header list of HEADER.FIELDS their own way (quoted, fewer names).
    const QByteArrayView head = sectionHead(section);
    // Heads are compared case-insensitively, so HEADER.FIELDS (A B) is met by BODY[HEADER.FIELDS
    // ("A")].
    for (const auto &[name, value] : response.items) {
        if (!name.startsWith("BODY[") && !name.startsWith("BINARY["))
            continue;
        const qsizetype open = name.indexOf('[');
        const qsizetype close = name.lastIndexOf(']');
        if (close > open
            && sectionHead(QByteArrayView(name).sliced(open + 1, close - open - 1)).compare(head, Qt::CaseInsensitive)
                == 0)
            return true;
    }
    return false;
}

bool ImapFetchRequest::carriesItems(const ImapFetchResponse &response) const
{
    // Asked UID FLAGS ENVELOPE, a response with only UID and FLAGS leaves `telling` false and is a
    // flag report.
    bool all = true;
    bool telling = false; // an asked item that a flag report never carries
    for (const QByteArray &item : _items) {
        const bool there = response.value(item) != nullptr;
        all = all && there;
        telling = telling || (there && !isReportItem(item));
    }
    for (const QByteArray &section : _sections) {
        const bool there = hasSection(response, section);
        all = all && there;
        telling = telling || there;
    }
    return _reportItemsOnly ? all : telling;
}

bool ImapFetchRequest::isAnsweredBy(const ImapFetchResponse &response) const
{
    // A response without a UID or sequence number is never an answer.
    const std::optional<qint64> id = messageOf(response);
    return id && names(*id) && carriesItems(response);
}

} // namespace velmo
