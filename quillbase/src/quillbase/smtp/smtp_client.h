#pragma once

// SmtpClient: one SMTP submission connection, driven by coroutines.
//
//   SmtpClient smtp(clock, {.clientDomain = "client.example"});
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
// ServerResponseError (protocol Smtp, the reply code as status).

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/errors/velmo_error.h"
#include "quillbase/connection/mail_transport.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include <memory>

Q_DECLARE_LOGGING_CATEGORY(lcSmtp)

namespace velmo {

struct SmtpClientOptions {
    QString clientDomain = QStringLiteral("localhost");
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
    // One message to every recipient; fails when the server refuses the sender, any recipient or
    // the data. Line ends become CRLF and lines starting with "." are dot-stuffed. The envelope
    // carries envelopeAddress() of each address; SMTPUTF8 is asked for when one still is not ASCII,
    // and without it announced the send fails with SmtpUtf8AddressError before MAIL FROM.
    QCoro::Task<> sendMail(QString from, QStringList recipients, QByteArray message);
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

    // Dot-stuffing and CRLF line ends of DATA, with the final "." line.
    static QByteArray encodeData(const QByteArray &message);
    // The envelope form of an address: a domain beyond ASCII in its A-label form ("xn--…"), so
    // that only a local part beyond ASCII needs SMTPUTF8. Unchanged when the domain does not
    // convert.
    static QString envelopeAddress(const QString &address);

private:
    QCoro::Task<SmtpReply> command(QByteArray line, bool sensitive = false);
    QCoro::Task<SmtpReply> readReply();
    QCoro::Task<SmtpReply> expect(QByteArray line, int wanted, bool sensitive = false);
    static void checkAddress(const QString &address);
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
