/*
 * Controls a throwaway Dovecot IMAP server for tests by driving the dovecot.py script through
 * _server, whose ready object supplies ports, the default user and password, the base folder,
 * process ids and the doveadm command. start must succeed before the readers return anything:
 * until then each ready lookup yields 0 or an empty string. handover and attach pass a running
 * server's ready object and user map to another instance without starting a new one. Outages are
 * made by signalling the script and then polling its state file and TLS port, and IMAP actions go
 * through imap_client.py, with failures recorded in _error, which error() prefers over the
 * server's own error.
 */
#include "harness.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QThread>

#include <csignal>
#include <sys/types.h>

namespace velmo::test {

namespace {

QString localPasswordFor(const QString &user)
{
    return user.section(QLatin1Char('@'), 0, 0) + QStringLiteral("-secret");
}

} // namespace

Dovecot::Dovecot() = default;

Dovecot::~Dovecot()
{
    stop();
}

bool Dovecot::start(DovecotOptions options)
{
    _error.clear();
    // The default user with its fixed password always comes first; extra users are added after it.
    QStringList args{QStringLiteral("--user"), QStringLiteral("alice@velmo.test:alice-secret")};
    for (const QString &u : options.extraUsers) {
        // An entry that already contains ':' is passed on unchanged as user:password.
        args << QStringLiteral("--user")
             << (u.contains(QLatin1Char(':')) ? u : u + QLatin1Char(':') + localPasswordFor(u));
    }
    if (!options.idle)
        args << QStringLiteral("--no-idle");
    if (!options.moveAndUidplus)
        args << QStringLiteral("--no-move-uidplus");
    if (!options.condstore)
        args << QStringLiteral("--no-condstore");
    if (!options.autoFolders)
        args << QStringLiteral("--no-auto-folders");
    for (const QString &name : options.certificateNames)
        args << QStringLiteral("--cert-name") << name;
    // The script gets 25 s to bring the server up, less than the 30000 ms given to the start wait.
    args << QStringLiteral("--start-timeout") << QStringLiteral("25");
    if (!_server.start(QStringLiteral("dovecot.py"), QStringLiteral("velmo-dovecot-"), args, 30000)) {
        _error = _server.error();
        return false;
    }
    // The user map from the ready object backs password(user) and grows through addUser.
    _users = _server.ready().value(QStringLiteral("users")).toObject();
    return true;
}

QJsonObject Dovecot::handover() const
{
    return QJsonObject{{QStringLiteral("ready"), _server.ready()}, {QStringLiteral("users"), _users}};
}

void Dovecot::attach(const QJsonObject &handover)
{
    _error.clear();
    _server.attach(handover.value(QStringLiteral("ready")).toObject());
    _users = handover.value(QStringLiteral("users")).toObject();
}

void Dovecot::stop()
{
    // Clearing the map makes password(user) return empty once the server is stopped.
    _server.stop();
    _users = {};
}

QString Dovecot::error() const
{
    // An error recorded here wins; otherwise the server wrapper's own error is reported.
    return _error.isEmpty() ? _server.error() : _error;
}

quint16 Dovecot::tlsPort() const
{
    // A missing key reads as 0, so a server that is not running reports port 0.
    return quint16(_server.ready().value(QStringLiteral("tls_port")).toInt());
}

quint16 Dovecot::starttlsPort() const
{
    return quint16(_server.ready().value(QStringLiteral("starttls_port")).toInt());
}

QString Dovecot::user() const
{
    return _server.ready().value(QStringLiteral("user")).toString();
}

QString Dovecot::password() const
{
    return _server.ready().value(QStringLiteral("password")).toString();
}

QString Dovecot::password(const QString &user) const
{
    return _users.value(user).toString();
}

QString Dovecot::caFile() const
{
    return _server.ready().value(QStringLiteral("ca_file")).toString();
}

QList<QSslCertificate> Dovecot::caCertificates() const
{
    return QSslCertificate::fromPath(caFile(), QSsl::Pem);
}

QString Dovecot::baseDir() const
{
    return _server.ready().value(QStringLiteral("dir")).toString();
}

qint64 Dovecot::pid() const
{
    return qint64(_server.ready().value(QStringLiteral("pid")).toInteger());
}

QString Dovecot::logText() const
{
    QFile f(_server.ready().value(QStringLiteral("log")).toString());
    // An empty string comes back when the log path is missing or unreadable.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

bool Dovecot::kick(const QString &user)
{
    const QJsonObject r =
        runScript(QStringLiteral("dovecot.py"), {QStringLiteral("kick"), QStringLiteral("--dir"), baseDir(), user});
    if (!r.value(QStringLiteral("ok")).toBool()) {
        _error = r.value(QStringLiteral("error")).toString();
        return false;
    }
    return true;
}

namespace {

// Waits until the harness script's state file says the server is down (or up) and its TLS port
// refuses (or accepts) connections.
bool waitForOutage(const QString &baseDir, quint16 port, bool down, QString &error)
{
    // Polls for up to 30 s in 50 ms steps, and each connection probe can add up to 1 s.
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        QFile file(baseDir + QStringLiteral("/state.json"));
        if (file.open(QIODevice::ReadOnly)) {
            const QJsonObject state = QJsonDocument::fromJson(file.readAll()).object();
            // Both must agree: the state file's flag and the port. For down = true the port must
            // refuse, so accepted = false satisfies accepted != down.
            if (state.value(QStringLiteral("down")).toBool() == down) {
                QTcpSocket probe;
                probe.connectToHost(QStringLiteral("127.0.0.1"), port);
                const bool accepted = probe.waitForConnected(1000);
                probe.abort();
                if (accepted != down)
                    return true;
            }
        }
        QThread::msleep(50);
    }
    error = down ? QStringLiteral("Dovecot did not stop") : QStringLiteral("Dovecot did not come back");
    return false;
}

} // namespace

bool Dovecot::takeDown()
{
    const qint64 script = qint64(_server.ready().value(QStringLiteral("script_pid")).toInteger());
    // A missing script_pid reads as 0 and is refused before kill, since kill with 0 would signal
    // the whole process group; SIGUSR1 takes the server down and SIGUSR2 brings it back.
    if (script <= 0 || ::kill(pid_t(script), SIGUSR1) != 0) {
        _error = QStringLiteral("no Dovecot to take down");
        return false;
    }
    return waitForOutage(baseDir(), tlsPort(), true, _error);
}

bool Dovecot::bringUp()
{
    const qint64 script = qint64(_server.ready().value(QStringLiteral("script_pid")).toInteger());
    if (script <= 0 || ::kill(pid_t(script), SIGUSR2) != 0) {
        _error = QStringLiteral("no Dovecot to bring up");
        return false;
    }
    if (!waitForOutage(baseDir(), tlsPort(), false, _error))
        return false;
    // The ports answer before the login processes do: up means a client can log in.
    QDeadlineTimer deadline(30000);
    // A STATUS on INBOX stands in for a login, retried every 100 ms for up to 30 s.
    while (!client({QStringLiteral("status"), QStringLiteral("INBOX")}).value(QStringLiteral("ok")).toBool()) {
        if (deadline.hasExpired()) {
            _error = QStringLiteral("Dovecot came back but refuses logins");
            return false;
        }
        QThread::msleep(100);
    }
    return true;
}

bool Dovecot::addUser(const QString &user, const QString &password)
{
    const QJsonObject r = runScript(QStringLiteral("dovecot.py"),
                                    {QStringLiteral("add-user"), QStringLiteral("--dir"), baseDir(), user, password});
    if (!r.value(QStringLiteral("ok")).toBool()) {
        _error = r.value(QStringLiteral("error")).toString();
        return false;
    }
    // The password is recorded only after the script has accepted the user.
    _users.insert(user, password);
    return true;
}

QJsonObject Dovecot::client(const QStringList &args, const QByteArray &input) const
{
    // An empty base folder means no server, so no script is run and a failure object comes back.
    if (baseDir().isEmpty())
        return QJsonObject{{QStringLiteral("ok"), false},
                           {QStringLiteral("error"), QStringLiteral("Dovecot is not running")}};
    QJsonObject r =
        runScript(QStringLiteral("imap_client.py"), QStringList{QStringLiteral("--dir"), baseDir()} + args, input);
    // Even const callers leave their failure in _error for error() to report.
    if (!r.value(QStringLiteral("ok")).toBool())
        _error = r.value(QStringLiteral("error")).toString();
    return r;
}

bool Dovecot::append(const QString &folder, const QByteArray &message, const QStringList &flags,
                     const QDateTime &internalDate, quint32 *uid) const
{
    // The message is fed on standard input, which "--file -" selects.
    QStringList args{QStringLiteral("append"), folder, QStringLiteral("--file"), QStringLiteral("-")};
    if (!flags.isEmpty())
        args << QStringLiteral("--flags=") + flags.join(QLatin1Char(' '));
    if (internalDate.isValid())
        args << QStringLiteral("--date=") + internalDate.toString(Qt::ISODate);
    const QJsonObject r = client(args, message);
    if (!r.value(QStringLiteral("ok")).toBool())
        return false;
    // The new UID is written only when the caller asks for it.
    if (uid)
        *uid = quint32(r.value(QStringLiteral("uid")).toInteger());
    return true;
}

QList<quint32> Dovecot::uids(const QString &folder) const
{
    QList<quint32> out;
    // On failure the "uids" key is absent and reads as an empty array, so the list is empty.
    const QJsonObject r = client({QStringLiteral("uids"), folder});
    for (const QJsonValue &v : r.value(QStringLiteral("uids")).toArray())
        out << quint32(v.toInteger());
    return out;
}

quint32 Dovecot::uidValidity(const QString &folder) const
{
    const QJsonObject r = client({QStringLiteral("status"), folder});
    // A failed status leaves no uidvalidity, which reads as 0.
    return quint32(r.value(QStringLiteral("uidvalidity")).toInteger());
}

quint32 Dovecot::resetUidValidity(const QString &folder, bool renumber) const
{
    QStringList args{QStringLiteral("reset-uidvalidity"), folder};
    if (renumber)
        args << QStringLiteral("--renumber");
    const QJsonObject r = client(args);
    return r.value(QStringLiteral("ok")).toBool() ? quint32(r.value(QStringLiteral("uidvalidity")).toInteger()) : 0;
}

bool Dovecot::doveadm(const QStringList &args, QByteArray *output) const
{
    // The first prefix element is the program; the rest go before the caller's arguments.
    const QJsonArray prefix = _server.ready().value(QStringLiteral("doveadm")).toArray();
    if (prefix.isEmpty()) {
        _error = QStringLiteral("Dovecot is not running");
        return false;
    }
    QStringList all;
    for (const QJsonValue &v : prefix)
        all << v.toString();
    QProcess p;
    p.setProgram(all.takeFirst());
    p.setArguments(all + args);
    p.start();
    // Closing standard input keeps doveadm from waiting for input it will never get.
    p.closeWriteChannel();
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished(3000);
        _error = QStringLiteral("doveadm %1 did not finish").arg(args.join(QLatin1Char(' ')));
        return false;
    }
    // Standard output is handed back even when the command then fails.
    if (output)
        *output = p.readAllStandardOutput();
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        _error = QStringLiteral("doveadm %1 failed: %2")
                     .arg(args.join(QLatin1Char(' ')), QString::fromUtf8(p.readAllStandardError()).trimmed());
        return false;
    }
    return true;
}

QByteArray Dovecot::commandLog(const QString &user) const
{
    // An empty user means the server's default user.
    const QString name = user.isEmpty() ? this->user() : user;
    QDir dir(baseDir() + QStringLiteral("/home/") + name + QStringLiteral("/rawlog"));
    QStringList files = dir.entryList({QStringLiteral("*.in")}, QDir::Files, QDir::Name);
    // Names are <date>-<time>.<pid>.<n>.in: sorting by name orders the sessions in time.
    QByteArray out;
    // Each line loses its leading "seconds.fraction " stamp, so "12.5 a1 LOGIN" becomes "a1
    // LOGIN".
    static const QRegularExpression stamp(QStringLiteral("^\\d+\\.\\d+ "));
    for (const QString &file : files) {
        QFile f(dir.filePath(file));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        // Empty lines are dropped, and every kept line ends with a newline.
        for (const QByteArray &line : f.readAll().split('\n')) {
            if (line.isEmpty())
                continue;
            QString text = QString::fromUtf8(line);
            text.remove(stamp);
            out += text.toUtf8() + '\n';
        }
    }
    return out;
}

} // namespace velmo::test
