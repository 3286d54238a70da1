#pragma once

// Real servers for tests: a private Dovecot (IMAP over TLS and STARTTLS), a recording SMTP
// server and a private D-Bus session with a Secret Service and a notification mock. Each class
// starts its server through a script in tests/harness/, owns it (the destructor stops it and
// removes its files) and never waits without a bound: start() returns false with error() set.
//
//   velmo::test::Dovecot imap;
//   if (!imap.start()) QFAIL(qPrintable(imap.error()));
//   QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
//   tls.addCaCertificates(imap.caCertificates());   // trust the test CA on this socket only
//
// Servers that outlive a crashed test are stopped too: the scripts die with their parent
// (PR_SET_PDEATHSIG) and watch their stdin.

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

#include <memory>

class QProcess;
class QTemporaryDir;

namespace velmo::test {

// tests/harness in the source tree (from the VELMO_SOURCE_DIR environment variable, else the
// path this library was built from).
QString harnessDir();
// The interpreter for the scripts: /usr/bin/python3 (Debian's packages live there).
QString pythonPath();
// Runs a script of the harness to its end (bounded) and parses the JSON object it prints.
// On failure the object has "ok": false and "error".
QJsonObject runScript(const QString &script, const QStringList &args, const QByteArray &input = {},
                      int timeoutMs = 60000);

// One harness script running as a server; shared by the classes below.
class ServerProcess {
public:
    ServerProcess();
    ~ServerProcess();
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    // Starts the script with --dir <fresh temp dir> and args and waits for its ready line.
    bool start(const QString &script, const QString &dirPrefix, const QStringList &args, int timeoutMs);
    // A server another process started and owns, known by its ready line: nothing is started,
    // stopped or removed here.
    void attach(const QJsonObject &ready);
    void stop();
    bool isRunning() const;
    QString error() const { return _error; }
    QJsonObject ready() const { return _ready; }
    QString dir() const;

private:
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<QProcess> _process;
    QJsonObject _ready;
    QString _error;
};

struct DovecotOptions {
    bool idle = true; // false: IDLE is not advertised
    bool moveAndUidplus = true; // false: neither MOVE nor UIDPLUS is advertised
    bool condstore = true; // false: neither CONDSTORE nor QRESYNC is advertised
    // false: Sent, Drafts, Junk, Trash and Archive are not created (nor made again after a
    // delete); a folder of one of those names that a client creates carries its special-use flag.
    bool autoFolders = true;
    // More users beside alice@velmo.test: "name" (password "<local part>-secret") or
    // "name:password".
    QStringList extraUsers;
    // Names (IPs or DNS names) the server certificate carries; empty: 127.0.0.1 and localhost.
    QStringList certificateNames;
};

// A private Dovecot 2.3: passwd-file users, maildir, special-use folders Sent, Drafts, Junk,
// Trash and Archive (created and subscribed), implicit TLS on tlsPort(), STARTTLS on
// starttlsPort(), both on 127.0.0.1, certificate for 127.0.0.1 and localhost signed by a
// fresh test CA, no delay after a failed login. Only the advertisement changes with the
// options: the commands still work when sent anyway (commandLog() shows what a client sent).
class Dovecot {
public:
    Dovecot();
    ~Dovecot();

    bool start(DovecotOptions options = {});
    void stop();
    QString error() const;
    // What a child process needs to reach this server (its ready line and users), and the
    // child's side: attach() makes this object a client of the running server, which it never
    // stops.
    QJsonObject handover() const;
    void attach(const QJsonObject &handover);

    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 tlsPort() const;
    quint16 starttlsPort() const;
    QString user() const; // alice@velmo.test
    QString password() const; // alice-secret
    QString password(const QString &user) const; // of any user known to this server
    QString caFile() const;
    QList<QSslCertificate> caCertificates() const;
    QString baseDir() const;
    qint64 pid() const; // Dovecot's master process
    QString logText() const; // Dovecot's log, for failure messages

    bool kick(const QString &user); // ends every session of that user
    // An outage: Dovecot stops (its connections drop, its ports refuse) and starts again on the
    // same ports with the same mail. Each returns once the server is down, or answers again.
    bool takeDown();
    bool bringUp();
    bool addUser(const QString &user, const QString &password);

