#pragma once

// Opening logged-in mail connections. Every direct connection of the system goes through these two:
// a refused login becomes MailAuthException, and a failure never leaves a half-open connection.

#include "core/async/clock.h"
#include "quillbase/connection/mail_credentials.h"
#include "quillbase/connection/mail_transport.h"
#include "quillbase/connection/server_endpoint.h"
#include "quillbase/imap/imap_client.h"
#include "quillbase/smtp/smtp_client.h"

#include <QCoroTask>

#include <memory>

namespace velmo {

// Stand-in text of a refused login when the server gave none.
QString loginRefusedText();

struct MailConnectOptions {
    Clock *clock = &Clock::system();
    // Trust anchors beside the system's; empty in the app. Tests set their server's CA here or,
    // for code that connects on its own, through setTestTrustAnchors().
    TlsSettings tls = testTrustAnchors();

    static TlsSettings testTrustAnchors();
};

// Test-only: CAs that every later connection made with default options trusts in addition to the
// system's (verification itself always stays on).
void setTestTrustAnchors(QList<QSslCertificate> certificates);

// A connected, logged-in IMAP client (no mailbox selected). The credentials are read before the
// first suspension, so a temporary may be passed.
QCoro::Task<std::unique_ptr<ImapClient>> connectImap(ServerEndpoint endpoint, const MailCredentials &credentials,
                                                     MailConnectOptions options = {});

// A connected, authenticated SMTP client; its EHLO names this machine (SmtpClient::ehloName).
QCoro::Task<std::unique_ptr<SmtpClient>> connectSmtp(ServerEndpoint endpoint, const MailCredentials &credentials,
                                                     MailConnectOptions options = {});

} // namespace velmo
