/*
 * bump raises the state at once but queues at most one notification per turn, which carries the
 * state at delivery. Example: three bumps from 4 return 4, 5 and 6, and watchers get one
 * changed(7) on the next turn.
 */
#include "features/mail/data/cache_revision.h"

namespace velmo {

CacheRevision::CacheRevision(QObject *parent) : QObject(parent)
{
}

int CacheRevision::bump()
{
    const int previous = _state++;
    if (!_scheduled) {
        _scheduled = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                _scheduled = false;
                Q_EMIT changed(_state);
            },
            Qt::QueuedConnection);
    }
    return previous;
}

} // namespace velmo
