#pragma once

// Summaries of messages in the folder selected on an IMAP client: one UID FETCH of flags, dates,
// size, envelope, body structure and the classifier's signal headers, then one request per
// (part, byte count) for the first kilobytes of each message's text part, from which the
// previews are made. Every body fetch is a PEEK: making summaries never marks mail as seen, and
// never downloads a whole message.

#include "core/async/clock.h"
#include "quillbase/imap/imap_envelope.h"
#include "quillbase/mime/body_part.h"
#include "quillbase/records/mail_summary.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace velmo {

class ImapClient;
struct ImapFetchResponse;

// The 24 headers the classifier weighs, in fetch order.
const QStringList &signalHeaderNames();
// "(UID FLAGS INTERNALDATE RFC822.SIZE ENVELOPE BODYSTRUCTURE[ X-GM-LABELS X-GM-THRID]
// BODY.PEEK[HEADER.FIELDS (…)])".
QByteArray summaryFetchSpec(bool gmail);

// Byte counts of the preview passes.
inline constexpr int kPlainPreviewBytes = 2048;
inline constexpr int kHtmlPreviewBytes = 16384;
inline constexpr int kSecondPreviewBytes = 65536;

// What the summary fetch brought back for one message.
struct FetchedMessage {
    qint64 uid = 0;
    QByteArrayList flags;
    std::optional<qint64> internalDate; // milliseconds UTC
    std::optional<qint64> size;
    std::optional<ImapEnvelope> envelope;
    std::optional<BodyPart> structure;
    // The fetched header fields in order: name as written, value unfolded and trimmed.
    QList<std::pair<QString, QString>> headers;
    std::optional<QString> gmailThreadId;
    QStringList labels;

    // The last value of that header (name compared without case), none when absent.
    std::optional<QString> header(QStringView name) const;
    // None for a response without UID.
    static std::optional<FetchedMessage> from(const ImapFetchResponse &response);
};

// "17-Jul-1996 02:44:25 -0700" (the day may be space-padded); none when malformed.
std::optional<qint64> parseInternalDate(QByteArrayView text);
// A header block ("Name: value" lines with folded continuations, ending at an empty line).
QList<std::pair<QString, QString>> parseHeaderBlock(QByteArrayView block);

// UID FETCH of the UID set ("3:5,9") on the selected folder; summaries of the messages that came
// back with a UID, in the server's order. A failure of that fetch ends the call; a refused
// preview request costs only the previews it was for. `clock` gives the date of messages that
// carry none.
QCoro::Task<QList<MailSummary>> fetchSummaries(ImapClient &client, QByteArray uidSet, bool gmail,
                                               Clock &clock = Clock::system());

} // namespace velmo
