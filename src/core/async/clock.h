#pragma once

#include "core/async/lifetime.h"

#include <QtGlobal>

#include <functional>
#include <map>
#include <memory>

namespace velmo {

// A pending single-shot timer; destroying it cancels it.
class Timer {
public:
    virtual ~Timer() = default;
    virtual void cancel() = 0;
    virtual bool isActive() const = 0;
};

// Wall time and timers, injected so that tests can run the system's long timers on a fake clock.
class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since the epoch, UTC.
    virtual qint64 nowMs() const = 0;
    // Calls `fn` once after `ms` milliseconds on the event loop of the calling thread.
    [[nodiscard]] virtual std::unique_ptr<Timer> singleShot(qint64 ms, std::function<void()> fn) = 0;

    // The real clock (QTimer with Qt::PreciseTimer).
    static Clock &system();
};

class SystemClock final : public Clock {
public:
    qint64 nowMs() const override;
    std::unique_ptr<Timer> singleShot(qint64 ms, std::function<void()> fn) override;
};

// Time stands still until advance(); due timers then fire in order of due time, then of creation.
class FakeClock final : public Clock {
public:
    explicit FakeClock(qint64 startMs = 1'700'000'000'000);
    ~FakeClock() override;
    qint64 nowMs() const override { return _now; }
    std::unique_ptr<Timer> singleShot(qint64 ms, std::function<void()> fn) override;

    // Moves time forward by `ms`, firing every timer that falls due on the way (also timers that
    // fired callbacks start within the window).
    void advance(qint64 ms);
    void setNow(qint64 ms) { _now = ms; }
    int pendingTimers() const { return int(_timers.size()); }
    // Due time of the earliest pending timer, or -1.
    qint64 nextDue() const;
    // Whether a pending timer falls due at `ms`.
    bool hasTimerDueAt(qint64 ms) const;

private:
    struct Entry {
        std::function<void()> fn;
    };
    class FakeTimer;
    qint64 _now;
    quint64 _sequence = 0;
    std::map<std::pair<qint64, quint64>, Entry> _timers;
    Lifetime _lifetime;
};

} // namespace velmo
