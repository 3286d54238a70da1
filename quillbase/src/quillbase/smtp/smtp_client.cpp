/*
 * Runs one SMTP submission session over a MailTransport as coroutines. connectToServer() reads the
 * greeting, ehlo() records the extensions, and startTls() upgrades the connection and greets
 * again. The authenticate* methods and sendMail() speak through command(), which writes one line
 * and then reads one complete reply from the shared _buffer. The first error that breaks the
 * connection is kept in _failure, and requireConnected() rethrows it on every later call. Each
 * coroutine takes a Lifetime guard and touches members after an await only while `alive` holds.
 */
#include "quillbase/smtp/smtp_client.h"

#include "core/async/guarded.h"
#include "core/errors/velmo_error.h"
#include "core/logging/log.h"
#include "quillbase/imap/imap_parser.h"

#include <QHostInfo>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

Q_LOGGING_CATEGORY(lcSmtp, "velmo.smtp", QtInfoMsg)

namespace velmo {

namespace {
// Cap on unconsumed bytes while no reply line has ended; a reply that grows past 1 MiB without
// finishing fails with MailProtocolError.
constexpr qsizetype kMaxReplyBytes = 1024 * 1024;

// Text given to guarded() for awaits that may outlive the client.
const QString kGone = QStringLiteral("SMTP client destroyed");

// The three-digit code becomes the status, and every reply line joined by newlines becomes the
// server text.
ServerResponseError replyError(const SmtpReply &reply)
{
    return ServerResponseError(ServerProtocol::Smtp, QByteArray::number(reply.code), reply.text());
}

// What DATA writes is written piece by piece: this keeps the line state between pieces.
class DataEncoder {
public:
    // Turns CR, LF and CRLF into CRLF and doubles a dot that starts a line. _afterCr lets a CRLF
    // split across pieces yield one CRLF: "a\r" gives "a\r\n", then "\n.b" gives "..b". A lone
    // "\r" also ends a line, and "\n\r" gives two CRLFs.
    QByteArray add(QByteArrayView piece)
    {
        QByteArray out;
        // Only a capacity hint: room for roughly one added byte per 40 input bytes, plus the end.
        out.reserve(piece.size() + piece.size() / 40 + 8);
        for (const char c : piece) {
            if (_afterCr) {
                _afterCr = false;
                if (c == '\n')
                    continue; // the CRLF is written already
            }
            if (c == '\r' || c == '\n') {
                out += "\r\n";
                _lineStart = true;
                _afterCr = c == '\r';
                continue;
            }
            if (_lineStart && c == '.')
                out += '.';
            out += c;
            _lineStart = false;
        }
        return out;
    }
    // Puts the terminating dot on its own line: "Hi" ends as "Hi\r\n.\r\n", "Hi\n" also as
    // "Hi\r\n.\r\n", and an empty message as just ".\r\n".
    QByteArray finish() const { return _lineStart ? QByteArray(".\r\n") : QByteArray("\r\n.\r\n"); }

private:
    // Starts true, so a dot at the very start of the message is stuffed too.
    bool _lineStart = true;
    bool _afterCr = false;
};

// Largest slice asked of a Reader: a 600000-byte message is read as 262144, 262144 and 75712
// bytes.
constexpr qint64 kDataPiece = 256 * 1024;
} // namespace

// Keeps both numbers for callers through size() and limit(); the second text records them.
MessageTooLargeError::MessageTooLargeError(qint64 size, qint64 limit)
    : VelmoError(QStringLiteral("Письмо больше, чем принимает сервер отправки."),
                 QStringLiteral("message of %1 bytes, the server takes %2").arg(size).arg(limit)),
      _size(size),
      _limit(limit)
{
}

namespace {
// An empty list yields a default Refusal (code 0, no text), so the constructor never indexes an
// empty list.
RecipientsRefusedError::Refusal firstOf(const QList<RecipientsRefusedError::Refusal> &refusals)
{
    return refusals.isEmpty() ? RecipientsRefusedError::Refusal{} : refusals.first();
}
} // namespace

// The base is built before _refusals is moved into, so firstOf() still sees the full list.
RecipientsRefusedError::RecipientsRefusedError(QList<Refusal> refusals)
    : ServerResponseError(ServerProtocol::Smtp, QByteArray::number(firstOf(refusals).code), firstOf(refusals).text),
      _refusals(std::move(refusals))
{
}

// Codes 450 and 550 together count as permanent; 450 and 421 alone do not.
bool RecipientsRefusedError::permanent() const
{
    return std::any_of(_refusals.begin(), _refusals.end(), [](const Refusal &r) { return r.code >= 500; });
}

SmtpUtf8AddressError::SmtpUtf8AddressError(const QString &address)
    : VelmoError(QStringLiteral("Сервер отправки не принимает адреса, написанные не латиницей: %1. "
                                "Отправьте письмо на адрес латиницей.")
                     .arg(address),
                 QStringLiteral("no SMTPUTF8 for %1").arg(address))
{
}

SmtpClient::SmtpClient(Clock &clock, SmtpClientOptions options) : _clock(clock), _options(std::move(options))
{
}

// The lifetime ends before the transport is dropped, so coroutines woken by the drop find their
// guard ended and leave the members alone.
SmtpClient::~SmtpClient()
{
    _lifetime.end();
    _transport.reset();
}

bool SmtpClient::isConnected() const
{
    // A recorded failure counts as disconnected even while the socket is still open.
    return _connected && !_failure && _transport && _transport->isOpen();
}

void SmtpClient::requireConnected() const
{
    // The stored cause is rethrown first, so callers learn why the session ended, not just that it
    // did.
    if (_failure)
        std::rethrow_exception(_failure);
    if (!_connected || !_transport)
        throw ConnectionLostError(QStringLiteral("SMTP client is not connected"));
}

void SmtpClient::failConnection(std::exception_ptr error)
{
    // Only the first error is kept; the transport is aborted with that first error, not the newer
    // one.
    if (!_failure)
        _failure = error;
    _connected = false;
    if (_transport)
        _transport->abort(_failure);
}

// Matches the first word of each line, so "SIZE 35882577" answers "SIZE", while "8BIT" does not
// match "8BITMIME".
bool SmtpClient::hasExtension(QStringView keyword) const
{
    for (const QString &line : _extensions) {
        const QStringView word =
            QStringView(line).left(line.indexOf(QLatin1Char(' ')) < 0 ? line.size() : line.indexOf(QLatin1Char(' ')));
        if (word.compare(keyword, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

std::optional<qint64> SmtpClient::sizeLimit() const
{
    for (const QString &line : _extensions) {
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // Only a two-word line counts: "SIZE 35882577" gives 35882577, and "SIZE abc" gives none.
        if (words.size() == 2 && words[0].compare(QLatin1String("SIZE"), Qt::CaseInsensitive) == 0) {
            bool ok = false;
            const qint64 limit = words[1].toLongLong(&ok);
            // "SIZE 0" (and a bare "SIZE") announce no fixed limit.
            if (ok && limit > 0)
                return limit;
        }
    }
    return std::nullopt;
}

void SmtpClient::checkSize(qint64 size) const
{
    if (const std::optional<qint64> limit = sizeLimit(); limit && size > *limit)
        throw MessageTooLargeError(size, *limit);
}

QString SmtpClient::ehloName(const QString &hostName, const QString &domainName, const QHostAddress &local)
{
    static const QRegularExpression label(QStringLiteral("^[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?$"));
    // A dotless host name takes the domain: "mail" with "example.org" becomes "mail.example.org".
    // Trailing dots are then dropped.
    QString name = hostName.trimmed();
    const QString domain = domainName.trimmed();
    if (!name.contains(QLatin1Char('.')) && !domain.isEmpty())
        name += QLatin1Char('.') + domain;
    while (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    const QStringList labels = name.split(QLatin1Char('.'));
    // A usable name needs two or more labels, at most 253 characters, and every label 1–63
    // letters, digits or inner hyphens.
    bool named = labels.size() >= 2 && name.size() <= 253;
    for (const QString &l : labels)
        named = named && label.match(l).hasMatch();
    // Names every unconfigured machine has say nothing about this one.
    const QString lower = name.toLower();
    if (lower.startsWith(QLatin1String("localhost.")) || lower.endsWith(QLatin1String(".localdomain")))
        named = false;
    if (named)
        return name;
    bool mapped = false;
    const quint32 v4 = local.toIPv4Address(&mapped);
    if (mapped)
        return QLatin1Char('[') + QHostAddress(v4).toString() + QLatin1Char(']');
    QHostAddress bare = local;
    // A scope ID (zone) has no place in an address literal, so it is cleared before printing.
    bare.setScopeId(QString());
    if (bare.protocol() == QAbstractSocket::IPv6Protocol)
        return QStringLiteral("[IPv6:") + bare.toString() + QLatin1Char(']');
    // Used when the local address is neither IPv4 nor IPv6, e.g. when no socket address is known.
    return QStringLiteral("[127.0.0.1]");
}

bool SmtpClient::announcesAuth(QStringView mechanism) const
{
    for (const QString &line : _extensions) {
        if (!line.startsWith(QLatin1String("AUTH "), Qt::CaseInsensitive))
            continue;
        if (line.mid(5).contains(mechanism, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// A client connects at most once; the transport created here is kept for its whole life.
QCoro::Task<> SmtpClient::connectToServer(QString host, quint16 port, bool tls)
{
    const Lifetime::Guard alive = _lifetime.guard();
    if (_transport)
        throw SocketError(QStringLiteral("SMTP client already connected once"));
    _transport = std::make_unique<MailTransport>(_clock, _options.tls, _options.writeTimeoutMs);
    qCDebug(lcSmtp).noquote() << "connecting to" << host << port << (tls ? "tls" : "plain");
    try {
        co_await guarded(alive, _transport->connectTo(host, port, tls, _options.responseTimeoutMs), kGone);
        // Set before the greeting is read, so a failure during the greeting passes through
        // failConnection() and leaves the client unusable.
        _connected = true;
        const SmtpReply greeting = co_await guarded(alive, readReply(), kGone);
        if (greeting.code != 220)
            throw replyError(greeting);
    } catch (...) {
        if (alive)
            failConnection(std::current_exception());
        throw;
    }
}

// Consumes complete lines from _buffer. Each line must be three digits followed by end, space or
// hyphen, and all lines must share one code. "250-a\r\n250 b\r\n" gives code 250 with lines "a"
// and "b". Bytes after the reply's last line stay in _buffer for the next call.
QCoro::Task<SmtpReply> SmtpClient::readReply()
{
    const Lifetime::Guard alive = _lifetime.guard();
    SmtpReply reply;
    // On expiry, aborting the transport makes the pending read fail with TimeoutError. Rearming
    // after every chunk means the limit measures silence, not the reply's total time.
    auto armTimer = [this] {
        return _clock.singleShot(_options.responseTimeoutMs, [this] {
            qCWarning(lcSmtp) << "no answer from the server for" << _options.responseTimeoutMs << "ms";
            if (_transport)
                _transport->abort(std::make_exception_ptr(TimeoutError(QStringLiteral("SMTP reply"))));
        });
    };
    std::unique_ptr<Timer> timer = armTimer();
    for (;;) {
        qsizetype nl;
        while ((nl = _buffer.indexOf('\n')) >= 0) {
            QByteArray line = _buffer.left(nl);
            _buffer.remove(0, nl + 1);
            if (line.endsWith('\r'))
                line.chop(1);
            if (line.size() < 3 || !std::isdigit(uchar(line[0])) || !std::isdigit(uchar(line[1]))
                || !std::isdigit(uchar(line[2])) || (line.size() > 3 && line[3] != ' ' && line[3] != '-'))
                throw MailProtocolError(QStringLiteral("SMTP reply line: %1").arg(QString::fromUtf8(line.left(80))));
            const int code = line.left(3).toInt();
            if (reply.code && code != reply.code)
                throw MailProtocolError(QStringLiteral("SMTP reply codes differ within one reply"));
            reply.code = code;
            reply.lines << QString::fromUtf8(line.mid(4));
            if (line.size() == 3 || line[3] == ' ') {
                qCDebug(lcSmtp).noquote() << "S:" << reply.code << reply.lines.constLast().left(200);
                co_return reply;
            }
        }
        // Checked only after every complete line has been used, so the cap applies to an
        // unfinished line or reply.
        if (_buffer.size() > kMaxReplyBytes)
            throw MailProtocolError(QStringLiteral("SMTP reply too long"));
        QByteArray chunk = co_await guarded(alive, _transport->read(), kGone);
        timer = armTimer();
        _buffer += chunk;
    }
}

// A reply with any code is returned, not thrown. Write, read, protocol and timeout errors fail the
// connection, while cancellation leaves it as it is.
QCoro::Task<SmtpReply> SmtpClient::command(QByteArray line, bool sensitive)
{
    const Lifetime::Guard alive = _lifetime.guard();
    requireConnected();
    if (sensitive) {
        // "AUTH PLAIN ***" for the command, "***" for SASL answers.
        const QList<QByteArray> words = line.split(' ');
        qCDebug(lcSmtp).noquote() << "C:"
                                  << (words.size() > 1 && words[0] == "AUTH" ? words[0] + ' ' + words[1] + " ***"
                                                                             : QByteArray("***"));
    } else
        qCDebug(lcSmtp).noquote() << "C:" << redactProtocolLine(line.left(200));
    try {
        co_await guarded(alive, _transport->write(line + "\r\n"), kGone);
        SmtpReply reply = co_await readReply();
        co_return reply;
    } catch (const CancelledError &) {
        throw;
    } catch (...) {
        if (alive)
            failConnection(std::current_exception());
        throw;
    }
}

// A wrong code is thrown after command() returns, so the connection stays usable for RSET or QUIT.
QCoro::Task<SmtpReply> SmtpClient::expect(QByteArray line, int wanted, bool sensitive)
{
    SmtpReply reply = co_await command(std::move(line), sensitive);
    if (reply.code != wanted)
        throw replyError(reply);
    co_return reply;
}

QCoro::Task<> SmtpClient::ehlo()
{
    requireConnected();
    // A configured clientDomain wins; only an empty one is derived from the machine's name.
    QString name = _options.clientDomain;
    if (name.isEmpty())
        name = ehloName(QHostInfo::localHostName(), QHostInfo::localDomainName(), _transport->socket()->localAddress());
    const QByteArray domain = name.toUtf8();
    // CR, LF or a space in the name would break the EHLO line into extra commands or arguments.
    if (domain.isEmpty() || domain.contains('\r') || domain.contains('\n') || domain.contains(' '))
        throw FormatError(QStringLiteral("bad SMTP client domain"));
    const SmtpReply reply = co_await expect("EHLO " + domain, 250);
    // The first reply line is the server's greeting, not an extension.
    _extensions = reply.lines.mid(1);
}

QCoro::Task<> SmtpClient::startTls()
{
    const Lifetime::Guard alive = _lifetime.guard();
    requireConnected();
    // Every refusal records a TlsError as the failure, so the session cannot go on in plaintext.
    auto refuse = [this](QString why) {
        failConnection(std::make_exception_ptr(TlsError(why)));
        std::rethrow_exception(_failure);
    };
    if (_transport->isEncrypted())
        refuse(QStringLiteral("STARTTLS on an encrypted connection"));
    if (!hasExtension(u"STARTTLS"))
        refuse(QStringLiteral("the server does not offer STARTTLS"));
    const SmtpReply reply = co_await guarded(alive, command("STARTTLS"), kGone);
    if (reply.code != 220)
        refuse(QStringLiteral("STARTTLS refused: %1 %2").arg(reply.code).arg(reply.text()));
    // Bytes that arrived before the handshake were sent unencrypted but would be read as if they
    // came over TLS.
    if (!_buffer.isEmpty() || _transport->bytesAvailable() > 0)
        refuse(QStringLiteral("the server sent data before the TLS handshake"));
    try {
        co_await guarded(alive, _transport->startTls(_options.responseTimeoutMs), kGone);
    } catch (...) {
        if (alive)
            failConnection(std::current_exception());
        throw;
    }
    // Cleared first, so a failed EHLO never leaves the pre-TLS extensions in place.
    _extensions.clear();
    co_await ehlo();
}

QCoro::Task<> SmtpClient::authenticatePlain(QString user, QString password)
{
    // The SASL PLAIN response: an empty authorization identity, then NUL, user, NUL, password, in
    // base64.
    const QByteArray token = ('\0' + user.toUtf8() + '\0' + password.toUtf8()).toBase64();
    SmtpReply reply = co_await command("AUTH PLAIN " + token, true);
    if (reply.code == 334) // a server that ignores the initial response asks again
        reply = co_await command(token, true);
    if (reply.code != 235)
        throw replyError(reply);
}

QCoro::Task<> SmtpClient::authenticateLogin(QString user, QString password)
{
    // Three round trips: each step expects 334, and the password step expects 235.
    SmtpReply reply = co_await command("AUTH LOGIN");
    if (reply.code != 334)
        throw replyError(reply);
    reply = co_await command(user.toUtf8().toBase64(), true);
    if (reply.code != 334)
        throw replyError(reply);
    reply = co_await command(password.toUtf8().toBase64(), true);
    if (reply.code != 235)
        throw replyError(reply);
}

QCoro::Task<> SmtpClient::authenticateXOAuth2(QString user, QString accessToken)
{
    // Base64 of "user=…", 0x01, "auth=Bearer …", then two 0x01 bytes.
    const QByteArray token =
        ("user=" + user.toUtf8() + "\x01" + "auth=Bearer " + accessToken.toUtf8() + "\x01\x01").toBase64();
    SmtpReply reply = co_await command("AUTH XOAUTH2 " + token, true);
    if (reply.code == 334) {
        // The challenge carries the error details; an empty line ends the exchange with the failure.
        const SmtpReply challenge = reply;
        // The final reply is reported when it carries a code; the challenge is kept for the case
        // where it does not.
        reply = co_await command("");
        if (reply.code != 235)
            throw replyError(reply.code ? reply : challenge);
    } else if (reply.code != 235) {
        throw replyError(reply);
    }
}

void SmtpClient::checkAddress(const QString &address)
{
    for (QChar c : address) {
        // These characters would end or break the "<…>" of MAIL FROM and RCPT TO.
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0) || c == QLatin1Char('<')
            || c == QLatin1Char('>'))
            throw FormatError(QStringLiteral("mail address with a line break or angle bracket"));
    }
    if (address.trimmed().isEmpty())
        throw FormatError(QStringLiteral("empty mail address"));
}

QByteArray SmtpClient::encodeData(const QByteArray &message)
{
    DataEncoder encoder;
    return encoder.add(message) + encoder.finish();
}

QString SmtpClient::envelopeAddress(const QString &address)
{
    // The last '@' separates the domain, so an '@' inside the local part stays with the local
    // part.
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    if (at < 0)
        return address;
    const QString domain = address.mid(at + 1);
    const bool ascii = std::all_of(domain.begin(), domain.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (ascii)
        return address;
    // An empty result means the conversion failed, and the address is then left as written.
    const QByteArray ace = QUrl::toAce(domain);
    if (ace.isEmpty())
        return address;
    return address.left(at + 1) + QString::fromLatin1(ace);
}

QCoro::Task<> SmtpClient::sendMail(QString from, QStringList recipients, QByteArray message)
{
    const qint64 size = message.size();
    // Adapts the byte array to the Reader form, so both overloads share one send path.
    Reader reader = [message](qint64 offset, qint64 length) { return message.mid(offset, length); };
    QCoro::Task<> sending = sendMail(std::move(from), std::move(recipients), size, std::move(reader));
    co_await std::move(sending);
}

QCoro::Task<> SmtpClient::writeData(qint64 size, Reader message)
{
    const Lifetime::Guard alive = _lifetime.guard();
    DataEncoder encoder;
    qint64 offset = 0;
    while (offset < size) {
        const QByteArray piece = message(offset, std::min(kDataPiece, size - offset));
        // A short piece only advances less; an empty one before `size` means the Reader ran dry.
        if (piece.isEmpty())
            throw FormatError(QStringLiteral("the message ended before its size"));
        offset += piece.size();
        // One encoder spans all pieces, so line state carries across piece boundaries.
        co_await guarded(alive, _transport->write(encoder.add(piece)), kGone);
    }
    co_await guarded(alive, _transport->write(encoder.finish()), kGone);
}

QCoro::Task<> SmtpClient::sendMail(QString from, QStringList recipients, qint64 size, Reader message)
{
    const Lifetime::Guard alive = _lifetime.guard();
    checkAddress(from);
    if (recipients.isEmpty())
        throw FormatError(QStringLiteral("message without recipients"));
    for (const QString &r : recipients)
        checkAddress(r);
    // Index 0 is the sender and i + 1 is recipient i, matching the order of the envelope list
    // built below.
    QStringList written = recipients; // as the user wrote them, for the errors below
    written.prepend(from);
    from = envelopeAddress(from);
    for (QString &r : recipients)
        r = envelopeAddress(r);
    auto needsUtf8 = [](const QString &a) {
        for (QChar c : a) {
            if (c.unicode() > 0x7f)
                return true;
        }
        return false;
    };
    // Tested after envelopeAddress(), so only a non-ASCII local part, or a domain that did not
    // convert, asks for SMTPUTF8.
    bool utf8 = needsUtf8(from);
    for (const QString &r : recipients)
        utf8 = utf8 || needsUtf8(r);
    if (utf8 && !hasExtension(u"SMTPUTF8")) {
        QStringList envelope = recipients;
        envelope.prepend(from);
        const auto wide = std::find_if(envelope.begin(), envelope.end(), needsUtf8);
        // The position of the first wide envelope address selects the same address as the user
        // wrote it.
        throw SmtpUtf8AddressError(written.at(wide - envelope.begin()));
    }
    // Before anything is uploaded: the server would take the whole message and only then refuse it.
    checkSize(size);
    QByteArray mailFrom = "MAIL FROM:<" + from.toUtf8() + '>';
    if (hasExtension(u"8BITMIME"))
        mailFrom += " BODY=8BITMIME";
    if (hasExtension(u"SIZE"))
        mailFrom += " SIZE=" + QByteArray::number(size);
    if (utf8 && hasExtension(u"SMTPUTF8"))
        mailFrom += " SMTPUTF8";
    // A co_await is not allowed inside a catch handler, so the refusal is stored here and RSET is
    // sent after the try block.
    std::exception_ptr refused;
    try {
        co_await expect(mailFrom, 250);
        QList<RecipientsRefusedError::Refusal> refusals;
        for (qsizetype i = 0; i < recipients.size(); ++i) {
            const SmtpReply reply = co_await command("RCPT TO:<" + recipients[i].toUtf8() + '>');
            if (reply.code == 250 || reply.code == 251)
                continue;
            // 421 means the server is closing, so the remaining recipients are not tried.
            if (reply.code == 421)
                throw replyError(reply); // the server is closing the connection
            refusals.append({written.at(i + 1), reply.code, reply.text()});
        }
        // Every recipient was asked, so that the user learns of all the addresses to correct.
        if (!refusals.isEmpty())
            throw RecipientsRefusedError(std::move(refusals));
        co_await expect("DATA", 354);
    } catch (const ServerResponseError &) {
        refused = std::current_exception();
    }
    if (refused) {
        if (alive && isConnected()) {
            // Leave the session clean for a QUIT; the reset's own failure does not matter.
            try {
                co_await command("RSET");
            } catch (...) {
            }
        }
        std::rethrow_exception(refused);
    }
    requireOwner(alive, kGone);
    qCDebug(lcSmtp) << "C: <message of" << size << "bytes>";
    try {
        // A DATA stream broken midway cannot be resumed, so any failure here ends the connection.
        co_await writeData(size, std::move(message));
    } catch (...) {
        if (alive)
            failConnection(std::current_exception());
        throw;
    }
    // The server's verdict on the message, read after the final "." line.
    const SmtpReply reply = co_await readReply();
    if (reply.code != 250)
        throw replyError(reply);
}

QCoro::Task<> SmtpClient::quit()
{
    const Lifetime::Guard alive = _lifetime.guard();
    // A failed QUIT still leads to closing the transport.
    try {
        co_await command("QUIT");
    } catch (...) {
    }
    if (alive)
        co_await disconnectFromServer();
}

void SmtpClient::abort()
{
    // Records ConnectionLostError unless an earlier failure is already kept.
    failConnection(std::make_exception_ptr(ConnectionLostError(QStringLiteral("SMTP connection aborted"))));
}

// The transport object stays; clearing _connected alone makes isConnected() false, and errors on
// close are ignored.
QCoro::Task<> SmtpClient::disconnectFromServer()
{
    _connected = false;
    if (!_transport)
        co_return;
    try {
        co_await _transport->close();
    } catch (...) {
    }
}

} // namespace velmo
