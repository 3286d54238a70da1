#include "features/mail/presentation/read_marker.h"

#include "core/async/held_work.h"
#include "core/container/service_container.h"
#include "features/mail/data/mail_actions.h"
#include "features/mail/presentation/inbox_pager.h"

#include <QCoreApplication>

namespace velmo {

void ReadMarker::reset()
{
    _messageMarked = false;
    _threadMarked = false;
}

void ReadMarker::messageShown(const MessageItem &message)
{
    // Once, whatever the message's state.
    if (_messageMarked)
        return;
    _messageMarked = true;
    if (!message.summary.seen)
        _markLater({message});
}

void ReadMarker::threadKnown(const QList<MessageItem> &thread, const MessageRef &shown)
{
    if (_threadMarked)
        return;
    // Set even when nothing is unread, so mail arriving in the conversation later stays unread.
    _threadMarked = true;
    QList<MessageItem> unread;
    for (const MessageItem &m : thread) {
        if (!m.summary.seen && !(m.ref == shown))
            unread.append(m);
    }
    if (!unread.isEmpty())
        _markLater(std::move(unread));
}

void ReadMarker::_markLater(QList<MessageItem> items)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [items = std::move(items)] {
            // The app's services may have ended before this turn (a window closed at once).
            auto actions = ServiceContainer::instance().find<MailActions>();
            if (!actions)
                return;
            for (const MessageItem &item : items)
                startHeld(actions->setSeen(item, true), lcScreens(), QStringLiteral("отметка прочитанным"));
        },
        Qt::QueuedConnection);
}

} // namespace velmo