    // Runs imap_client.py against this server (as user(), or --user NAME in args) and returns
    // its JSON object ("ok": true/false). See tests/harness/README.md for the commands.
    QJsonObject client(const QStringList &args, const QByteArray &input = {}) const;
    // Appends a message; flags like "\\Seen"; uid receives its UID when not null.
    bool append(const QString &folder, const QByteArray &message, const QStringList &flags = {},
                const QDateTime &internalDate = {}, quint32 *uid = nullptr) const;
    QList<quint32> uids(const QString &folder) const;
    quint32 uidValidity(const QString &folder) const; // 0 on failure
    // Gives the folder a new UIDVALIDITY (renumber: and new UIDs for every message); returns
    // the new value, 0 on failure.
    quint32 resetUidValidity(const QString &folder, bool renumber = false) const;
    // Runs doveadm against this instance; output receives stdout.
    bool doveadm(const QStringList &args, QByteArray *output = nullptr) const;
    // Every command line clients sent after login as user, in order of the sessions.
    QByteArray commandLog(const QString &user = {}) const;

private:
    ServerProcess _server;
    mutable QString _error;
    QJsonObject _users;
};

struct SmtpOptions {
    enum class Tls { StartTls, Implicit, None };
    Tls tls = Tls::StartTls;
    QStringList authMechanisms = {QStringLiteral("PLAIN"), QStringLiteral("LOGIN")}; // empty: no AUTH
    bool authWithoutTls = false; // offer AUTH before STARTTLS too
    bool authRequired = true; // MAIL FROM is refused before AUTH (when AUTH is offered)
    bool eightBitMime = true; // false: 8BITMIME not advertised and BODY=8BITMIME refused
    bool smtpUtf8 = true; // false: SMTPUTF8 not advertised, non-ASCII commands refused (500)
    QString user = QStringLiteral("alice@velmo.test");
    QString password = QStringLiteral("alice-secret");
    // Saves each message into the Dovecot INBOX of deliverUser, or when that is empty, of
    // every recipient that is a user of that server; the server then shares its CA.
    const Dovecot *deliverTo = nullptr;
    QString deliverUser;
    QStringList rejectRecipients; // RCPT TO these gets 550
    QString dataReply; // e.g. "554 5.7.1 Rejected" in place of 250 after DATA
    qint64 sizeLimit = 33554432; // announced as SIZE; a larger message (or SIZE=) gets 552
    // Names the server certificate carries; empty: 127.0.0.1 and localhost (ignored with
    // deliverTo, which shares Dovecot's certificate).
    QStringList certificateNames;
};

struct RecordedMail {
    QString mailFrom;
    QStringList rcptTo;
    QByteArray data; // as received after DATA: dot-unstuffed, CRLF kept, without the final "."
    bool authenticated = false;
    QString authUser;
    QString authMechanism; // "PLAIN" or "LOGIN"
    bool tls = false;
    QString ehlo;
    QStringList mailOptions; // e.g. "BODY=8BITMIME", "SIZE=123"
    QStringList deliveredTo; // Dovecot users it was saved for
};

class SmtpServer {
public:
    SmtpServer();
    ~SmtpServer();

    bool start(SmtpOptions options = {});
    void stop();
    QString error() const;

    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 port() const;
    QString user() const;
    QString password() const;
    QString caFile() const;
    QList<QSslCertificate> caCertificates() const;

    // Messages accepted since start() or the last clear(), oldest first.
    QList<RecordedMail> messages() const;
    // Spins the event loop until count messages are recorded or timeoutMs passed.
    bool waitForMessages(int count, int timeoutMs = 10000) const;
    // Every MAIL, RCPT and DATA command line received since start() or the last clear(), as it
    // came ("MAIL FROM:<a@b> SIZE=10", "DATA"), accepted or not.
    QStringList commands() const;
    void clear();

private:
    QList<RecordedMail> readAll() const;
    ServerProcess _server;
    QString _error;
    SmtpOptions _options;
    qsizetype _skip = 0;
    qsizetype _skipCommands = 0;
};

// A private session bus: start() sets DBUS_SESSION_BUS_ADDRESS for this process (the
// destructor restores it), so start it before anything touches D-Bus: Qt and libsecret keep
// the first session connection they open. Use one per test process (initTestCase).
class SessionBus {
public:
    SessionBus();
    ~SessionBus();

    bool start(bool keyring = true, bool notifications = true);
    void stop();
    QString error() const;
    QString address() const;
    // What the mock's GetCapabilities answers; set before start(). Default: actions, body,
    // body-markup, icon-static, persistence.
    void setNotificationCapabilities(const QStringList &capabilities) { _capabilities = capabilities; }
    QString keyringPassword() const;

    // Notify calls the mock received, oldest first: {"app_name", "replaces_id", "app_icon",
    // "summary", "body", "actions", "hints", "expire_timeout", "timestamp"}.
    QJsonArray notificationCalls() const;
    bool clearNotificationCalls();
    // Signals as the notification daemon would send them.
    bool emitActionInvoked(quint32 id, const QString &actionKey);
    bool emitNotificationClosed(quint32 id, quint32 reason = 2);

    // secret-tool against this bus: stores / looks up a secret by attributes
    // {"key", "value", ...}. lookup returns an empty QByteArray and found = false when absent.
    bool storeSecret(const QStringList &attributes, const QByteArray &secret,
                     const QString &label = QStringLiteral("velmo test"));
    QByteArray lookupSecret(const QStringList &attributes, bool *found = nullptr) const;
    // Locks the default collection (no prompter here, so it stays locked).
    bool lockKeyring();

private:
    ServerProcess _server;
    mutable QString _error;
    QStringList _capabilities;
    QByteArray _oldAddress;
    bool _hadOldAddress = false;
    bool _addressSet = false;
};

} // namespace velmo::test
