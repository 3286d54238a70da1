#pragma once

// The horizontal drag of a SwipeActionRow: the finger's raw distance, the offset the content shows
// (rubber-banded past 80 px, never beyond 128 px), whether the action on that side is armed, and what
// a release does. The row's QML feeds it the DragHandler's movement and runs the animations; the
// tracker decides, and fires each action through its `trigger()` signal.

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace velmo {

class SwipeTracker : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The actions (SwipeAction objects): start is revealed by dragging right, end by dragging left.
    Q_PROPERTY(QObject *startAction READ startAction WRITE setStartAction NOTIFY actionsChanged)
    Q_PROPERTY(QObject *endAction READ endAction WRITE setEndAction NOTIFY actionsChanged)
    Q_PROPERTY(double raw READ raw NOTIFY rawChanged)
    // Written by the slide-back animation too.
    Q_PROPERTY(double shown READ shown WRITE setShown NOTIFY shownChanged)
    Q_PROPERTY(bool armed READ armed NOTIFY armedChanged)
    // The action for the side the content is moved to; null at rest.
    Q_PROPERTY(QObject *currentAction READ currentAction NOTIFY currentActionChanged)
    // Set once a collapsing action has fired: the row no longer takes drags.
    Q_PROPERTY(bool fired READ fired NOTIFY firedChanged)
    // A collapsing action that fired and whose trigger has not run yet.
    Q_PROPERTY(bool pending READ pending NOTIFY firedChanged)

public:
    static constexpr double kFollow = 80;   // the content follows the finger exactly up to here
    static constexpr double kFactor = 0.35; // and at this share of the movement beyond it
    static constexpr double kLimit = 128;   // but never further
    static constexpr double kArmAt = 80;

    enum Release { Rest, SlideBack, FireAndSlideBack, Collapse };
    Q_ENUM(Release)

    explicit SwipeTracker(QObject *parent = nullptr);

    // Raw distance to shown offset.
    static double _resist(double raw);
    // The raw distance that shows `shown` (the inverse of _resist on [-128, 128]).
    static double _unresist(double shown);

    QObject *startAction() const { return _start; }
    void setStartAction(QObject *action);
    QObject *endAction() const { return _end; }
    void setEndAction(QObject *action);
    double raw() const { return _raw; }
    double shown() const { return _shown; }
    void setShown(double shown);
    bool armed() const { return _armed; }
    QObject *currentAction() const;
    bool fired() const { return _fired; }
    bool pending() const { return bool(_pending); }

    // A drag starts (the row has stopped its slide-back): it continues from the shown offset.
    Q_INVOKABLE void begin();
    // The finger moved `dx` pixels to the right (negative: left).
    Q_INVOKABLE void move(double dx);
    // The finger is lifted. Rest/SlideBack: nothing fired; FireAndSlideBack: the action has been
    // triggered; Collapse: the row must collapse and then call flush().
    Q_INVOKABLE velmo::SwipeTracker::Release end();
    // Runs the trigger of a collapsing action that fired, once; later calls do nothing.
    Q_INVOKABLE void flush();
    // Back to rest for a reused row: a pending trigger runs first.
    Q_INVOKABLE void reset();

Q_SIGNALS:
    void actionsChanged();
    void rawChanged();
    void shownChanged();
    void armedChanged();
    void currentActionChanged();
    void firedChanged();

private:
    void setRaw(double raw);
    void setArmed(bool armed);
    static void trigger(QObject *action);

    QPointer<QObject> _start, _end;
    QPointer<QObject> _pending;
    double _raw = 0;
    double _shown = 0;
    bool _armed = false;
    bool _fired = false;
    bool _dragging = false;
};

} // namespace velmo
