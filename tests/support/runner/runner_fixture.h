#pragma once

// Starting the real runner the way a user does, from a folder of its own: a copy of the velmo
// executable with a data/app.so beside it (the tests' stand-in app, the real app, or a broken one),
// on a private X server, with its home folders in a temporary folder.

#include "x_server.h"

#include <QJsonObject>
#include <QMetaType>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace velmo::test {

enum class AppLibrary { StandIn, Real, Missing, Garbage, WithoutEntry };

// The colour the stand-in app fills its window with.
inline constexpr QRgb kStandInColour = 0xff2e7d5b;

// A private session bus (dbus-daemon with its own configuration and no activatable services).
class PrivateBus {
public:
    ~PrivateBus();
    bool start();
    QString address() const { return _address; }
    QString error() const { return _error; }

private:
    QTemporaryDir _dir;
    std::unique_ptr<QProcess> _daemon;
    QString _address;
    QString _error;
};

// The fake desktop portal (fake_portal) on a bus.
class FakePortal {
public:
    ~FakePortal();
    // `openResponse`: how the portal answers OpenURI.OpenFile (0 done, 1 dismissed, 2 failed);
    // `more`: further options (--chooser-response R, --chooser-uris U,…).
    bool start(const QString &busAddress, uint scheme, bool legacy = false, uint openResponse = 0,
               const QStringList &more = {});
    // Sends a command line ("set 2", "noise") and waits until the portal has acted on it.
    bool command(const QByteArray &line);
    // The next OpenFile call the portal printed ({parent_window, options, path, content_b64}), or
    // an empty object when none came within `timeoutMs`; the event loop runs while it waits.
    QJsonObject nextOpenFile(int timeoutMs = 10000);
    // The same for the next file chooser call ({method, parent_window, title, options}).
    QJsonObject nextFileChooser(int timeoutMs = 10000);
    void stop();
    QString error() const { return _error; }

private:
    std::unique_ptr<QProcess> _process;
    QString _error;
};

class RunnerFixture {
public:
    explicit RunnerFixture(const Xvfb &x);
    ~RunnerFixture();

    // Lays out the runner's folder with `app` as data/app.so.
    bool prepare(AppLibrary app);
    QProcessEnvironment &environment() { return _environment; }
    // Runs in the runner's process before it executes (its limits, say); async-signal-safe calls only.
    void setChildSetup(std::function<void()> setup) { _childSetup = std::move(setup); }
    bool start(const QStringList &arguments = {});
    QProcess &process() { return *_process; }
    qint64 pid() const { return _process ? _process->processId() : 0; }
    // Waits for the runner to end; its exit code, or -1 when it did not end normally in time.
    int waitForExit(int timeoutMs = 20000);
    QString output() const;
    QString folder() const { return _dir.path(); }
    QString error() const { return _error; }

private:
    const Xvfb &_x;
    QTemporaryDir _dir;
    QProcessEnvironment _environment;
    std::function<void()> _childSetup;
    std::unique_ptr<QProcess> _process;
    mutable QByteArray _output;
    QString _error;
};

// Whether the window counts as shown: mapped and not held transparent.
bool isShown(XClient &x, xcb_window_t window);
// Starts the runner and waits until its window is shown: the window, or XCB_WINDOW_NONE.
xcb_window_t startAndWaitShown(RunnerFixture &runner, XClient &x, const QStringList &arguments = {},
                               int timeoutMs = 20000);

// The folder test artefacts (screenshots) go to: $VELMO_TEST_ARTIFACTS, else test-artifacts/ in the
// build folder.
QString artifactsDir();

} // namespace velmo::test

Q_DECLARE_METATYPE(velmo::test::AppLibrary)
