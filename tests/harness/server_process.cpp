/*
 * Starts the harness Python scripts, both for one-shot runs (runScript) and as long-lived servers
 * (ServerProcess), and every child gets a parent-death signal. ServerProcess::start makes a fresh
 * temporary folder and runs the script with --dir and --keep or --clean. The script's stderr goes
 * to a file in that folder, and stdout is polled until its first line. A JSON object with "ready":
 * true becomes ready(). Any other line, an early exit or the deadline stops the process and sets
 * error(), with the stderr tail appended. stop() closes stdin first, escalates to terminate and
 * kill, then drops the folder.
 */
#include "harness.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <sys/prctl.h>

namespace velmo::test {

namespace {

// The child gets SIGTERM when the test process dies, however it dies.
void dieWithParent(QProcess &process)
{
    // The modifier runs in the child before exec, so the death signal is bound to the script's own
    // process.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

QString tail(const QString &path, int maxChars = 4000)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = f.readAll();
    // Keeps the last maxChars bytes of the file; an unreadable file gives an empty string.
    return QString::fromUtf8(all.right(maxChars)).trimmed();
}

QJsonObject failure(const QString &message)
{
    return QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), message}};
}

} // namespace

QString harnessDir()
{
    const QString fromEnv = qEnvironmentVariable("VELMO_SOURCE_DIR");
    // The environment path counts only if dovecot.py is found under it. Otherwise the built-in
    // path is used, or, without one, the environment path as given, even if empty.
    if (!fromEnv.isEmpty() && QFileInfo::exists(fromEnv + QStringLiteral("/tests/harness/dovecot.py")))
        return fromEnv + QStringLiteral("/tests/harness");
#ifdef VELMO_HARNESS_DIR
    return QStringLiteral(VELMO_HARNESS_DIR);
#else
    return fromEnv + QStringLiteral("/tests/harness");
#endif
}

QString pythonPath()
{
    // The absolute path if it exists, else the bare name, which QProcess looks up on PATH.
    return QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                 : QStringLiteral("python3");
}

QJsonObject runScript(const QString &script, const QStringList &args, const QByteArray &input, int timeoutMs)
{
    QProcess p;
    dieWithParent(p);
    p.setProgram(pythonPath());
    p.setArguments(QStringList{harnessDir() + QLatin1Char('/') + script} + args);
    p.start();
    if (!p.waitForStarted(10000))
        return failure(QStringLiteral("%1 did not start: %2").arg(script, p.errorString()));
    if (!input.isEmpty())
        p.write(input);
    // EOF on stdin, so a script reading its input does not wait forever.
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        // After a timeout the script is killed and reaped for up to 3 s.
        p.kill();
        p.waitForFinished(3000);
        return failure(QStringLiteral("%1 %2 did not finish within %3 ms")
                           .arg(script, args.join(QLatin1Char(' ')))
                           .arg(timeoutMs));
    }
    const QByteArray out = p.readAllStandardOutput().trimmed();
    // Only the last line is parsed, so a script may print progress before it; with one line,
    // lastIndexOf gives -1, and +1 takes the whole output.
    const QByteArray lastLine = out.mid(out.lastIndexOf('\n') + 1);
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(lastLine, &parseError);
    if (!doc.isObject()) {
        return failure(
            QStringLiteral("%1 printed no JSON (exit %2): %3 %4")
                .arg(script)
                .arg(p.exitCode())
                .arg(QString::fromUtf8(out.right(2000)), QString::fromUtf8(p.readAllStandardError().right(2000))));
    }
    QJsonObject obj = doc.object();
    // A nonzero exit always forces "ok": false, and adds stderr as "error" unless the script gave
    // one.
    if (p.exitCode() != 0 && !obj.contains(QStringLiteral("error")))
        obj.insert(QStringLiteral("error"), QString::fromUtf8(p.readAllStandardError().right(2000)));
    if (p.exitCode() != 0)
        obj.insert(QStringLiteral("ok"), false);
    return obj;
}

ServerProcess::ServerProcess() = default;

ServerProcess::~ServerProcess()
{
    stop();
}

QString ServerProcess::dir() const
{
    return _dir ? _dir->path() : QString();
}

bool ServerProcess::isRunning() const
{
    return _process && _process->state() == QProcess::Running;
}

