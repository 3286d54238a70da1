#include "features/mail/presentation/cache_value.h"

#include "core/async/guarded.h"
#include "core/async/held_work.h"
#include "features/mail/presentation/inbox_pager.h"

#include <utility>

namespace velmo {

CacheValueBase::~CacheValueBase() = default;

void CacheValueBase::invalidate()
{
    _forced = true;
    revise();
}

void CacheValueBase::revise()
{
    if (_watchers == 0) {
        _dirty = true;
        return;
    }
    _request();
}

void CacheValueBase::refresh()
{
    _forced = true;
    _request();
}

bool CacheValueBase::_unwritten() const
{
    return _stamp && _computed && !_error && hasValue() && _keepsUnwritten() && _stamp() == _computedAt;
}

void CacheValueBase::addWatcher()
{
    ++_watchers;
    // Dirty: a run (or one more after the running one); never computed: the first, unless it runs.
    if (_dirty || (!_computed && !_running))
        _request();
}

void CacheValueBase::removeWatcher()
{
    if (_watchers > 0)
        --_watchers;
}

void CacheValueBase::_request()
{
    _dirty = false;
    if (_running) {
        _again = true;
        return;
    }
    _running = true;
    // Held: a load still under way when its screen and then the window go keeps the services.
    startHeld(_drive(), lcScreens(), QStringLiteral("данные экрана"));
}

QCoro::Task<> CacheValueBase::_drive()
{
    const QPointer<CacheValueBase> self(this);
    for (;;) {
        _again = false;
        bool changedState = false;
        if (!std::exchange(_forced, false) && _unwritten()) {
            // Nothing it reads was written since it was computed: the same query, the same value.
        } else {
            // Read before the query is sent: a write the query may miss moves it past this.
            _computedAt = _stamp ? _stamp() : InputStamp{};
            ++_queries;
            changedState = co_await guarded(self, _computeOnce(self));
        }
        ++_runs;
        if (changedState) {
            Q_EMIT changed();
            // A watcher may have dropped the last handle in its slot.
            if (!self)
                co_return;
        }
        if (!_again)
            break;
        if (_watchers == 0) {
            // Asked again meanwhile, but nobody looks any more: the next watcher recomputes.
            _dirty = true;
            break;
        }
    }
    _running = false;
}

} // namespace velmo
