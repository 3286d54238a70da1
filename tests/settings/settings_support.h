#pragma once

// What the settings page tests share: a mailbox on the harness Dovecot added with a given password,
// a page opened by its location, items found anywhere in the window (sheets and dialogs sit in the
// overlay), theme values read as QML reads them, and the texts of a page's item tree.

#include "account_screens_world.h"
#include "app/app_router.h"
#include "await.h"
#include "features/accounts/data/accounts_controller.h"
#include "features/accounts/domain/account_secret.h"
#include "harness.h"
#include "sync_support.h"

#include <QColor>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <algorithm>

namespace velmo::test {

inline EmailAccount addMailbox(AccountScreensWorld &w, const Dovecot &imap, const SmtpServer &smtp,
                               const QString &password)
{
    EmailAccount mailbox;
    mailbox.id = QStringLiteral("acc-settings");
    mailbox.email = imap.user();
    mailbox.username = imap.user();
    mailbox.imap = ServerEndpoint{imap.host(), imap.tlsPort(), ConnectionSecurity::tls};
    mailbox.smtp = ServerEndpoint{smtp.host(), smtp.port(), ConnectionSecurity::starttls};
    auto accounts = w.container().get<AccountsController>();
    return await(accounts->add(mailbox, std::make_shared<PasswordSecret>(password)));
}

// Goes to the settings branch, pushes `location` when it is another page, and waits for the item
// `ready` of that page.
inline bool openPage(AccountScreensWorld &w, const QString &location, const QString &ready)
{
    w.router().go(QStringLiteral("/settings"));
    if (location != QStringLiteral("/settings"))
        w.router().push(location);
    const bool shown = spinUntil([&] { return w.find(ready) != nullptr; });
    w.waitForFrames();
    return shown;
}

inline QQuickItem *findShown(QQuickItem *item, const QString &name)
{
    if (!item)
        return nullptr;
    if (item->objectName() == name && AccountScreensWorld::shown(item))
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = findShown(child, name))
            return found;
    }
    return nullptr;
}

// Anywhere in the window, overlay included; only what is on screen.
inline QQuickItem *findAnywhere(AccountScreensWorld &w, const QString &name)
{
    return findShown(w.window().window()->contentItem(), name);
}

// A click on the item once it is scrolled into view and the list has come to rest (a press on a
// moving list only stops it).
inline void tap(AccountScreensWorld &w, QQuickItem *item)
{
    // The nearest scrolling view brings the item to its middle first.
    for (QQuickItem *p = item->parentItem(); p; p = p->parentItem()) {
        if (p->inherits("QQuickFlickable")) {
            const qreal y = item->mapToItem(p->property("contentItem").value<QQuickItem *>(), QPointF(0, 0)).y();
            const qreal top = -p->property("topMargin").toReal();
            const qreal bottom = p->property("contentHeight").toReal() - p->height();
            p->setProperty("contentY", std::clamp(y - p->height() / 2, top, std::max(top, bottom)));
            break;
        }
    }
    w.waitForFrames(3);
    w.click(item);
}

// A popup of the page (dialogs and sheets are QObjects, not items) while it is open.
inline QObject *openPopup(AccountScreensWorld &w, const QString &name)
{
    QQuickItem *page = w.page();
    QObject *popup = page ? page->findChild<QObject *>(name) : nullptr;
    return popup && popup->property("opened").toBool() ? popup : nullptr;
}

// A QML expression evaluated in the page's context: "SorelTheme.colors.error".
inline QVariant qmlValue(AccountScreensWorld &w, const QString &expression)
{
    QQuickItem *page = w.page();
    QQmlExpression e(qmlContext(page), page, expression);
    return e.evaluate();
}

// An expression in the item's own scope: "icon.color".
inline QVariant itemValue(QQuickItem *item, const QString &expression)
{
    QQmlExpression e(qmlContext(item), item, expression);
    return e.evaluate();
}

inline QColor themeColor(AccountScreensWorld &w, const QString &slot)
{
    return qmlValue(w, QStringLiteral("SorelTheme.") + slot).value<QColor>();
}

// Every text, title and subtitle property in the tree under `item`.
inline void collectTexts(QObject *item, QStringList &out)
{
    for (const char *name : {"text", "title", "subtitle", "tooltip"}) {
        const QVariant v = item->property(name);
        if (v.isValid() && v.canConvert<QString>())
            out << v.toString();
    }
    if (auto *quick = qobject_cast<QQuickItem *>(item)) {
        for (QQuickItem *child : quick->childItems())
            collectTexts(child, out);
    }
}

} // namespace velmo::test
