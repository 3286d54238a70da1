/*
 * Starts the SMTP helper script with options turned into command-line flags and reads back what
 * the script records. The script reports its port, credentials, CA file and the paths of two
 * growing files, one JSON line per received message and one line per command. readAll and
 * allCommands parse only complete lines of those files. clear stores how many entries exist now,
 * and messages and commands skip that many, so tests see only what came afterwards without the
 * files being truncated.
 */
#include "harness.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace velmo::test {

namespace {

// Non-string elements become empty strings; a value that is not an array gives an empty list.
QStringList toStringList(const QJsonValue &v)
{
    QStringList out;
    for (const QJsonValue &x : v.toArray())
        out << x.toString();
    return out;
}

} // namespace

SmtpServer::SmtpServer() = default;

SmtpServer::~SmtpServer()
{
    stop();
}

// Resets the clear offsets, since a restarted server starts fresh record files.
bool SmtpServer::start(SmtpOptions options)
{
    _options = options;
    _skip = 0;
    _skipCommands = 0;
    _error.clear();
    QStringList args;
    switch (options.tls) {
    case SmtpOptions::Tls::StartTls:
        args << QStringLiteral("--tls") << QStringLiteral("starttls");
        break;
    case SmtpOptions::Tls::Implicit:
        args << QStringLiteral("--tls") << QStringLiteral("implicit");
        break;
    case SmtpOptions::Tls::None:
        args << QStringLiteral("--tls") << QStringLiteral("none");
        break;
    }
    // With no mechanisms the script is told "none", so AUTH is never advertised.
    args << QStringLiteral("--auth")
         << (options.authMechanisms.isEmpty() ? QStringLiteral("none") : options.authMechanisms.join(QLatin1Char(',')));
    if (options.authWithoutTls)
        args << QStringLiteral("--auth-without-tls");
    if (!options.authRequired)
        args << QStringLiteral("--no-auth-required");
    if (!options.eightBitMime)
        args << QStringLiteral("--no-8bitmime");
    if (!options.smtpUtf8)
        args << QStringLiteral("--no-smtputf8");
    args << QStringLiteral("--user=") + options.user << QStringLiteral("--password=") + options.password;
    // When delivering into a Dovecot instance, its base directory and tls subdirectory are passed,
    // so the SMTP server uses the same CA. A Dovecot not yet started has an empty base directory
    // and fails start here.
    if (options.deliverTo) {
        if (options.deliverTo->baseDir().isEmpty()) {
            _error = QStringLiteral("the Dovecot to deliver to is not running");
            return false;
        }
        args << QStringLiteral("--deliver-dovecot") << options.deliverTo->baseDir();
        args << QStringLiteral("--ca-dir") << options.deliverTo->baseDir() + QStringLiteral("/tls");
        if (!options.deliverUser.isEmpty())
            args << QStringLiteral("--deliver-user") << options.deliverUser;
    }
    // Certificate names are only passed without delivery; with delivery the certificate material
    // comes from the Dovecot's tls directory.
    if (!options.deliverTo) {
        for (const QString &name : options.certificateNames)
            args << QStringLiteral("--cert-name") << name;
    }
    for (const QString &r : options.rejectRecipients)
        args << QStringLiteral("--reject-rcpt") << r;
    if (!options.dataReply.isEmpty())
        args << QStringLiteral("--data-reply=") + options.dataReply;
    // Always passed, so the script receives whatever sizeLimit holds.
    args << QStringLiteral("--size-limit=") + QString::number(options.sizeLimit);
    return _server.start(QStringLiteral("smtp_server.py"), QStringLiteral("velmo-smtp-"), args, 20000);
}

void SmtpServer::stop()
{
    _server.stop();
}

QString SmtpServer::error() const
{
    return _error.isEmpty() ? _server.error() : _error;
}

quint16 SmtpServer::port() const
{
    return quint16(_server.ready().value(QStringLiteral("port")).toInt());
}

QString SmtpServer::user() const
{
    return _server.ready().value(QStringLiteral("user")).toString();
}

QString SmtpServer::password() const
{
    return _server.ready().value(QStringLiteral("password")).toString();
}

QString SmtpServer::caFile() const
{
    return _server.ready().value(QStringLiteral("ca_file")).toString();
}

QList<QSslCertificate> SmtpServer::caCertificates() const
{
    return QSslCertificate::fromPath(caFile(), QSsl::Pem);
}

// Parses every recorded message from the start of the file, ignoring the clear offset. A file that
// cannot be opened yields an empty list.
QList<RecordedMail> SmtpServer::readAll() const
{
    QList<RecordedMail> out;
    QFile f(_server.ready().value(QStringLiteral("messages")).toString());
    if (!f.open(QIODevice::ReadOnly))
        return out;
    const QByteArray all = f.readAll();
    // Only whole lines: the server may be writing the next one right now.
    const QList<QByteArray> lines = all.left(all.lastIndexOf('\n') + 1).split('\n');
    for (const QByteArray &line : lines) {
        if (line.trimmed().isEmpty())
            continue;
        // A line that fails to parse gives an empty object, and the message is still appended with
        // default fields.
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        RecordedMail m;
        m.mailFrom = o.value(QStringLiteral("mail_from")).toString();
        m.rcptTo = toStringList(o.value(QStringLiteral("rcpt_to")));
        // The raw message travels base64-encoded, so bytes that are not UTF-8 come back unchanged.
        m.data = QByteArray::fromBase64(o.value(QStringLiteral("data_b64")).toString().toLatin1());
        m.authenticated = o.value(QStringLiteral("authenticated")).toBool();
        m.authUser = o.value(QStringLiteral("auth_user")).toString();
        m.authMechanism = o.value(QStringLiteral("auth_mechanism")).toString();
        m.tls = o.value(QStringLiteral("tls")).toBool();
        m.ehlo = o.value(QStringLiteral("ehlo")).toString();
        m.mailOptions = toStringList(o.value(QStringLiteral("mail_options")));
        m.deliveredTo = toStringList(o.value(QStringLiteral("delivered_to")));
        out << m;
    }
    return out;
}

QList<RecordedMail> SmtpServer::messages() const
{
    return readAll().mid(_skip);
}

// Polls every 20 ms with QTest::qWait, which keeps the event loop running meanwhile; it counts
// only messages after the last clear.
bool SmtpServer::waitForMessages(int count, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    while (messages().size() < count) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(20);
    }
    return true;
}

namespace {
// Same whole-line rule as readAll: a trailing partial line is left for the next read, and empty
// lines are skipped.
QStringList allCommands(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = f.readAll();
    QStringList out;
    for (const QByteArray &line : all.left(all.lastIndexOf('\n') + 1).split('\n')) {
        if (!line.isEmpty())
            out << QString::fromUtf8(line);
    }
    return out;
}
} // namespace

QStringList SmtpServer::commands() const
{
    return allCommands(_server.ready().value(QStringLiteral("commands")).toString()).mid(_skipCommands);
}

// Nothing is deleted; the current counts become offsets for messages and commands.
void SmtpServer::clear()
{
    _skip = readAll().size();
    _skipCommands = allCommands(_server.ready().value(QStringLiteral("commands")).toString()).size();
}

} // namespace velmo::test
