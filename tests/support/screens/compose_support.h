#pragma once

// The compose tests' world: the actions world (mail.db, the preferences, the accounts, the loader
// and the sender over the harness Dovecot) with the outbox and a snack-bar messenger on its fake
// clock, that clock as the app clock, installed as the app's container while it lives. A stand-in
// for the runner's file-picker channel answers "pickFiles" with the paths it was given.

#include "actions_world.h"
#include "core/container/service_container.h"

#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <memory>

namespace velmo {
class OutboxController;
class SnackBarMessenger;
} // namespace velmo

namespace velmo::test {

class FilePickerStandIn : public QObject {
    Q_OBJECT
public:
    explicit FilePickerStandIn(QObject *registry);
    QStringList paths;
    QString failWith; // an error code to answer with instead
    int calls = 0;
    QVariantMap lastArguments;
    Q_INVOKABLE int invoke(const QString &method, const QVariantMap &arguments);
Q_SIGNALS:
    void replied(int call, const QVariantMap &reply);
};

class ComposeWorld {
public:
    explicit ComposeWorld(const Dovecot &imap);
    ~ComposeWorld();

    ActionsWorld world;
    ServiceContainer &container() { return world.container; }
    OutboxController &outbox();
    SnackBarMessenger &messenger();
    // What the snack bar shows now ("" for nothing).
    QString snackText();
    // The object the model finds the picker channel under.
    QObject host;
    FilePickerStandIn *picker = nullptr;

private:
    std::unique_ptr<ServiceContainer::ScopedInstance> _scoped;
};

} // namespace velmo::test
