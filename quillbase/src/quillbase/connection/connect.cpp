/*
 * Opens IMAP and SMTP connections and logs them in, turning a server's refusal of the login into
 * MailAuthException. Both functions copy the login out of the credentials, connect (TLS at once or
 * after STARTTLS) and authenticate. On any failure they disconnect the client, hand it to
 * deleteOnLoop and rethrow. Extra trust anchors set by setTestTrustAnchors() seed the TLS settings
 * of every MailConnectOptions built with defaults.
 */
#include "quillbase/connection/connect.h"

#include "core/async/async.h"
#include "core/errors/velmo_error.h"
#include "quillbase/connection/mail_auth_exception.h"

namespace velmo {

namespace {
// A function-local static, so the list exists before any options are built and lives for the whole
// process.
QList<QSslCertificate> &testAnchors()
{
    static QList<QSslCertificate> anchors;
    return anchors;
}

// What a login needs, copied out of the caller's credentials.
struct Login {
    MailCredentials::Kind kind;
    QString user;
    QString secret;
};

Login loginOf(const MailCredentials &credentials)
{
    // The secret is read through a static_cast chosen by kind(), so a subclass must report the
    // kind of its real type.
    Login l{credentials.kind(), credentials.username(), {}};
    if (l.kind == MailCredentials::Kind::password)
        l.secret = static_cast<const PasswordCredentials &>(credentials).password();
    else
        l.secret = static_cast<const OAuthCredentials &>(credentials).accessToken();
    return l;
}
} // namespace

QString loginRefusedText()
{
    return QStringLiteral("Сервер не принял вход");
}

TlsSettings MailConnectOptions::testTrustAnchors()
{
    // Copies the current list. As the default of MailConnectOptions::tls it runs at each
    // construction, so options built after setTestTrustAnchors() carry the new anchors.
    return TlsSettings{testAnchors()};
}

void setTestTrustAnchors(QList<QSslCertificate> certificates)
{
    testAnchors() = std::move(certificates);
}

QCoro::Task<std::unique_ptr<ImapClient>> connectImap(ServerEndpoint endpoint, const MailCredentials &credentials,
                                                     MailConnectOptions options)
{
    const Login login = loginOf(credentials);
    ImapClientOptions clientOptions;
    clientOptions.tls = options.tls;
    auto client = std::make_unique<ImapClient>(*options.clock, clientOptions);
    // The exception is kept and handled after the try block because C++ forbids co_await inside a
    // catch handler, and the cleanup must await disconnectFromServer().
    std::exception_ptr failure;
    try {
        co_await client->connectToServer(endpoint.host, quint16(endpoint.port),
                                         endpoint.security == ConnectionSecurity::tls);
        if (endpoint.security == ConnectionSecurity::starttls)
            co_await client->startTls();
        // Only a server reply refusing the login becomes MailAuthException, with
        // loginRefusedText() when the reply has no text. Connect and TLS failures pass on with
        // their own types.
        try {
            if (login.kind == MailCredentials::Kind::password)
                co_await client->login(login.user, login.secret);
            else
                co_await client->authenticateXOAuth2(login.user, login.secret);
        } catch (const ServerResponseError &e) {
            throw MailAuthException(e.serverText().isEmpty() ? loginRefusedText() : e.serverText());
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await client->disconnectFromServer(); // never throws
        // This frame may be resumed from inside the client's own socket callbacks: delete it on
        // the event loop, not here.
        deleteOnLoop(std::move(client));
        std::rethrow_exception(failure);
    }
    co_return client;
}

QCoro::Task<std::unique_ptr<SmtpClient>> connectSmtp(ServerEndpoint endpoint, const MailCredentials &credentials,
                                                     MailConnectOptions options)
{
    const Login login = loginOf(credentials);
    SmtpClientOptions clientOptions;
    clientOptions.tls = options.tls;
    auto client = std::make_unique<SmtpClient>(*options.clock, clientOptions);
    std::exception_ptr failure;
    try {
        co_await client->connectToServer(endpoint.host, quint16(endpoint.port),
                                         endpoint.security == ConnectionSecurity::tls);
        co_await client->ehlo();
        if (endpoint.security == ConnectionSecurity::starttls)
            co_await client->startTls(); // greets again
        try {
            // OAuth uses XOAUTH2. A password uses LOGIN only when the server announces LOGIN but
            // not PLAIN, and PLAIN otherwise, including when the server announces neither.
            if (login.kind == MailCredentials::Kind::oauth)
                co_await client->authenticateXOAuth2(login.user, login.secret);
            else if (!client->announcesAuth(u"PLAIN") && client->announcesAuth(u"LOGIN"))
                co_await client->authenticateLogin(login.user, login.secret);
            else
                co_await client->authenticatePlain(login.user, login.secret);
        } catch (const ServerResponseError &e) {
            throw MailAuthException(e.serverText().isEmpty() ? loginRefusedText() : e.serverText());
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Same order as connectImap: disconnect, defer the deletion, then rethrow the saved exception
    // to the caller.
    if (failure) {
        co_await client->disconnectFromServer();
        deleteOnLoop(std::move(client)); // as for IMAP: not from inside its own callbacks
        std::rethrow_exception(failure);
    }
    co_return client;
}

} // namespace velmo
