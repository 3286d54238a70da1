#pragma once

// The runner's native channels as test objects under their own names, beneath the registry object
// that the app looks for in its QML engine. The url launcher records what it was asked to open
// (and refuses when told to); the share channel saves a byte copy of the file into a folder, as the
// runner's does once the user picked a place, or answers "dismissed", and records the files it was
// asked to open.

#include "core/platform/native_channels.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QQmlEngine>
#include <QTimer>
#include <QVariantMap>

namespace velmo::test {

class TestChannel : public QObject {
    Q_OBJECT
public:
    TestChannel(QObject *registry, const char *name) : QObject(registry) { setObjectName(QString::fromLatin1(name)); }

    QStringList methods;
    QList<QVariantMap> arguments;
    // Set: the next calls fail with this code and message.
    QString failCode;
    QString failMessage;
    // The share channel: where the copies go; empty answers "dismissed".
    QString saveFolder;
    QStringList saved;
    // The share channel: the files "openFile" was given, and its answer's status ("refused": the
    // file would run and no chooser asked, as the runner's channel answers without a portal).
    QStringList opened;
    QString openStatus = QStringLiteral("opened");

    Q_INVOKABLE int invoke(const QString &method, const QVariantMap &args)
    {
        const int call = ++_calls;
        methods << method;
        arguments << args;
        QVariantMap reply;
        if (!failCode.isEmpty()) {
            reply = {{QStringLiteral("error"), failCode}, {QStringLiteral("message"), failMessage}};
        } else if (method == QLatin1String("openFile")) {
            opened << args.value(QStringLiteral("path")).toString();
            reply = {{QStringLiteral("result"), QVariantMap{{QStringLiteral("status"), openStatus}}}};
        } else if (method == QLatin1String("shareFile")) {
            if (saveFolder.isEmpty()) {
                reply = {
                    {QStringLiteral("result"), QVariantMap{{QStringLiteral("status"), QStringLiteral("dismissed")}}}};
            } else {
                const QString source = args.value(QStringLiteral("path")).toString();
                const QString target =
                    QDir(saveFolder).filePath(QString::number(call) + QLatin1Char('-') + QFileInfo(source).fileName());
                QFile::copy(source, target);
                saved << target;
                reply = {{QStringLiteral("result"), QVariantMap{{QStringLiteral("status"), QStringLiteral("saved")}}}};
            }
        } else {
            reply = {{QStringLiteral("result"), true}};
        }
        // Always answered later, as the runner's channels do.
        QTimer::singleShot(0, this, [this, call, reply] { Q_EMIT replied(call, reply); });
        return call;
    }

Q_SIGNALS:
    void replied(int call, const QVariantMap &reply);

private:
    int _calls = 0;
};

// The registry with the two channels the message screen uses, as children of `engine`.
struct TestChannels {
    explicit TestChannels(QQmlEngine *engine)
        : registry(new QObject(engine)),
          launcher(new TestChannel(registry, channels::kUrlLauncher)),
          share(new TestChannel(registry, channels::kShare))
    {
        registry->setObjectName(QString::fromLatin1(channels::kRegistry));
    }
    QObject *registry;
    TestChannel *launcher;
    TestChannel *share;
};

} // namespace velmo::test
