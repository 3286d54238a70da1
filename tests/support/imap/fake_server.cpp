/*
 * Provides the server side of the IMAP tests: throwaway certificates made with the openssl tool,
 * capture of Qt log output, and ScriptedServer, a one-client server that plays a script. The
 * builder calls queue script steps or reply rules. incomingConnection takes the first client, sets
 * it up for TLS with the generated certificate and calls pump. pump advances through the steps
 * until it has to wait for a line, a handshake or a chunked send. When the script has finished
 * without failure, each further client line is answered by the first matching rule, with "$TAG"
 * replaced by the last tag seen. fail stops everything and disconnects.
 */
#include "fake_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <stdexcept>

namespace velmo::test {

namespace {
// Throws when openssl fails to finish within 30 s or exits non-zero, putting its stderr into the
// message.
void run(const QString &dir, const QStringList &args)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(QStringLiteral("openssl"), args);
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        throw std::runtime_error(("openssl failed: " + p.readAllStandardError()).toStdString());
}
QByteArray slurp(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return f.readAll();
}
} // namespace

namespace {
// The handler is a plain function, so it reaches the live capture through this one global; only
// one capture can be active at a time.
LogCapture *g_capture = nullptr;
} // namespace

LogCapture::LogCapture(const QString &rules)
{
    g_capture = this;
    QLoggingCategory::setFilterRules(rules);
    // The previous handler is kept only to be restored later; handle never forwards messages to
    // it.
    _previous = qInstallMessageHandler(&LogCapture::handle);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(_previous);
    // Filter rules go back to empty rather than to whatever was set before the capture.
    QLoggingCategory::setFilterRules(QString());
    g_capture = nullptr;
}

void LogCapture::handle(QtMsgType, const QMessageLogContext &, const QString &message)
{
    if (g_capture)
        g_capture->_text += message.toUtf8() + '\n';
}

const TestCertificates &TestCertificates::get()
{
    // The static local is built once per process, so every server shares one CA and one server
    // certificate, valid for two days.
    static TestCertificates certs = [] {
        QTemporaryDir dir;
        const QString d = dir.path();
        run(d,
            {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Velmo Test CA", "-keyout",
             "ca.key", "-out", "ca.pem", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
             "keyUsage=critical,keyCertSign,cRLSign"});
        run(d,
            {"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout", "server.key", "-out",
             "server.csr"});
        // The extension file gives the server certificate a localhost subject alternative name and
        // server-auth usage, which a client checking the name "localhost" requires.
        QFile ext(d + "/ext.cnf");
        ext.open(QIODevice::WriteOnly);
        ext.write("subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n");
        ext.close();
        run(d,
            {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-days", "2",
             "-out", "server.pem", "-extfile", "ext.cnf"});
        TestCertificates c;
        c.ca = QSslCertificate(slurp(d + "/ca.pem"));
        c.server = QSslCertificate(slurp(d + "/server.pem"));
        c.key = QSslKey(slurp(d + "/server.key"), QSsl::Rsa);
        return c;
    }();
    return certs;
}

ScriptedServer::ScriptedServer(bool tls) : _tls(tls)
{
    // The server listens on loopback with no port given, so the system picks a free one.
    if (!listen(QHostAddress::LocalHost))
        throw std::runtime_error("cannot listen");
}

ScriptedServer &ScriptedServer::send(QByteArray bytes)
{
    _script.push_back({Step::Send, std::move(bytes), {}, 0});
    return *this;
}

ScriptedServer &ScriptedServer::sendChunked(QByteArray bytes, int chunk)
{
    _script.push_back({Step::SendChunked, std::move(bytes), {}, chunk});
    return *this;
}

ScriptedServer &ScriptedServer::expect(const QString &pattern)
{
    // The pattern is wrapped in \A(?:…)\z, so it has to match the whole line without its CRLF; "A1
    // LOGIN.*" does not match "xA1 LOGIN".
    _script.push_back(
        {Step::Expect, {}, QRegularExpression(QStringLiteral("\\A(?:") + pattern + QStringLiteral(")\\z")), 0});
    return *this;
}

ScriptedServer &ScriptedServer::startTls()
{
    _script.push_back({Step::StartTls, {}, {}, 0});
    return *this;
}

ScriptedServer &ScriptedServer::close()
{
    _script.push_back({Step::Close, {}, {}, 0});
    return *this;
}

ScriptedServer &ScriptedServer::pause()
{
    _script.push_back({Step::Pause, {}, {}, 0});
    return *this;
}

ScriptedServer &ScriptedServer::answer(const QString &pattern, Reply reply)
{
    // The same whole-line anchoring applies to rules.
    _rules.push_back(
        {QRegularExpression(QStringLiteral("\\A(?:") + pattern + QStringLiteral(")\\z")), std::move(reply)});
    return *this;
}

bool ScriptedServer::answerLines()
{
    // Returns true when it stops for lack of a complete line, and false after an unanswered line.
    while (_socket && !_handshaking && !_rules.empty()) {
        const qsizetype nl = _buffer.indexOf("\r\n");
        if (nl < 0)
            return true;
        const QByteArray line = _buffer.left(nl);
        _buffer.remove(0, nl + 2);
        _received << line;
        // The tag is the text before the first space; a line with no space gives the whole line,
        // because left(-1) returns everything.
        _tag = line.left(line.indexOf(' '));
        const QString text = QString::fromUtf8(line);
        bool answered = false;
        // The first matching rule wins, so rules are tried in the order answer() added them.
        for (const Rule &rule : _rules) {
            const QRegularExpressionMatch match = rule.pattern.match(text);
            if (!match.hasMatch())
                continue;
            _socket->write(substitute(rule.reply(match)));
            answered = true;
            break;
        }
        if (!answered) {
            // A line that no rule matches fails the whole server.
            fail(QStringLiteral("no answer for %1").arg(text));
            return false;
        }
    }
    return true;
}