bool ServerProcess::start(const QString &script, const QString &dirPrefix, const QStringList &args, int timeoutMs)
{
    // A second start() first ends the previous process and folder.
    stop();
    _error.clear();
    _ready = {};
    _dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QLatin1Char('/') + dirPrefix + QStringLiteral("XXXXXX"));
    if (!_dir->isValid()) {
        _error = QStringLiteral("no temporary folder for %1: %2").arg(script, _dir->errorString());
        _dir.reset();
        return false;
    }
    // VELMO_HARNESS_KEEP=1 keeps the server's folder (logs, mail files) for a look afterwards.
    const bool keep = qEnvironmentVariableIntValue("VELMO_HARNESS_KEEP") != 0;
    // Without keep, the folder goes away when _dir is reset in stop().
    _dir->setAutoRemove(!keep);

    const QString stderrPath = _dir->filePath(QStringLiteral("script.stderr"));
    _process = std::make_unique<QProcess>();
    dieWithParent(*_process);
    _process->setProgram(pythonPath());
    // The script removes the folder itself when it stops, so a crashed test leaves nothing.
    _process->setArguments(QStringList{harnessDir() + QLatin1Char('/') + script, QStringLiteral("--dir"), _dir->path(),
                                       keep ? QStringLiteral("--keep") : QStringLiteral("--clean")}
                           + args);
    // Writing stderr to a file keeps the pipe from filling, and tail() can quote it in errors.
    _process->setStandardErrorFile(stderrPath);
    _process->start();
    if (!_process->waitForStarted(10000)) {
        _error = QStringLiteral("%1 did not start: %2").arg(script, _process->errorString());
        stop();
        return false;
    }

    QDeadlineTimer deadline(timeoutMs);
    QByteArray buffer;
    while (true) {
        buffer += _process->readAllStandardOutput();
        // Only the first complete line counts; later output is never looked at here.
        const qsizetype nl = buffer.indexOf('\n');
        if (nl >= 0) {
            const QJsonDocument doc = QJsonDocument::fromJson(buffer.left(nl));
            const QJsonObject obj = doc.object();
            if (doc.isObject() && obj.value(QStringLiteral("ready")).toBool()) {
                _ready = obj;
                return true;
            }
            _error = doc.isObject()
                ? QStringLiteral("%1: %2").arg(script, obj.value(QStringLiteral("error")).toString())
                : QStringLiteral("%1 printed %2").arg(script, QString::fromUtf8(buffer.left(nl)));
            const QString err = tail(stderrPath);
            if (!err.isEmpty())
                _error += QStringLiteral("\n") + err;
            stop();
            return false;
        }
        if (_process->state() == QProcess::NotRunning) {
            _error = QStringLiteral("%1 exited (code %2) before it was ready: %3")
                         .arg(script)
                         .arg(_process->exitCode())
                         .arg(tail(stderrPath));
            stop();
            return false;
        }
        if (deadline.hasExpired()) {
            _error =
                QStringLiteral("%1 was not ready within %2 ms: %3").arg(script).arg(timeoutMs).arg(tail(stderrPath));
            stop();
            return false;
        }
        // Waits at most 100 ms per round, so an early exit and the deadline are checked often.
        _process->waitForReadyRead(int(qMin<qint64>(deadline.remainingTime(), 100)));
    }
}

void ServerProcess::attach(const QJsonObject &ready)
{
    // No process and no folder afterwards: isRunning() is false and dir() is empty; only ready()
    // is set.
    stop();
    _error.clear();
    _ready = ready;
}

void ServerProcess::stop()
{
    if (_process) {
        if (_process->state() != QProcess::NotRunning) {
            // EOF on stdin asks the script to stop its servers and clean up.
            _process->closeWriteChannel();
            // Up to 15 s for a clean exit after EOF, then 5 s after SIGTERM, then kill with 3 s to
            // reap.
            if (!_process->waitForFinished(15000)) {
                _process->terminate();
                if (!_process->waitForFinished(5000)) {
                    _process->kill();
                    _process->waitForFinished(3000);
                }
            }
        }
        _process.reset();
    }
    // Removes the folder unless VELMO_HARNESS_KEEP was set at start.
    _dir.reset();
}

} // namespace velmo::test
