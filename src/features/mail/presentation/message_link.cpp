/*
 * Opens a link tapped in a message's text. A mailto link is parsed into a compose request and
 * pushed onto the router at /compose. Any other link goes to the native url launcher as held,
 * unawaited work. A launcher failure is shown through showActionError when a snack bar messenger
 * is registered.
 */
#include "features/mail/presentation/message_link.h"

#include "core/async/held_work.h"
#include "core/container/service_container.h"
#include "core/platform/native_channel_client.h"
#include "core/platform/native_channels.h"
#include "features/compose/domain/outgoing_message.h"
#include "features/mail/presentation/inbox_pager.h"
#include "features/mail/presentation/message_action_runner.h"
#include "ui/controls/snack_bar_messenger.h"
#include "ui/navigation/app_router.h"

#include <QUrl>
#include <QVariantMap>

namespace velmo {

namespace {

QCoro::Task<> launch(QString uri, QObject *engine)
{
    // Fetched before the await, so a failure can still be reported after the calling screen has
    // gone.
    std::shared_ptr<SnackBarMessenger> bar = ServiceContainer::instance().get<SnackBarMessenger>();
    QVariantMap arguments;
    arguments.insert(QStringLiteral("url"), uri);
    try {
        co_await callNativeChannel(engine, QString::fromLatin1(channels::kUrlLauncher), QStringLiteral("launch"),
                                   arguments);
    } catch (...) {
        if (bar)
            showActionError(*bar, std::current_exception());
    }
}

} // namespace

void openMessageLink(const QString &uri, QObject *engine)
{
    // In strict mode an unparsable link yields an empty scheme, so it is not treated as mailto and
    // goes to the launcher unchanged.
    const QUrl url(uri, QUrl::StrictMode);
    // The scheme match ignores case, so "MAILTO:" also opens compose.
    if (url.scheme().compare(QLatin1String("mailto"), Qt::CaseInsensitive) == 0) {
        // With no router registered, a mailto link does nothing.
        if (auto router = ServiceContainer::instance().get<AppRouter>())
            router->push(QStringLiteral("/compose"), QVariant::fromValue(ComposeRequest::mailto(url)));
        return;
    }
    startHeld(launch(uri, engine), lcScreens(), QStringLiteral("открытие ссылки"));
}

} // namespace velmo
