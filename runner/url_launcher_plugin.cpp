#include "url_launcher_plugin.h"

#include "native_channel.h"
#include "native_plugins.h"
#include "plugin_registrar.h"

#include <QDesktopServices>

namespace velmo {

bool isLaunchableUrl(const QUrl &url)
{
    if (!url.isValid() || url.isRelative())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return !url.host().isEmpty();
    return scheme == QLatin1String("mailto");
}

namespace {

// "canLaunch" {url}: whether the URL would be handed on. "launch" {url}: hands a web or mail link to
// the desktop's handler; any other scheme (file, javascript, custom handlers) is refused, since links
// come from mail.
class UrlLauncherChannel : public NativeChannel {
protected:
    void handle(const QString &method, const QVariantMap &arguments, const Call &call) override
    {
        const QUrl url(arguments.value(QStringLiteral("url")).toString(), QUrl::StrictMode);
        if (method == QLatin1String("canLaunch"))
            return call.succeed(isLaunchableUrl(url));
        if (method != QLatin1String("launch"))
            return refuseUnknown(method, call);
        if (!isLaunchableUrl(url))
            return call.fail(QStringLiteral("refused"), QStringLiteral("такую ссылку открыть нельзя"));
        if (!QDesktopServices::openUrl(url))
            return call.fail(QStringLiteral("launch-failed"), QStringLiteral("не удалось открыть ссылку"));
        call.succeed(true);
    }
};

} // namespace

void registerUrlLauncherPlugin(PluginRegistrar &registrar)
{
    registrar.addChannel(new UrlLauncherChannel);
}

} // namespace velmo
