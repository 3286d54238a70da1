#include "single_instance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <sys/un.h>

Q_LOGGING_CATEGORY(lcSingleInstance, "velmo.runner.instance")

namespace velmo {

namespace {

// One request, one line: "activate" with the launch token after a space, if there is one.
constexpr QByteArrayView kActivate = "activate";
constexpr qsizetype kMaxRequest = 1024;
// A peer that says nothing (or too little) is dropped after this.
constexpr int kPeerMs = 5'000;
constexpr int kRetryMs = 50;

bool fitsLocalSocket(const QString &path)
{
    return QFile::encodeName(path).size() < qsizetype(sizeof(sockaddr_un::sun_path));
}

// Launch tokens are printable ASCII without spaces; anything else is not passed on to the desktop.
QByteArray tokenFrom(QByteArrayView text)
{
    if (text.size() > 512)
        return {};
    for (const char c : text) {
        if (c <= ' ' || c > '~')
            return {};
    }
    return text.toByteArray();
}

} // namespace

SingleInstance::SingleInstance(QString profileDir, QObject *parent)
    : QObject(parent),
      _profileDir(std::move(profileDir)),
      _lock(QDir(_profileDir).filePath(QStringLiteral("instance.lock")))
{
}

SingleInstance::~SingleInstance()
{
    // The socket goes before the lock: whoever takes the profile next finds no socket of ours.
    _server.reset();
    _lock.unlock();
}

QString SingleInstance::socketPath(const QString &profileDir)
{
    const QString beside = QDir(profileDir).filePath(QStringLiteral("instance.socket"));
    if (fitsLocalSocket(beside))
        return beside;
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        return {};
    const QByteArray key =
        QCryptographicHash::hash(QFile::encodeName(QDir(profileDir).absolutePath()), QCryptographicHash::Sha256)
            .toHex()
            .left(32);
    const QString named = QDir(runtime).filePath(QStringLiteral("velmo-%1.socket").arg(QLatin1String(key)));
    return fitsLocalSocket(named) ? named : QString();
}

SingleInstance::Start SingleInstance::claim(const QByteArray &launchToken)
{
    const QDeadlineTimer deadline(kProfileMs);
    for (;;) {
        switch (_lock.tryLock()) {
        case platform::ProfileLock::Result::acquired:
            listen();
            return Start::first;
        case platform::ProfileLock::Result::failed:
            // A profile on a file system without locks still opens; it is only not guarded.
            qCWarning(lcSingleInstance).noquote() << "the profile cannot be locked:" << _lock.errorString();
            return Start::first;
        case platform::ProfileLock::Result::heldElsewhere:
            break;
        }
        if (socketPath(_profileDir).isEmpty()) {
            // The running one has no socket either: nothing to wait for.
            qCWarning(lcSingleInstance).noquote() << "the profile is in use and no local socket fits" << _profileDir;
            return Start::unanswered;
        }
        switch (ask(launchToken, kAnswerMs)) {
        case Asked::answered:
            return Start::handedOver;
        case Asked::noAnswer:
            qCWarning(lcSingleInstance) << "the running instance gave no answer";
            return Start::unanswered;
        case Asked::notListening:
            break;
        }
        if (deadline.hasExpired()) {
            qCWarning(lcSingleInstance) << "the profile stayed locked and nothing answered on its socket";
            return Start::unanswered;
        }
        // The event loop does not run yet, and nothing else is to be done meanwhile.
        QThread::msleep(kRetryMs);
    }
}

SingleInstance::Asked SingleInstance::ask(const QByteArray &launchToken, int timeoutMs)
{
    const QString path = socketPath(_profileDir);
    QLocalSocket socket;
    socket.connectToServer(path);
    // Refused or missing at once when nothing listens; a listener that hangs accepts and stays silent.
    if (!socket.waitForConnected(timeoutMs))
        return Asked::notListening;
    QByteArray request = kActivate.toByteArray();
    if (!launchToken.isEmpty())
        request += ' ' + launchToken;
    socket.write(request + '\n');
    const QDeadlineTimer deadline(timeoutMs);
    while (!socket.canReadLine()) {
        if (socket.state() != QLocalSocket::ConnectedState && socket.bytesAvailable() == 0)
            return Asked::notListening; // it closed without an answer: on its way out
        if (deadline.hasExpired())
            return Asked::noAnswer;
        socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    return socket.readLine().trimmed() == "ok" ? Asked::answered : Asked::notListening;
}

void SingleInstance::setActivation(std::function<bool(const QByteArray &)> activate)
{
    _activate = std::move(activate);
}

void SingleInstance::listen()
{
    const QString path = socketPath(_profileDir);
    if (path.isEmpty()) {
        qCWarning(lcSingleInstance).noquote() << "no local socket fits the profile" << _profileDir;
        return;
    }
    // We hold the lock, so a socket file left there is a crashed instance's.
    QLocalServer::removeServer(path);
    _server = std::make_unique<QLocalServer>();
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(_server.get(), &QLocalServer::newConnection, this, &SingleInstance::accept);
    if (!_server->listen(path)) {
        qCWarning(lcSingleInstance).noquote() << "later starts cannot reach this one:" << _server->errorString();
        _server.reset();
    }
}

void SingleInstance::accept()
{
    while (QLocalSocket *peer = _server ? _server->nextPendingConnection() : nullptr) {
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        connect(peer, &QLocalSocket::readyRead, this, [this, peer] { answer(peer); });
        QTimer::singleShot(kPeerMs, peer, [peer] { peer->abort(); });
        if (peer->bytesAvailable() > 0)
            answer(peer);
    }
}

void SingleInstance::answer(QLocalSocket *peer)
{
    if (!peer->canReadLine()) {
        if (peer->bytesAvailable() > kMaxRequest)
            peer->abort();
        return;
    }
    const QByteArray line = peer->readLine(kMaxRequest + 1).trimmed();
    const QByteArrayView request(line);
    const bool activate = request == kActivate || request.startsWith(kActivate.toByteArray() + ' ');
    if (!activate) {
        peer->abort();
        return;
    }
    const QByteArray token = tokenFrom(request.sliced(qMin(request.size(), kActivate.size() + 1)));
    if (_activate && !_activate(token)) {
        // Closing: later starts wait for the profile instead.
        peer->abort();
        _server.reset();
        return;
    }
    peer->write("ok\n");
    peer->disconnectFromServer();
}

} // namespace velmo
