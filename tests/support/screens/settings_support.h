#pragma once

// What the settings page tests share: a mailbox on the harness Dovecot added with a given password,
// a page opened by its location, items found anywhere in the window (sheets and dialogs sit in the
// overlay), theme values read as QML reads them, and the texts of a page's item tree.

#include "account_screens_world.h"
#include "await.h"
#include "features/accounts/data/accounts_controller.h"
#include "features/accounts/domain/account_secret.h"
#include "harness.h"
#include "sync_support.h"
#include "ui/navigation/app_router.h"

#include <QColor>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QWheelEvent>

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

// What of a scrolling view shows: its area less the bars drawn over it (siblings stacked above it
// and as wide as it, such as an app bar that collapses over the list).
inline QRectF viewportOf(QQuickItem *view)
{
    QRectF shown = view->mapRectToScene(QRectF(0, 0, view->width(), view->height()));
    QQuickItem *parent = view->parentItem();
    if (!parent)
        return shown;
    bool above = false;
    for (QQuickItem *sibling : parent->childItems()) {
        if (sibling == view) {
            above = true;
            continue;
        }
        if (!above || !AccountScreensWorld::shown(sibling) || sibling->opacity() == 0)
            continue;
        const QRectF r = sibling->mapRectToScene(QRectF(0, 0, sibling->width(), sibling->height()));
        if (r.width() < shown.width() * 0.9 || !r.intersects(shown))
            continue;
        if (r.center().y() < shown.center().y())
            shown.setTop(std::max(shown.top(), r.bottom()));
        else
            shown.setBottom(std::min(shown.bottom(), r.top()));
    }
    return shown;
}

// Turns the mouse wheel over the item's scrolling view, as a person does, until the item shows
// whole and clear of the window's foot, where snack bars show (or, when taller than the view, its
// middle shows); where the view ends first, showing whole is enough. False when it never shows.
inline bool wheelIntoView(AccountScreensWorld &w, QQuickItem *item)
{
    QQuickItem *view = item->parentItem();
    while (view && !view->inherits("QQuickFlickable"))
        view = view->parentItem();
    if (!view)
        return true;
    QQuickWindow *window = w.window().window();
    const auto rest = [view] { spinUntil([view] { return !view->property("moving").toBool(); }, 3000); };
    const auto inside = [&](qreal footMargin) {
        QRectF shown = viewportOf(view);
        shown.setBottom(std::min(shown.bottom(), window->height() - footMargin));
        const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        if (r.height() > shown.height())
            return shown.contains(r.center());
        return r.top() >= shown.top() && r.bottom() <= shown.bottom();
    };
    constexpr qreal kSnackBarRoom = 96;
    int stills = 0;
    for (int i = 0; i < 60 && !inside(kSnackBarRoom); ++i) {
        const QRectF shown = viewportOf(view);
        const QPointF at = shown.center();
        const bool down = item->mapToScene(QPointF(0, item->height() / 2)).y() > at.y();
        const qreal before = view->property("contentY").toReal();
        QWheelEvent wheel(at, window->mapToGlobal(at), QPoint(), QPoint(0, down ? -120 : 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        // On the clock of QTest's mouse events, each notch later than the event before, as a real
        // wheel's are: Flickable ignores a notch that is not.
        QTest::lastMouseTimestamp += 50;
        wheel.setTimestamp(ulong(QTest::lastMouseTimestamp));
        QGuiApplication::sendEvent(window, &wheel);
        // The list may glide there: until it moved and came to rest. A loaded machine may take
        // seconds to answer a notch; only at the view's end is no answer expected.
        const auto changed = [&] { return view->property("contentY").toReal() != before; };
        const bool atEnd = view->property(down ? "atYEnd" : "atYBeginning").toBool();
        const bool moved = spinUntil(changed, 600) || (!atEnd && spinUntil(changed, 4000));
        rest();
        w.waitForFrames();
        if (moved) {
            stills = 0;
            continue;
        }
        // At the end of the view; a busy machine may also leave one notch unanswered in time.
        if (view->property(down ? "atYEnd" : "atYBeginning").toBool() || ++stills >= 3)
            break;
    }
    return inside(0);
}

// A click on the item once the wheel has brought it into view and the list has come to rest (a
// press on a moving list only stops it).
inline void tap(AccountScreensWorld &w, QQuickItem *item)
{
    if (!wheelIntoView(w, item))
        QTest::qFail(qPrintable(QStringLiteral("the wheel never brought \"%1\" into view").arg(item->objectName())),
                     __FILE__, __LINE__);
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
