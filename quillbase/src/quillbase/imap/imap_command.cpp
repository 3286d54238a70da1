/*
 * Builds an IMAP command as a sequence of pieces, either text runs or literal payloads, and
 * refuses bytes that would break the line framing. encode writes the tag, the text and each
 * literal's "{n}" announcement. It splits the output after every synchronising literal's
 * announcement, so the sender must wait for a continuation before sending the next segment.
 */
#include "quillbase/imap/imap_command.h"

#include "core/errors/velmo_error.h"
#include "quillbase/imap/modified_utf7.h"

#include <utility>

namespace velmo {

namespace {
// CR, LF or NUL inside a token would end or corrupt the command line.
void refuseLineBreaks(QByteArrayView text)
{
    for (char c : text) {
        if (c == '\r' || c == '\n' || c == '\0')
            throw FormatError(QStringLiteral("IMAP command token holds a line break or NUL"));
    }
}
void refuseNul(QByteArrayView text)
{
    if (text.contains('\0'))
        throw FormatError(QStringLiteral("IMAP string holds NUL"));
}
// Strings longer than this are sent as literals instead of being quoted.
constexpr qsizetype kMaxQuoted = 1024;
} // namespace

ImapCommand::ImapCommand(QByteArrayView verb)
{
    refuseLineBreaks(verb);
    _verb = verb.toByteArray();
    _pieces.push_back(Piece{_verb, false});
}

void ImapCommand::appendText(QByteArrayView text)
{
    Piece &last = _pieces.back();
    // Text after a literal starts a new text piece; otherwise it joins the current run, separated
    // by a space.
    if (last.literal)
        _pieces.push_back(Piece{' ' + text.toByteArray(), false});
    else
        last.bytes += ' ' + text.toByteArray();
}

ImapCommand &ImapCommand::raw(QByteArrayView token)
{
    refuseLineBreaks(token);
    appendText(token);
    return *this;
}

QByteArray ImapCommand::quotedOrEmpty(QByteArrayView bytes)
{
    if (bytes.size() > kMaxQuoted)
        return {};
    QByteArray out;
    out.reserve(bytes.size() + 2);
    out += '"';
    for (char c : bytes) {
        const uchar u = uchar(c);
        // A control or non-ASCII byte makes the string unquotable. The empty return signals this,
        // since any quoted result has at least its two quote marks.
        if (u < 0x20 || u >= 0x7f)
            return {};
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

ImapCommand &ImapCommand::string(QByteArrayView bytes)
{
    refuseNul(bytes);
    const QByteArray quoted = quotedOrEmpty(bytes);
    // An empty string quotes to "\"\"", which is non-empty, so only over-long or unprintable
    // strings become literals.
    if (!quoted.isEmpty())
        appendText(quoted);
    else
        literal(bytes.toByteArray());
    return *this;
}

ImapCommand &ImapCommand::mailbox(const QString &name)
{
    // INBOX, in any case, is sent as the plain atom, without modified UTF-7 encoding.
    if (name.compare(QLatin1String("INBOX"), Qt::CaseInsensitive) == 0)
        return raw("INBOX");
    return string(encodeModifiedUtf7(name));
}

ImapCommand &ImapCommand::literal(QByteArray bytes)
{
    refuseNul(bytes);
    // The announcement "{n}" is written when the command is sent (with or without "+").
    if (_pieces.back().literal)
        _pieces.push_back(Piece{" ", false});
    else
        _pieces.back().bytes += ' ';
    _pieces.push_back(Piece{std::move(bytes), true});
    return *this;
}

ImapCommand &ImapCommand::list(const QByteArrayList &tokens)
{
    for (const QByteArray &t : tokens)
        refuseLineBreaks(t);
    appendText('(' + tokens.join(' ') + ')');
    return *this;
}

bool ImapCommand::hasLiterals() const
{
    for (const Piece &p : _pieces) {
        if (p.literal)
            return true;
    }
    return false;
}

std::vector<QByteArray> ImapCommand::encode(QByteArrayView tag, ImapLiteralSupport support) const
{
    std::vector<QByteArray> segments;
    QByteArray out = tag.toByteArray() + ' ';
    for (const Piece &piece : _pieces) {
        if (!piece.literal) {
            out += piece.bytes;
            continue;
        }
        const qsizetype n = piece.bytes.size();
        // LITERAL+ makes every literal non-synchronising, while LITERAL- does so only up to 4096
        // bytes. For example, a 5000-byte literal with only LITERAL- is sent as "{5000}\r\n" and
        // the segment ends there.
        const bool nonSync = support.plus || (support.minus && n <= 4096);
        out += '{' + QByteArray::number(n) + (nonSync ? "+}\r\n" : "}\r\n");
        if (!nonSync)
            segments.push_back(std::exchange(out, QByteArray()));
        out += piece.bytes;
    }
    // Every command ends with CRLF, after the last literal too.
    out += "\r\n";
    segments.push_back(std::move(out));
    return segments;
}

} // namespace velmo
