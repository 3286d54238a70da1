#pragma once

// What one FETCH or UID FETCH command asked for, so its answers can be told from the other FETCH
// responses a server sends meanwhile (another client's flag change arrives as `* 1 FETCH (UID 1
// MODSEQ (33) FLAGS (\Flagged))`, in the middle of the answers once QRESYNC is on), and so the
// reader can bound what an answer may hold.
//
// An answer is a FETCH response for a message the command named (by UID, or by sequence number for
// FETCH) that carries what the command asked for: every item when it asked only for what a flag
// report carries too (UID, FLAGS, MODSEQ, X-GM-LABELS), else at least one of its other items (a
// summary without INTERNALDATE or a structure is still a summary; BODY.PEEK[1]<0.2048> is answered
// by BODY[1]<0>, a HEADER.FIELDS section by one with any list of names). Anything else is a flag
// report, not an answer.
//
// Bounds, in bytes of the response as it comes over the wire: a base for the small items, set sizes
// for the envelope, the structure and header sections, the byte count of a partial section, and for
// whole content (BODY[], BODY[2], RFC822…) twice `contentBytes` (the message's RFC822.SIZE or the
// part's size from the structure; line ends may be counted otherwise) plus a margin, or the reader's
// default when the size is not known. All answers of one command together hold at most one answer
// per message named, and no more than kAnswersBytes unless one answer alone needs more.

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>

#include <optional>
#include <utility>
#include <vector>

namespace velmo {

struct ImapFetchResponse;

class ImapFetchRequest {
public:
    // The small items of one answer (UID, FLAGS, dates, sizes, labels, MODSEQ) and its syntax.
    static constexpr qint64 kBaseBytes = 64 * 1024;
    static constexpr qint64 kEnvelopeBytes = 1024 * 1024;
    static constexpr qint64 kStructureBytes = 2 * 1024 * 1024;
    static constexpr qint64 kHeaderBytes = 1024 * 1024;
    static constexpr qint64 kContentMarginBytes = 1024 * 1024;
    // Whole content of an unknown size.
    static constexpr qint64 kUnknownContentBytes = 64 * 1024 * 1024;
    static constexpr qint64 kAnswersBytes = 256 * 1024 * 1024;

    // `set` and `items` as the command sends them ("3:5,9", "7:*"; "(UID FLAGS BODY.PEEK[])").
    ImapFetchRequest(bool byUid, QByteArrayView set, QByteArrayView items,
                     std::optional<qint64> contentBytes = std::nullopt);

    bool byUid() const { return _byUid; }
    // The message an answer is for: its UID, or its sequence number for FETCH; none without one.
    std::optional<qint64> messageOf(const ImapFetchResponse &response) const;
    bool isAnsweredBy(const ImapFetchResponse &response) const;
    // The most one answer may hold.
    qint64 answerLimit() const { return _answerLimit; }
    // The most all answers of the command may hold together.
    qint64 answersLimit() const { return _answersLimit; }

private:
    bool names(qint64 id) const;
    bool carriesItems(const ImapFetchResponse &response) const;
    static bool hasSection(const ImapFetchResponse &response, const QByteArray &section);

    bool _byUid;
    // Ranges of the set; `*` reaches without end.
    std::vector<std::pair<qint64, qint64>> _ranges;
    bool _anyMessage = false;
    // Upper-case item names as answers carry them ("FLAGS", "RFC822.SIZE").
    QByteArrayList _items;
    // Sections of BODY[…] and BINARY[…] items, as asked ("1", "", "HEADER.FIELDS (A B)").
    QByteArrayList _sections;
    bool _reportItemsOnly = false;
    qint64 _answerLimit = 0;
    qint64 _answersLimit = 0;
};

} // namespace velmo
