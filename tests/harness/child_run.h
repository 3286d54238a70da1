#pragma once

// Runs the test's own executable again with `variable` set to `value`: a child process that plays
// one scenario in an application of its own (one whose end the test must watch, or that dies on
// purpose). runAsChild: true when the child ended by itself within `timeoutMs`, normally, with
// exit code 0; otherwise `why` says what. runChild tells how it ended.

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace velmo::test {

// How a child ended.
struct ChildEnd {
    bool started = false;
    bool finished = false; // by itself within the time (else it was killed for hanging)
    bool crashed = false; // by a signal
    int exitCode = -1;
    QString why; // when it did not start or hung
};

inline ChildEnd runChild(const QString &variable, const QString &value, int timeoutMs)
{
    ChildEnd end;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(variable, value);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {});
    if (!child.waitForStarted()) {
        end.why = QStringLiteral("the child did not start: %1").arg(child.errorString());
        return end;
    }
    end.started = true;
    if (!child.waitForFinished(timeoutMs)) {
        child.kill();
        child.waitForFinished();
        end.why = QStringLiteral("the child hung (killed after %1 ms)").arg(timeoutMs);
        return end;
    }
    end.finished = true;
    end.crashed = child.exitStatus() != QProcess::NormalExit;
    end.exitCode = child.exitCode();
    return end;
}

inline bool runAsChild(const QString &variable, const QString &value, int timeoutMs, QString *why)
{
    const ChildEnd end = runChild(variable, value, timeoutMs);
    if (!end.finished) {
        *why = end.why;
        return false;
    }
    if (end.crashed || end.exitCode != 0) {
        *why = QStringLiteral("the child ended with %1 (status %2)").arg(end.exitCode).arg(end.crashed ? 1 : 0);
        return false;
    }
    return true;
}

} // namespace velmo::test
