#pragma once

// SmtpClient: one SMTP submission connection, driven by coroutines.
//
//   SmtpClient smtp(clock);                                 // EHLO with this machine's name
//   co_await smtp.connectToServer(host, 465, /*tls*/ true);  // or 587 plain, then startTls()
//   co_await smtp.ehlo();
//   co_await smtp.authenticatePlain(user, password);         // or Login / XOAuth2
//   co_await smtp.sendMail(from, {to, cc}, rfc5322Bytes);    // MAIL FROM, RCPT TO, DATA
//   co_await smtp.quit();
//
// The same rules as the IMAP client: 20 s without write progress and 60 s without a byte of the
// awaited reply end the connection with TimeoutError; certificates and host names are verified;
// startTls() fails closed (not offered, refused, or data before the handshake) and greets again, so
// the extensions seen afterwards are those announced over TLS; addresses with CR, LF, NUL or angle
// brackets are refused; AUTH lines never reach the log. A 4xx/5xx reply fails with
// ServerResponseError (protocol Smtp, the reply code as status). A message larger than the SIZE the
// server announced is refused before MAIL FROM; refused recipients are all named at once.

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/errors/velmo_error.h"
#include "quillbase/connection/mail_transport.h"

#include <QByteArray>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcSmtp)

namespace velmo {

struct SmtpClientOptions {
    // The EHLO argument; empty: this machine's fully qualified name, or an address literal of the
    // connection's local address when the machine has none (ehloName()).
    QString clientDomain;
    qint64 writeTimeoutMs = 20'000;
    qint64 responseTimeoutMs = 60'000;
    TlsSettings tls;
};

// An address that needs SMTPUTF8 (a local part beyond ASCII) for a server whose EHLO did not
// announce it: the server would refuse it, so nothing is sent.
class SmtpUtf8AddressError : public VelmoError {
public:
    explicit SmtpUtf8AddressError(const QString &address);
};

// The message is larger than the server takes (its EHLO's SIZE); nothing was sent.
class MessageTooLargeError : public VelmoError {
public:
    MessageTooLargeError(qint64 size, qint64 limit);
    qint64 size() const { return _size; }
    qint64 limit() const { return _limit; }

private:
    qint64 _size;
    qint64 _limit;
};

// RCPT TO refused for these addresses (as the caller wrote them), each with the server's reply;
// the message went to nobody. status() and serverText() are those of the first refusal; it is
// permanent when any refusal is (5xx).
class RecipientsRefusedError : public ServerResponseError {
public:
    struct Refusal {
        QString address;
        int code = 0;
        QString text;
    };
    explicit RecipientsRefusedError(QList<Refusal> refusals);
    const QList<Refusal> &refusals() const { return _refusals; }
    bool permanent() const;

private:
    QList<Refusal> _refusals;
};

struct SmtpReply {
    int code = 0;
    QStringList lines; // text of each line, without code and separator
    QString text() const { return lines.join(QLatin1Char('\n')); }
};

class SmtpClient {
public:
    explicit SmtpClient(Clock &clock = Clock::system(), SmtpClientOptions options = {});
    ~SmtpClient();
    SmtpClient(const SmtpClient &) = delete;
    SmtpClient &operator=(const SmtpClient &) = delete;

    // Connects and reads the 220 greeting.
    QCoro::Task<> connectToServer(QString host, quint16 port, bool tls);
    // EHLO with the client domain; records the extensions of the reply.
    QCoro::Task<> ehlo();
    // STARTTLS, the handshake, then EHLO again.
    QCoro::Task<> startTls();
    QCoro::Task<> authenticatePlain(QString user, QString password);
    QCoro::Task<> authenticateLogin(QString user, QString password);
    QCoro::Task<> authenticateXOAuth2(QString user, QString accessToken);
    // The message's bytes from `offset`, at most `length` of them (DATA is written piece by piece,
    // so that a large message is never copied whole).
    using Reader = std::function<QByteArray(qint64 offset, qint64 length)>;

    // One message to every recipient; fails when the server refuses the sender, any recipient
    // (RecipientsRefusedError, after every recipient was tried) or the data. A message above the
    // announced SIZE fails with MessageTooLargeError before MAIL FROM, and MAIL FROM carries SIZE=.
    // Line ends become CRLF and lines starting with "." are dot-stuffed. The envelope carries
    // envelopeAddress() of each address; SMTPUTF8 is asked for when one still is not ASCII, and
    // without it announced the send fails with SmtpUtf8AddressError before MAIL FROM.
    QCoro::Task<> sendMail(QString from, QStringList recipients, QByteArray message);
    QCoro::Task<> sendMail(QString from, QStringList recipients, qint64 size, Reader message);
    QCoro::Task<> quit();

    void abort();
    QCoro::Task<> disconnectFromServer();
    bool isConnected() const;

    // The lines of the last EHLO reply after its first one ("SIZE 35882577", "AUTH PLAIN LOGIN").
    const QStringList &extensions() const { return _extensions; }
    // An extension keyword ("8BITMIME", "STARTTLS"), case ignored.
    bool hasExtension(QStringView keyword) const;
    // Mechanisms announced on an "AUTH " line, found by substring: PLAIN, LOGIN, CRAM-MD5, XOAUTH2. An
    // "AUTH=" line announces nothing.
    bool announcesAuth(QStringView mechanism) const;
    // The SIZE the server announced, in bytes; none when it announced no limit.
    std::optional<qint64> sizeLimit() const;
    // Throws MessageTooLargeError when `size` bytes exceed sizeLimit().
    void checkSize(qint64 size) const;

    // Dot-stuffing and CRLF line ends of DATA, with the final "." line.
    static QByteArray encodeData(const QByteArray &message);
    // The EHLO name for a machine: its fully qualified name when it has one (a dot in it, every
    // label a host name's), else the address literal of the local address ("[192.0.2.1]",
    // "[IPv6:…]").
    static QString ehloName(const QString &hostName, const QString &domainName, const QHostAddress &local);
    // The envelope form of an address: a domain beyond ASCII in its A-label form ("xn--…"), so
    // that only a local part beyond ASCII needs SMTPUTF8. Unchanged when the domain does not
    // convert.
    static QString envelopeAddress(const QString &address);

private:
    QCoro::Task<SmtpReply> command(QByteArray line, bool sensitive = false);
    QCoro::Task<SmtpReply> readReply();
    QCoro::Task<SmtpReply> expect(QByteArray line, int wanted, bool sensitive = false);
    static void checkAddress(const QString &address);
    QCoro::Task<> writeData(qint64 size, Reader message);
    void requireConnected() const;
    void failConnection(std::exception_ptr error);

    Clock &_clock;
    SmtpClientOptions _options;
    std::unique_ptr<MailTransport> _transport;
    QByteArray _buffer;
    QStringList _extensions;
    std::exception_ptr _failure;
    bool _connected = false;
    // Ended first in the destructor: the transport it drops wakes the coroutines still waiting.
    Lifetime _lifetime;
};

} // namespace velmo
