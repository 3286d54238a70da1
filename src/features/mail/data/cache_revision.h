#pragma once

#include <QObject>

namespace velmo {

// The counter that every list-changing write to the mail cache increments. Cache-backed screen
// state watches `changed` and re-reads. Bumps made within one event-loop turn (one write batch, a
// re-file of many rows, several writes in a row) reach watchers as one `changed` on the next turn,
// so the screens recompute once.
class CacheRevision : public QObject {
    Q_OBJECT
    Q_PROPERTY(int state READ state NOTIFY changed)
public:
    explicit CacheRevision(QObject *parent = nullptr);

    // 0 when first read; only grows during a run.
    int state() const { return _state; }
    // Adds 1 to the state at once and schedules the notification; returns the previous state.
    int bump();

Q_SIGNALS:
    void changed(int state);

private:
    int _state = 0;
    bool _scheduled = false;
};

} // namespace velmo
