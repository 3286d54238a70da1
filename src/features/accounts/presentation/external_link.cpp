/*
 * Opens a web address through the native URL-launcher channel without blocking the caller.
 * openExternalLink builds the channel call as a coroutine and hands it to startHeld, tagged with
 * the account-screens log category and an "open link" label, then returns at once.
 */
#include "external_link.h"

#include "core/async/held_work.h"

#include "account_screens_log.h"
#include "core/async/async.h"
#include "core/platform/native_channel_client.h"
#include "core/platform/native_channels.h"

#include <QQmlEngine>
#include <QVariantMap>

namespace velmo {

namespace {

QCoro::Task<> launch(QObject *engine, QString url)
{
    // Named, not temporaries: GCC mishandles temporaries inside co_await.
    const QString channel = QString::fromLatin1(channels::kUrlLauncher);
    const QString method = QStringLiteral("launch");
    QVariantMap arguments;
    arguments.insert(QStringLiteral("url"), url);
    QCoro::Task<QVariant> call = callNativeChannel(engine, channel, method, arguments);
    co_await std::move(call);
}

} // namespace

void openExternalLink(QObject *owner, const QString &url)
{
    // An empty address starts no work at all.
    if (url.isEmpty())
        return;
    // Without an owner, a null engine is passed on to the channel call.
    QQmlEngine *engine = owner ? qmlEngine(owner) : nullptr;
    startHeld(launch(engine, url), lcAccountScreens(), QStringLiteral("open link"));
}

} // namespace velmo
