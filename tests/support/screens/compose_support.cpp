#include "compose_support.h"

#include "core/platform/native_channels.h"
#include "features/compose/data/outbox_controller.h"
#include "ui/controls/snack_bar_messenger.h"

#include <QTimer>

namespace velmo::test {

FilePickerStandIn::FilePickerStandIn(QObject *registry) : QObject(registry)
{
    setObjectName(QString::fromLatin1(channels::kFilePicker));
}

int FilePickerStandIn::invoke(const QString &method, const QVariantMap &arguments)
{
    // Each call gets the next number, starting at 1, and the deferred `replied` signal carries
    // that number so a caller can match the answer to its call.
    const int call = ++calls;
    lastArguments = arguments;
    QVariantMap reply;
    if (method != QLatin1String("pickFiles"))
        reply = {{QStringLiteral("error"), QString::fromLatin1(channels::kUnknownMethod)}};
    else if (!failWith.isEmpty())
        reply = {{QStringLiteral("error"), failWith}, {QStringLiteral("message"), QStringLiteral("занято")}};
    else
        reply = {{QStringLiteral("result"), paths}};
    // Channels always answer later.
    QTimer::singleShot(0, this, [this, call, reply] { Q_EMIT replied(call, reply); });
    return call;
}

ComposeWorld::ComposeWorld(const Dovecot &imap) : world(imap)
{
    ServiceContainer &c = world.container;
    // The no-op deleter lets the container share the world's clock without ever deleting it.
    c.override<Clock>(std::shared_ptr<Clock>(&world.clock, [](Clock *) {}));
    c.override<OutboxController>(std::make_shared<OutboxController>(c, world.clock));
    c.override<SnackBarMessenger>(std::make_shared<SnackBarMessenger>(world.clock));
    auto *registry = new QObject(&host);
    registry->setObjectName(QString::fromLatin1(channels::kRegistry));
    picker = new FilePickerStandIn(registry);
    _scoped = std::make_unique<ServiceContainer::ScopedInstance>(c);
}

ComposeWorld::~ComposeWorld()
{
    // The container is uninstalled first, while the world it points at still exists.
    _scoped.reset();
}

OutboxController &ComposeWorld::outbox()
{
    return *world.container.get<OutboxController>();
}
SnackBarMessenger &ComposeWorld::messenger()
{
    return *world.container.get<SnackBarMessenger>();
}
QString ComposeWorld::snackText()
{
    return messenger().text();
}

} // namespace velmo::test
