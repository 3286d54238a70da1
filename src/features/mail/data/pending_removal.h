#pragma once

// One undoable removal: the cached row is already gone, the server operation waits 4 s. Whichever
// of commit and undo runs first wins; the other does nothing. The object is owned by C++ (a
// shared pointer, later handed to QML with C++ ownership); when its holder drops it, the timer
// still commits.

#include "core/async/clock.h"
#include "features/mail/domain/removal_decision.h"

#include <QCoroTask>
#include <QLoggingCategory>
#include <QObject>

#include <functional>
#include <memory>

Q_DECLARE_LOGGING_CATEGORY(lcActions)

namespace velmo {

class PendingRemoval : public QObject, public std::enable_shared_from_this<PendingRemoval> {
    Q_OBJECT
    Q_PROPERTY(bool done READ done NOTIFY doneChanged)
public:
    using Kind = RemovalKind;

    using Action = std::function<QCoro::Task<>()>;
    // `awaited`: someone waits for the outcome (commitNow); false for the timer's own commit.
    using Commit = std::function<QCoro::Task<>(bool awaited)>;
    static constexpr qint64 kUndoWindowMs = 4'000;

    // With a clock, the commit runs by itself after `delayMs`; without one it waits for commitNow.
    static std::shared_ptr<PendingRemoval> create(Kind kind, Commit commit, Action undo, Clock *clock,
                                                  qint64 delayMs = kUndoWindowMs);
    ~PendingRemoval() override;

    Kind kind() const { return _kind; }
    bool done() const { return _done; }
    bool timerRunning() const { return _timer && _timer->isActive(); }

    // Runs the server operation now, unless commit or undo already ran; its failure reaches the caller.
    QCoro::Task<> commitNow();
    // Restores the local state, unless commit or undo already ran.
    QCoro::Task<> undo();
    // The undo as a callback for snack bars: started without waiting, failures logged.
    Q_INVOKABLE void startUndo();
    // The services end within the undo window: neither commit nor undo runs here (what the commit
    // would send is kept for the next start), and a removal nobody holds is let go.
    void abandon();

Q_SIGNALS:
    void doneChanged();

private:
    PendingRemoval(Kind kind, Commit commit, Action undo);
    bool _finish();
    QCoro::Task<> _commitBy(bool awaited);

    const Kind _kind;
    Commit _commit;
    Action _undo;
    std::unique_ptr<Timer> _timer;
    bool _done = false;
    // Held while the timer runs, so that a removal nobody holds any more still commits.
    std::shared_ptr<PendingRemoval> _keepAlive;
};

using PendingRemovalPtr = std::shared_ptr<PendingRemoval>;

} // namespace velmo
