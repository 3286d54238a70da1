/*
 * Starts and watches child processes for the runner tests: a private dbus-daemon, the fake portal,
 * and the runner program on an X display. Each child is asked to get SIGTERM when the test process
 * dies, and each start reports failure through `_error`. FakePortal works by lines: it writes
 * commands to stdin and waits for "done", and it reads one JSON line for each portal call.
 * RunnerFixture needs prepare() before start(): prepare fills a temporary folder with a copy of
 * the runner and a data/app.so, and start runs that copy in an environment confined to the folder.
 */
#include "runner_fixture.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTest>

#include <csignal>
#include <sys/prctl.h>

namespace velmo::test {

namespace {

void dieWithParent(QProcess &process)
{
    // This runs in the child between fork and exec, so a test process that crashes or is killed
    // does not leave daemons or windows behind.
    process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

// A line already buffered returns at once. Otherwise it waits in steps of the remaining time, at
// least 1 ms each, and gives up when the deadline passes or the process ends without a full line.
bool readLine(QProcess &process, QByteArray *line, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!process.canReadLine()) {
        if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
            return false;
        process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    *line = process.readLine().trimmed();
    return true;
}

} // namespace

PrivateBus::~PrivateBus()
{
    if (_daemon) {
        // The daemon holds no state worth keeping, so it is killed outright rather than asked to
        // stop.
        _daemon->kill();
        _daemon->waitForFinished(5000);
    }
}

bool PrivateBus::start()
{
    // The configuration lets any client own any name and send anywhere, and the bus listens on a
    // socket inside the temporary folder.
    const QString config = _dir.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!_dir.isValid() || !file.open(QIODevice::WriteOnly)) {
        _error = QStringLiteral("cannot write the bus configuration");
        return false;
    }
    file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                              "<busconfig>\n"
                              "  <type>session</type>\n"
                              "  <listen>unix:path=%1</listen>\n"
                              "  <auth>EXTERNAL</auth>\n"
                              "  <policy context=\"default\">\n"
                              "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                              "    <allow eavesdrop=\"true\"/>\n"
                              "    <allow own=\"*\"/>\n"
                              "  </policy>\n"
                              "</busconfig>\n")
                   .arg(_dir.filePath(QStringLiteral("bus")))
                   .toUtf8());
    file.close();
    _daemon = std::make_unique<QProcess>();
    dieWithParent(*_daemon);
    _daemon->setProcessChannelMode(QProcess::SeparateChannels);
    _daemon->start(
        QStringLiteral("dbus-daemon"),
        {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    QByteArray line;
    // --print-address=1 writes the bus address as the daemon's first stdout line. A timeout, or an
    // empty line, counts as failure.
    if (!_daemon->waitForStarted(10000) || !readLine(*_daemon, &line, 10000) || line.isEmpty()) {
        _error =
            QStringLiteral("dbus-daemon did not start: ") + QString::fromLocal8Bit(_daemon->readAllStandardError());
        return false;
    }
    _address = QString::fromLatin1(line);
    return true;
}

FakePortal::~FakePortal()
{
    stop();
}

void FakePortal::stop()
{
    if (_process) {
        // Closing stdin ends the fake portal's read loop, so it quits by itself. It is killed only
        // if it has not quit within 3 s. After reset a second call does nothing.
        _process->closeWriteChannel();
        if (!_process->waitForFinished(3000))
            _process->kill();
        _process->waitForFinished(3000);
        _process.reset();
    }
}

QJsonObject FakePortal::nextOpenFile(int timeoutMs)
{
    // The event loop runs meanwhile: the call is made from it.
    if (!_process || !QTest::qWaitFor([this] { return _process->canReadLine(); }, timeoutMs))
        return {};
    const QByteArray line = _process->readLine().trimmed();
    // A line of another kind is still consumed and gives an empty object. The 10 skipped bytes are
    // "open-file " and its space.
    if (!line.startsWith("open-file "))
        return {};
    return QJsonDocument::fromJson(line.mid(10)).object();
}

QJsonObject FakePortal::nextFileChooser(int timeoutMs)
{
    if (!_process || !QTest::qWaitFor([this] { return _process->canReadLine(); }, timeoutMs))
        return {};
    const QByteArray line = _process->readLine().trimmed();
    if (!line.startsWith("file-chooser "))
        return {};
    // The 13 skipped bytes are "file-chooser " and its space.
    return QJsonDocument::fromJson(line.mid(13)).object();
}

bool FakePortal::start(const QString &busAddress, uint scheme, bool legacy, uint openResponse, const QStringList &more)
{
    _process = std::make_unique<QProcess>();
    dieWithParent(*_process);
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    _process->setProcessEnvironment(environment);
    QStringList args{QStringLiteral("--scheme"), QString::number(scheme)};
    if (legacy)
        args << QStringLiteral("--legacy");
    // `more` carries any further flags, such as the chooser's. For example scheme 1 gives
    // "--scheme 1 --open-response 0" followed by those flags.
    args << QStringLiteral("--open-response") << QString::number(openResponse) << more;
    _process->start(QStringLiteral(VELMO_FAKE_PORTAL), args);
    QByteArray line;
    if (!_process->waitForStarted(10000) || !readLine(*_process, &line, 10000) || line != "ready") {
        _error =
            QStringLiteral("fake portal did not start: ") + QString::fromLocal8Bit(_process->readAllStandardError());
        return false;
    }
    return true;
}

bool FakePortal::command(const QByteArray &line)
{
    // This needs a started process. The child answers every line with "done", so a missing answer
    // within 10 s means it did not handle the line.
    _process->write(line + '\n');
    QByteArray answer;
    return readLine(*_process, &answer, 10000) && answer == "done";
}

RunnerFixture::RunnerFixture(const Xvfb &x) : _x(x)
{
    _environment = QProcessEnvironment::systemEnvironment();
    for (const char *name :
         {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_QUICK_BACKEND", "QSG_RHI_BACKEND", "LIBGL_ALWAYS_SOFTWARE",
          "WAYLAND_DISPLAY", "VELMO_TEST_APP_FAIL", "VELMO_TEST_APP_ARGS", "VELMO_TEST_APP_SLOW_FRAME_MS",
          "VELMO_TEST_APP_CLOSE_LATE_MS", "VELMO_TEST_APP_START_MS", "DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN"})
        _environment.remove(QString::fromLatin1(name));
    _environment.insert(QStringLiteral("DISPLAY"), x.display());
    _environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // No bus unless a test gives one; this address also keeps libdbus from launching a bus itself.
    _environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                        QStringLiteral("unix:path=") + _dir.filePath(QStringLiteral("no-bus")));
    // HOME and the XDG folders all point inside the temporary folder, so nothing is read from or
    // written to the real user's configuration.
    const QString home = _dir.filePath(QStringLiteral("home"));
    _environment.insert(QStringLiteral("HOME"), home);
    _environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    _environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    _environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    _environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), _dir.filePath(QStringLiteral("runtime")));
}

