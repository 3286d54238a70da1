/*
 * Keeps the state of a two-pane mail layout: which message the pane shows, as a fresh RouteEntry
 * built from the message route, and whether the layout is wide. setLayoutWidth posts one settle
 * per turn of the loop. When the layout narrows, settle moves an open message out to a pushed
 * page; when it widens, settle takes that page back into the pane. Removals go through
 * replaceRemoved, which asks the list's registered successor callback which message to show next.
 */
#include "features/mail/presentation/reader_pane_scope.h"

#include "core/container/service_container.h"
#include "core/logging/log.h"
#include "features/mail/presentation/qml_message_item.h"
#include "ui/navigation/app_router.h"
#include "ui/navigation/app_routes.h"
#include "ui/navigation/route_entry.h"
#include "ui/navigation/route_table.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace velmo {

ReaderPaneScope::ReaderPaneScope(QObject *parent) : QObject(parent)
{
}

ReaderPaneScope::~ReaderPaneScope()
{
    // The entry is a child of this scope. The QPointer is null once the entry has gone, and
    // deleting null does nothing.
    delete _entry.data();
}

void ReaderPaneScope::setLayoutWidth(double width)
{
    if (width == _width)
        return;
    _width = width;
    Q_EMIT layoutWidthChanged();
    // Widths set in the same turn share one posted settle, and that settle reads only the last
    // width: 1000, then 700, then 900 settles on 900, and the layout stays wide.
    if (_settlePosted)
        return;
    // Once every binding the resize set off has run: the shell's rail or bar may still move us.
    _settlePosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            _settlePosted = false;
            settle();
        },
        Qt::QueuedConnection);
}

double ReaderPaneScope::listWidthFor(double width)
{
    // 45 % of the width, rounded, then held within 420..800: 1200 gives 540; 800 gives 360, held
    // to 420; 2000 gives 900, held to 800.
    return std::clamp(std::round(width * kListShare), kListMin, kListMax);
}

void ReaderPaneScope::settle()
{
    const bool wide = isWide(_width);
    // _wide starts true and a width of 0 counts as wide, so nothing changes before the first
    // layout.
    if (wide == _wide)
        return;
    _wide = wide;
    if (!wide && _open) {
        // The message goes on on a page of its own.
        const MessageRef ref = *_open;
        _setOpen(std::nullopt);
        _pushAfterFrame(ref);
    }
    if (wide)
        _takeBackPushed();
    Q_EMIT wideChanged();
}

void ReaderPaneScope::_takeBackPushed()
{
    // Both fields are cleared whatever happens next, so a later widening never acts on a page from
    // an older narrowing.
    const QPointer<RouteEntry> pushed = std::exchange(_pushed, nullptr);
    const std::optional<MessageRef> ref = std::exchange(_pushedRef, std::nullopt);
    if (!pushed || !ref)
        return;
    ServiceContainer &container = ServiceContainer::instance();
    if (!container.has<AppRouter>())
        return;
    AppRouter *router = container.get<AppRouter>().get();
    // Only while the user is still on that page: one opened from it, or another page, stays.
    if (router->top() != pushed.data())
        return;
    // The message goes back into the pane before its page leaves the stack.
    _setOpen(*ref);
    router->pop();
}

void ReaderPaneScope::_pushAfterFrame(const MessageRef &ref)
{
    const QPointer<ReaderPaneScope> self(this);
    // The timer is tied to this scope, and the self check skips the push when the scope is gone by
    // the time it runs.
    QTimer::singleShot(0, this, [self, ref] {
        if (!self)
            return;
        ServiceContainer &container = ServiceContainer::instance();
        if (!container.has<AppRouter>())
            return;
        try {
            AppRouter *router = container.get<AppRouter>().get();
            router->push(AppRoutes::message(ref));
            // The page is recorded only when the new top is this message's page, so a later
            // widening takes back nothing else.
            if (RouteEntry *top = router->top(); top && top->location() == AppRoutes::message(ref)) {
                self->_pushed = top;
                self->_pushedRef = ref;
            }
        } catch (...) {
            logFailure(lcVelmo(), QStringLiteral("message page"), std::current_exception());
        }
    });
}

void ReaderPaneScope::open(const MessageRef &ref)
{
    if (_open && *_open == ref)
        return;
    _setOpen(ref);
}

void ReaderPaneScope::open(const QVariant &message)
{
    if (auto item = messageItemFrom(message)) {
        open(item->ref);
        return;
    }
    if (auto ref = messageRefFromKey(message.toString()))
        open(*ref);
}

void ReaderPaneScope::close()
{
    _setOpen(std::nullopt);
}

void ReaderPaneScope::replaceRemoved(const QString &removedKey)
{
    // Example: with "a" open, replaceRemoved("b") returns at once. With no key given, it always
    // replaces.
    if (!removedKey.isEmpty() && (!_open || _open->key() != removedKey))
        return;
    std::optional<MessageRef> next;
    // The successor is asked only while the list that set it still lives.
    if (_open && _successorOwner && _successor)
        next = _successor(_open->key());
    replaceRemovedWith(next);
}

void ReaderPaneScope::replaceRemovedWith(const std::optional<MessageRef> &next)
{
    Q_EMIT aboutToReplaceRemoved();
    _setOpen(next);
    Q_EMIT removedReplaced();
}

void ReaderPaneScope::setSuccessor(QObject *list, Successor successor)
{
    _successorOwner = list;
    _successor = std::move(successor);
}

void ReaderPaneScope::clearSuccessor(QObject *list)
{
    // A list clears only its own answer, not the answer of a list that set one after it.
    if (_successorOwner != list)
        return;
    _successorOwner = nullptr;
    _successor = {};
}

void ReaderPaneScope::_setOpen(std::optional<MessageRef> ref)
{
    if (_open == ref)
        return;
    _open = std::move(ref);
    RouteEntry *old = _entry;
    _entry = nullptr;
    if (_open) {
        const RouteMatch match = RouteTable::match(AppRoutes::message(*_open));
        // When the route does not match, _open is set but entry stays null.
        if (match.ok() && !match.steps.isEmpty()) {
            // The router's page for the route, shown in the pane: full width, never a dialog.
            RouteEntry::Spec spec = AppRouter::specOf(match.leaf());
            spec.properties.insert(QStringLiteral("readerPane"), QVariant::fromValue<QObject *>(this));
            spec.widthLimited = false;
            spec.fullscreenDialog = false;
            _entry = new RouteEntry(std::move(spec), this);
        }
    }
    Q_EMIT openChanged();
    // The pane's page lets go of the old entry as it is replaced.
    if (old)
        old->deleteLater();
}

} // namespace velmo
