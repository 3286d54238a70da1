#pragma once

// A scripted line server for protocol corners that a real server cannot be made to show. Each
// accepted connection plays the script: send lines, expect the client's lines (regular
// expressions; "$TAG" in later sends is the first word of the last line received), switch to TLS.

#include <QByteArray>
#include <QList>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <vector>

namespace velmo::test {

// A throw-away CA and a server certificate for "localhost", made with the openssl tool.
struct TestCertificates {
    QSslCertificate ca;
    QSslCertificate server;
    QSslKey key;
    static const TestCertificates &get();
};

// Collects the log lines printed while it lives, with the logging categories `rules` switches on;
// the previous handler and the default rules come back when it ends. One at a time.
class LogCapture {
public:
    explicit LogCapture(const QString &rules);
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    const QByteArray &text() const { return _text; }

private:
    static void handle(QtMsgType, const QMessageLogContext &, const QString &message);

    QByteArray _text;
    QtMessageHandler _previous = nullptr;
};

class ScriptedServer : public QTcpServer {
    Q_OBJECT
public:
    // Answers a client line that matched a rule's pattern ("$TAG" is substituted in the answer).
    using Reply = std::function<QByteArray(const QRegularExpressionMatch &)>;

    struct Step {
        enum Kind { Send, Expect, StartTls, Close, SendChunked, Pause } kind;
        QByteArray bytes;
        QRegularExpression pattern;
        int chunk = 0;
    };

    // `tls`: TLS from the first byte.
    explicit ScriptedServer(bool tls = false);

    ScriptedServer &send(QByteArray bytes);
    // Sends in pieces of `chunk` bytes, each flushed on its own turn of the loop.
    ScriptedServer &sendChunked(QByteArray bytes, int chunk);
    ScriptedServer &expect(const QString &pattern);
    ScriptedServer &startTls();
    ScriptedServer &close();
    // Stops the script (the connection stays open, nothing more is read or sent).
    ScriptedServer &pause();
    // Once the script has run out, each line the client sends is answered by the first rule whose
    // pattern matches it whole, in any order and as often as it comes; a line no rule matches
    // fails the script. For a client whose commands depend on what earlier answers said.
    ScriptedServer &answer(const QString &pattern, Reply reply);
    void clearAnswers() { _rules.clear(); }

    quint16 port() const { return serverPort(); }
    // Every line the client sent, in order (CRLF stripped).
    const QList<QByteArray> &received() const { return _received; }
    // Everything the client sent, raw.
    const QByteArray &rawReceived() const { return _raw; }
    bool finished() const { return _step >= _script.size(); }
    QString failure() const { return _failure; }
    int connections() const { return _connections; }
    bool clientConnected() const { return _socket && _socket->state() == QAbstractSocket::ConnectedState; }
    // Writes at once, outside the script.
    void sendNow(const QByteArray &bytes);
    // Stops reading from the client (to fill its send buffers).
    void stopReading();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void pump();
    void fail(const QString &why);
    QByteArray substitute(QByteArray bytes) const;

    struct Rule {
        QRegularExpression pattern;
        Reply reply;
    };
    bool answerLines();

    bool _tls;
    std::vector<Step> _script;
    std::vector<Rule> _rules;
    size_t _step = 0;
    QSslSocket *_socket = nullptr;
    QByteArray _buffer;
    QByteArray _raw;
    QList<QByteArray> _received;
    QByteArray _tag;
    QString _failure;
    int _connections = 0;
    bool _handshaking = false;
    bool _chunking = false;
    bool _reading = true;
};

} // namespace velmo::test