RunnerFixture::~RunnerFixture()
{
    if (_process && _process->state() != QProcess::NotRunning) {
        _process->kill();
        _process->waitForFinished(5000);
    }
}

bool RunnerFixture::prepare(AppLibrary app)
{
    QDir dir(_dir.path());
    if (!_dir.isValid() || !dir.mkpath(QStringLiteral("data")) || !dir.mkpath(QStringLiteral("home"))
        || !dir.mkpath(QStringLiteral("runtime"))) {
        _error = QStringLiteral("cannot make the runner's folder");
        return false;
    }
    // The runtime folder is set to owner-only access, as the XDG base directory rules expect of
    // XDG_RUNTIME_DIR.
    QFile::setPermissions(_dir.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // A copy, not a link: the runner finds its data folder from its own resolved path.
    const QString program = _dir.filePath(QStringLiteral("velmo"));
    if (!QFile::copy(QStringLiteral(VELMO_RUNNER_EXE), program)) {
        _error = QStringLiteral("cannot copy the runner");
        return false;
    }
    const QString library = _dir.filePath(QStringLiteral("data/app.so"));
    bool ok = true;
    switch (app) {
    case AppLibrary::StandIn:
        ok = QFile::copy(QStringLiteral(VELMO_STAND_IN_APP), library);
        break;
    case AppLibrary::Real:
        ok = QFile::copy(QStringLiteral(VELMO_REAL_APP), library);
        break;
    case AppLibrary::WithoutEntry:
        ok = QFile::copy(QStringLiteral(VELMO_NO_ENTRY_APP), library);
        break;
    // The file starts with the ELF magic byte and "ELF" but holds only text, so it looks like a
    // library until it is loaded.
    case AppLibrary::Garbage: {
        QFile file(library);
        ok = file.open(QIODevice::WriteOnly)
            && file.write("\x7f"
                          "ELF this is not a library\n")
                > 0;
        break;
    }
    // No file is placed and `ok` stays true, so a run with this case finds no data/app.so.
    case AppLibrary::Missing:
        break;
    }
    if (!ok)
        _error = QStringLiteral("cannot place data/app.so");
    return ok;
}

bool RunnerFixture::start(const QStringList &arguments)
{
    _process = std::make_unique<QProcess>();
    // `_childSetup` is copied when start() is called and runs in the child after the death signal
    // is set, so changing it later affects only the next start.
    _process->setChildProcessModifier([setup = _childSetup] {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (setup)
            setup();
    });
    // Channels are merged so that output() returns stdout and stderr in the order they were
    // written.
    _process->setProcessChannelMode(QProcess::MergedChannels);
    _process->setProcessEnvironment(_environment);
    _process->setWorkingDirectory(_dir.path());
    _process->start(_dir.filePath(QStringLiteral("velmo")), arguments);
    if (!_process->waitForStarted(10000)) {
        _error = _process->errorString();
        return false;
    }
    return true;
}

int RunnerFixture::waitForExit(int timeoutMs)
{
    if (!_process)
        return -1;
    // The timeout is scaled by VELMO_TIME_FACTOR. No process, a timeout and a crash all give -1.
    if (_process->state() != QProcess::NotRunning && !_process->waitForFinished(timeoutMs * VELMO_TIME_FACTOR))
        return -1;
    if (_process->exitStatus() != QProcess::NormalExit)
        return -1;
    return _process->exitCode();
}

QString RunnerFixture::output() const
{
    // Output is collected into `_output`, so every call returns everything written so far and not
    // only what arrived since the last call.
    if (_process)
        _output += _process->readAll();
    return QString::fromLocal8Bit(_output);
}

bool isShown(XClient &x, xcb_window_t window)
{
    if (!x.isViewable(window))
        return false;
    const auto opacity = x.cardinal(window, "_NET_WM_WINDOW_OPACITY");
    // A viewable window counts as shown only without _NET_WM_WINDOW_OPACITY or with it at
    // 0xffffffff. A window at opacity 0 is mapped but not shown.
    return !opacity || *opacity == 0xffffffffu;
}

xcb_window_t startAndWaitShown(RunnerFixture &runner, XClient &x, const QStringList &arguments, int timeoutMs)
{
    if (!runner.start(arguments))
        return XCB_WINDOW_NONE;
    xcb_window_t window = XCB_WINDOW_NONE;
    // The window is looked up again on each poll, since the runner may map its window only some
    // time after starting.
    const bool shown = QTest::qWaitFor(
        [&] {
            window = x.findWindow(runner.pid());
            return window != XCB_WINDOW_NONE && isShown(x, window);
        },
        timeoutMs * VELMO_TIME_FACTOR);
    return shown ? window : xcb_window_t(XCB_WINDOW_NONE);
}

QString artifactsDir()
{
    // The folder is created on every call, so callers can write into it straight away.
    QString dir = qEnvironmentVariable("VELMO_TEST_ARTIFACTS");
    if (dir.isEmpty())
        dir = QStringLiteral(VELMO_BUILD_DIR "/test-artifacts");
    QDir().mkpath(dir);
    return dir;
}

} // namespace velmo::test
