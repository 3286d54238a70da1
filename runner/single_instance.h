#pragma once

#include "platform/profile_lock.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QLocalServer;
class QLocalSocket;

namespace velmo {

// One running instance per profile. The first start locks the profile (platform/profile_lock.h) and
// listens on a local socket beside the lock; a later start on the same profile finds the lock taken
// and asks the running one over the socket to bring its window to the front, then ends. Two
// processes on one profile would both sync and announce, and each would write its own copy of the
// preferences over the other's.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Start {
        first, // this process has the profile (or runs unguarded where it cannot be locked)
        handedOver, // the running instance took the request
        unanswered, // it holds the profile but gave no answer
    };

    // How long a later start waits for the running one's answer once connected, and for the profile
    // while nothing listens (the running one is starting, or closing and sending its outbox first).
    static constexpr int kAnswerMs = 10'000;
    static constexpr int kProfileMs = 30'000;

    explicit SingleInstance(QString profileDir, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Takes the profile, or hands this start to the instance that holds it with the desktop's launch
    // token (platform/window_activation.h). Waits on its own, before the event loop runs.
    Start claim(const QByteArray &launchToken);

    // What the first instance does when a later start asks: true when the window came (or will
    // come) to the front. False means it is on its way out: it stops listening, and the later start
    // waits for the profile.
    void setActivation(std::function<bool(const QByteArray &launchToken)> activate);

    // The socket of a profile: "instance.socket" in it, or, where that path is too long for a local
    // socket, one named after the profile in the user's runtime folder; "" when neither fits.
    static QString socketPath(const QString &profileDir);

private:
    enum class Asked { answered, notListening, noAnswer };
    Asked ask(const QByteArray &launchToken, int timeoutMs);
    void listen();
    void accept();
    void answer(QLocalSocket *peer);

    QString _profileDir;
    platform::ProfileLock _lock;
    std::unique_ptr<QLocalServer> _server;
    std::function<bool(const QByteArray &)> _activate;
};

} // namespace velmo