void ScriptedServer::sendNow(const QByteArray &bytes)
{
    if (_socket)
        _socket->write(bytes);
}

void ScriptedServer::stopReading()
{
    _reading = false;
    // With _reading false, the readyRead handler leaves data unread, and a one-byte read buffer
    // stops Qt from pulling more off the connection.
    if (_socket)
        _socket->setReadBufferSize(1);
}

void ScriptedServer::incomingConnection(qintptr descriptor)
{
    // The count includes clients that are turned away.
    ++_connections;
    if (_socket) {
        // One client at a time: later ones are turned away.
        QTcpSocket extra;
        extra.setSocketDescriptor(descriptor);
        extra.abort();
        return;
    }
    _socket = new QSslSocket(this);
    _socket->setSocketDescriptor(descriptor);
    const auto &certs = TestCertificates::get();
    _socket->setLocalCertificate(certs.server);
    _socket->setPrivateKey(certs.key);
    // The client is never asked for a certificate.
    _socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    connect(_socket, &QIODevice::readyRead, this, [this] {
        if (!_reading)
            return;
        const QByteArray data = _socket->readAll();
        _raw += data;
        _buffer += data;
        pump();
    });
    connect(_socket, &QSslSocket::encrypted, this, [this] {
        _handshaking = false;
        // Once the handshake is done, the script resumes where it waited.
        pump();
    });
    // Handshake failures are the client's to report; the script just stops.
    connect(_socket, &QSslSocket::sslErrors, this, [](const QList<QSslError> &) {});
    // In TLS mode the handshake starts immediately and pump waits until encrypted fires.
    if (_tls) {
        _handshaking = true;
        _socket->startServerEncryption();
    } else {
        pump();
    }
}

void ScriptedServer::fail(const QString &why)
{
    if (_failure.isEmpty())
        _failure = why;
    qWarning("fake server: %s", qPrintable(why));
    // Moving the step past the end halts pump. Because _failure is no longer empty, the rules are
    // not used either, and only the first reason is kept.
    _step = _script.size();
    if (_socket)
        _socket->disconnectFromHost();
}

QByteArray ScriptedServer::substitute(QByteArray bytes) const
{
    // replace works on the copy taken by value.
    return bytes.replace("$TAG", _tag);
}

void ScriptedServer::pump()
{
    while (_socket && !_handshaking && !_chunking && _step < _script.size()) {
        Step &s = _script[_step];
        switch (s.kind) {
        case Step::Send:
            _socket->write(substitute(s.bytes));
            ++_step;
            break;
        case Step::SendChunked: {
            // One chunk is sent per 1 ms tick and flushed. For example, 10 bytes with a chunk of 4
            // go out as 4, 4 and 2, since mid(8, 4) returns the last 2; then the step advances and
            // pump resumes.
            _chunking = true;
            // The bytes and the offset sit in shared pointers so the timer's lambda keeps them
            // across ticks.
            auto bytes = std::make_shared<QByteArray>(substitute(s.bytes));
            auto offset = std::make_shared<qsizetype>(0);
            auto timer = new QTimer(this);
            timer->setInterval(1);
            connect(timer, &QTimer::timeout, this, [this, bytes, offset, timer, chunk = s.chunk] {
                if (!_socket) {
                    timer->deleteLater();
                    return;
                }
                _socket->write(bytes->mid(*offset, chunk));
                _socket->flush();
                *offset += chunk;
                if (*offset >= bytes->size()) {
                    timer->stop();
                    timer->deleteLater();
                    _chunking = false;
                    ++_step;
                    pump();
                }
            });
            timer->start();
            return;
        }
        case Step::Expect: {
            const qsizetype nl = _buffer.indexOf("\r\n");
            if (nl < 0)
                return;
            const QByteArray line = _buffer.left(nl);
            _buffer.remove(0, nl + 2);
            _received << line;
            // Only a "V" plus four digits plus a space sets the tag; other lines leave the last
            // one in place for $TAG.
            if (static const QRegularExpression tagged(QStringLiteral("^V\\d{4} "));
                tagged.match(QString::fromLatin1(line)).hasMatch())
                _tag = line.left(line.indexOf(' '));
            if (!s.pattern.match(QString::fromUtf8(line)).hasMatch()) {
                fail(QStringLiteral("line %1 does not match %2").arg(QString::fromUtf8(line), s.pattern.pattern()));
                return;
            }
            ++_step;
            break;
        }
        case Step::StartTls:
            ++_step;
            _handshaking = true;
            // Plaintext received after the command is dropped, so it cannot be read as part of the
            // encrypted session.
            _buffer.clear();
            _socket->startServerEncryption();
            return;
        case Step::Close:
            ++_step;
            _socket->disconnectFromHost();
            return;
        case Step::Pause:
            // Pause never advances the step, so the script stops here for good; later output has
            // to come from sendNow.
            return;
        }
    }
    // Rules answer lines only once the whole script has played out without a failure.
    if (_step >= _script.size() && _failure.isEmpty())
        answerLines();
}

} // namespace velmo::test
