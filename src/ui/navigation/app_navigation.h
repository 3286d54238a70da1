#pragma once

// The router for QML: `AppNavigation.push("/compose")`, `AppNavigation.router.location`. Every call
// goes to the AppRouter of the app's container at that moment, so the singleton never outlives or
// pins the services.

#include "ui/controls/snack_bar_messenger.h"
#include "ui/navigation/app_router.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace velmo {

class AppNavigation : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // Null when the container has no router (a test of one control).
    Q_PROPERTY(velmo::AppRouter *router READ router CONSTANT)
    // The app's snack bars (for frames that keep room under them); null without one.
    Q_PROPERTY(velmo::SnackBarMessenger *messenger READ messenger CONSTANT)

public:
    explicit AppNavigation(QObject *parent = nullptr);

    AppRouter *router() const;
    SnackBarMessenger *messenger() const;
    // The module's file of a QML type, or an empty URL while it does not exist (a slot that fills
    // once its screen's part is built).
    Q_INVOKABLE QUrl typeUrl(const QString &type) const;

    Q_INVOKABLE void push(const QString &location, const QVariant &extra = {});
    Q_INVOKABLE void go(const QString &location);
    Q_INVOKABLE void pop();
    Q_INVOKABLE bool maybePop();
    Q_INVOKABLE void goBranch(int branch);

    // AppRoutes for QML.
    Q_INVOKABLE QString messageLocation(const QString &accountId, const QString &mailbox, double uid) const;
    // An empty account id: a new mailbox.
    Q_INVOKABLE QString addAccountLocation(const QString &providerId, const QString &accountId = {}) const;
};

} // namespace velmo
