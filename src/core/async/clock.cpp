/*
 * Supplies the clocks: the system clock reads wall time and runs callbacks on QTimers, while the
 * fake clock keeps timers in a map ordered by due time and sequence and runs them only inside
 * advance(); each Timer handed out cancels on destruction.
 */
#include "core/async/clock.h"

#include <QDateTime>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace velmo {

namespace {
class QtTimer final : public Timer {
public:
    QtTimer(qint64 ms, std::function<void()> fn) : _timer(new QTimer)
    {
        _timer->setTimerType(Qt::PreciseTimer);
        _timer->setSingleShot(true);
        QObject::connect(_timer, &QTimer::timeout, _timer, [fn = std::move(fn)] { fn(); });
        // Clamped because QTimer takes an int of ms: a negative delay starts at 0, one beyond the
        // int range (about 24.8 days) is cut to it.
        _timer->start(int(std::clamp<qint64>(ms, 0, std::numeric_limits<int>::max())));
    }
    ~QtTimer() override
    {
        // The owner may be destroyed from inside the callback; delete the QTimer on the loop.
        _timer->stop();
        _timer->disconnect();
        _timer->deleteLater();
    }
    void cancel() override { _timer->stop(); }
    bool isActive() const override { return _timer->isActive(); }

private:
    QTimer *_timer;
};
} // namespace

Clock &Clock::system()
{
    static SystemClock clock;
    return clock;
}

qint64 SystemClock::nowMs() const
{
    return QDateTime::currentMSecsSinceEpoch();
}

std::unique_ptr<Timer> SystemClock::singleShot(qint64 ms, std::function<void()> fn)
{
    return std::make_unique<QtTimer>(ms, std::move(fn));
}

class FakeClock::FakeTimer final : public Timer {
public:
    FakeTimer(FakeClock *clock, std::pair<qint64, quint64> key)
        : _clock(clock), _alive(clock->_lifetime.guard()), _key(key)
    {
    }
    ~FakeTimer() override { cancel(); }
    void cancel() override
    {
        // _alive goes false once the clock's destructor ends its lifetime, so a timer outliving
        // its FakeClock never touches the freed map.
        if (_alive)
            _clock->_timers.erase(_key);
    }
    bool isActive() const override { return _alive && _clock->_timers.count(_key); }

private:
    FakeClock *_clock;
    Lifetime::Guard _alive;
    std::pair<qint64, quint64> _key;
};

FakeClock::FakeClock(qint64 startMs) : _now(startMs)
{
}

FakeClock::~FakeClock()
{
    _lifetime.end();
}

std::unique_ptr<Timer> FakeClock::singleShot(qint64 ms, std::function<void()> fn)
{
    // The sequence breaks ties: two timers due at the same ms fire in the order they were made.
    const auto key = std::make_pair(_now + std::max<qint64>(0, ms), _sequence++);
    _timers.emplace(key, Entry{std::move(fn)});
    return std::make_unique<FakeTimer>(this, key);
}

void FakeClock::advance(qint64 ms)
{
    const qint64 target = _now + ms;
    while (!_timers.empty() && _timers.begin()->first.first <= target) {
        // Extracting before the call lets the callback add or cancel timers; one it schedules with
        // 0 ms is due at the current time and still fires in this advance.
        auto node = _timers.extract(_timers.begin());
        _now = std::max(_now, node.key().first);
        node.mapped().fn();
    }
    _now = target;
}

qint64 FakeClock::nextDue() const
{
    return _timers.empty() ? -1 : _timers.begin()->first.first;
}

bool FakeClock::hasTimerDueAt(qint64 ms) const
{
    // Sequences start at 0, so {ms, 0} is the first possible key due at ms.
    const auto it = _timers.lower_bound({ms, 0});
    return it != _timers.end() && it->first.first == ms;
}

} // namespace velmo
