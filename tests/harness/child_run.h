#pragma once

// Runs the test's own executable again with `variable` set to `value`: a child process that plays
// one scenario in an application of its own (one whose end the test must watch). True when the
// child ended by itself within `timeoutMs`, normally, with exit code 0; otherwise `why` says what.

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace velmo::test {

inline bool runAsChild(const QString &variable, const QString &value, int timeoutMs, QString *why)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(variable, value);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {});
    if (!child.waitForStarted()) {
        *why = QStringLiteral("the child did not start: %1").arg(child.errorString());
        return false;
    }
    if (!child.waitForFinished(timeoutMs)) {
        child.kill();
        child.waitForFinished();
        *why = QStringLiteral("the child hung (killed after %1 ms)").arg(timeoutMs);
        return false;
    }
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        *why = QStringLiteral("the child ended with %1 (status %2)").arg(child.exitCode()).arg(int(child.exitStatus()));
        return false;
    }
    return true;
}

} // namespace velmo::test
