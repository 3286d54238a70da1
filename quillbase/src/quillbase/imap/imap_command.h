#pragma once

// Building IMAP commands. Arguments that come from users or messages go through string() or
// mailbox(), which quote them when that is safe and send them as literals otherwise, so no text can
// end a command early. Raw tokens (sequence sets, item lists) are for text the code writes itself.

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

#include <vector>

namespace velmo {

// Which literals a server takes without a continuation first: any with LITERAL+, those of up to
// 4096 bytes with LITERAL-.
struct ImapLiteralSupport {
    bool plus = false;
    bool minus = false;
};

class ImapCommand {
public:
    // A piece of the command line: text, or a literal that follows a "{n}" announcement.
    struct Piece {
        QByteArray bytes;
        bool literal = false;
    };

    // `verb` is one or more keywords, e.g. "UID FETCH". Throws FormatError on CR, LF or NUL.
    explicit ImapCommand(QByteArrayView verb);

    // A raw token, written as it stands: "1:*", "(UID FLAGS)", "+FLAGS", "\\Seen". Throws
    // FormatError on CR, LF or NUL.
    ImapCommand &raw(QByteArrayView token);
    // A string argument: quoted when it is short 7-bit text without CR, LF, quote tricks; a literal
    // otherwise (8-bit text, line breaks). Throws FormatError on NUL, which IMAP cannot carry.
    ImapCommand &string(QByteArrayView bytes);
    ImapCommand &string(const QByteArray &bytes) { return string(QByteArrayView(bytes)); }
    ImapCommand &string(const char *bytes) { return string(QByteArrayView(bytes)); }
    ImapCommand &string(const QString &text) { return string(QByteArrayView(text.toUtf8())); }
    // A mailbox name, encoded in modified UTF-7 (INBOX is sent as INBOX).
    ImapCommand &mailbox(const QString &name);
    // Always a literal (message bytes of APPEND). NUL is refused as above.
    ImapCommand &literal(QByteArray bytes);
    // A parenthesised list of raw tokens: "(\\Seen \\Flagged)".
    ImapCommand &list(const QByteArrayList &tokens);
    // The arguments are secrets: the log shows only the verb.
    ImapCommand &sensitive()
    {
        _sensitive = true;
        return *this;
    }

    const QByteArray &verb() const { return _verb; }
    const std::vector<Piece> &pieces() const { return _pieces; }
    bool isSensitive() const { return _sensitive; }
    bool hasLiterals() const;

    // The command as sent after `tag`, cut after each synchronising literal's "{n}" announcement:
    // every segment but the last waits for the server's continuation before the next one is sent;
    // the last ends with CRLF. One segment when the command has no literal the server must confirm.
    std::vector<QByteArray> encode(QByteArrayView tag, ImapLiteralSupport support) const;

    // Quoted form of a safe string, or an empty array when it needs a literal.
    static QByteArray quotedOrEmpty(QByteArrayView bytes);

private:
    void appendText(QByteArrayView text);
    QByteArray _verb;
    std::vector<Piece> _pieces;
    bool _sensitive = false;
};

} // namespace velmo
