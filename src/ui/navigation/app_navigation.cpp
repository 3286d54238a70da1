/*
 * Forwards QML navigation calls to whichever AppRouter the ServiceContainer holds at that moment,
 * looking it up on every call rather than keeping a pointer. A lookup returns null when the
 * service is absent or its construction throws; the throw is logged. A null router makes every
 * forwarding call do nothing, and maybePop return false.
 */
#include "ui/navigation/app_navigation.h"

#include "core/container/service_container.h"
#include "core/logging/log.h"
#include "ui/navigation/app_routes.h"
#include "ui/navigation/page_catalog.h"

namespace velmo {

AppNavigation::AppNavigation(QObject *parent) : QObject(parent)
{
}

AppRouter *AppNavigation::router() const
{
    ServiceContainer &container = ServiceContainer::instance();
    if (!container.has<AppRouter>())
        return nullptr;
    // get may build the service on first use. Any exception is caught here so QML gets null
    // instead of an error.
    try {
        return container.get<AppRouter>().get();
    } catch (...) {
        logFailure(lcVelmo(), QStringLiteral("router"), std::current_exception());
        return nullptr;
    }
}

SnackBarMessenger *AppNavigation::messenger() const
{
    ServiceContainer &container = ServiceContainer::instance();
    if (!container.has<SnackBarMessenger>())
        return nullptr;
    try {
        return container.get<SnackBarMessenger>().get();
    } catch (...) {
        logFailure(lcVelmo(), QStringLiteral("snack bars"), std::current_exception());
        return nullptr;
    }
}

QUrl AppNavigation::typeUrl(const QString &type) const
{
    return PageCatalog::has(type) ? PageCatalog::urlFor(type) : QUrl();
}

void AppNavigation::push(const QString &location, const QVariant &extra)
{
    if (AppRouter *r = router())
        r->push(location, extra);
}

void AppNavigation::go(const QString &location)
{
    if (AppRouter *r = router())
        r->go(location);
}

void AppNavigation::pop()
{
    if (AppRouter *r = router())
        r->pop();
}

bool AppNavigation::maybePop()
{
    AppRouter *r = router();
    return r && r->maybePop();
}

void AppNavigation::goBranch(int branch)
{
    if (AppRouter *r = router())
        r->goBranch(branch);
}

QString AppNavigation::messageLocation(const QString &accountId, const QString &mailbox, double uid) const
{
    // QML numbers arrive as double; the uid is truncated to qint64.
    return AppRoutes::message(MessageRef(accountId, mailbox, qint64(uid)));
}

QString AppNavigation::addAccountLocation(const QString &providerId, const QString &accountId) const
{
    // An empty id becomes nullopt, so the location gets no "&account=" part.
    return AppRoutes::addAccount(MailProvider::parse(providerId),
                                 accountId.isEmpty() ? std::nullopt : std::optional<QString>(accountId));
}

} // namespace velmo
