#pragma once

// The pairing screens in the real root window (the account screens' world: real services on
// temporary files, a fake clock, real input) with the relay calls going to the harness's fake relay.

#include "account_screens_world.h"
#include "fake_relay.h"
#include "features/accounts/data/relay_client.h"
#include "features/accounts/data/service_endpoints.h"
#include "harness.h"
#include "sync_support.h"
#include "ui/navigation/app_router.h"

#include <QImage>
#include <QProcess>
#include <QQuickItem>
#include <QTemporaryDir>

#include <memory>

namespace velmo::test {

struct PairingWorld {
    // `relayBase`: where the app finds the relay (the fake one, or a closed port).
    PairingWorld(const Dovecot &imap, const SmtpServer &smtp, const QUrl &relayBase)
        : screens(std::make_unique<AccountScreensWorld>(imap, smtp, nullptr))
    {
        ServiceEndpoints endpoints = ServiceEndpoints::defaults();
        endpoints.relayBase = relayBase;
        endpoints.allowPlainLoopback = true;
        container().override<ServiceEndpoints>(std::make_shared<ServiceEndpoints>(endpoints));
        container().override<RelayClient>(std::make_shared<RelayClient>(relayBase, true));
    }

    std::unique_ptr<AccountScreensWorld> screens;

    AccountScreensWorld &w() { return *screens; }
    ServiceContainer &container() { return screens->container(); }
    FakeClock &clock() { return screens->clock(); }

    // Opens `location` over `base` (the welcome page, or a branch of the shell), as a push does.
    bool open(const QString &location, const QString &base = QStringLiteral("/welcome"))
    {
        w().router().go(base);
        w().router().push(location);
        return spinUntil([&] { return w().router().location() == location && w().model() != nullptr; });
    }

    // The item's pixels as drawn in the window.
    QImage grab(QQuickItem *item)
    {
        w().waitForFrames(3);
        const QImage whole = w().window().grab();
        const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        const qreal ratio = whole.devicePixelRatio();
        return whole.copy(QRectF(r.topLeft() * ratio, r.size() * ratio).toAlignedRect());
    }
};

// What zbarimg reads in the image ("" when it finds no code).
inline QString decodeQr(const QImage &image)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("code.png"));
    if (!image.save(file))
        return QStringLiteral("<not saved>");
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), file});
    if (!zbar.waitForFinished(20000))
        return QStringLiteral("<zbarimg hung>");
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

} // namespace velmo::test
