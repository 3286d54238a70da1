#pragma once

// The horizontal drag of a SwipeActionRow: the finger's raw distance, the offset the content shows
// (rubber-banded past 80 px, never beyond 128 px), whether the action on that side is armed, and what
// a release does. The row's QML feeds it the DragHandler's movement and runs the animations; the
// tracker decides, and fires each action through its `trigger()` signal.

#include "ui/elements/swipe_action.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace velmo {

class SwipeTracker : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // Start is revealed by dragging right, end by dragging left.
    Q_PROPERTY(velmo::SwipeAction *startAction READ startAction WRITE setStartAction NOTIFY actionsChanged FINAL)
    Q_PROPERTY(velmo::SwipeAction *endAction READ endAction WRITE setEndAction NOTIFY actionsChanged FINAL)
    Q_PROPERTY(double raw READ raw NOTIFY rawChanged FINAL)
    // Written by the slide-back animation too.
    Q_PROPERTY(double shown READ shown WRITE setShown NOTIFY shownChanged FINAL)
    Q_PROPERTY(bool armed READ armed NOTIFY armedChanged FINAL)
    // The action for the side the content is moved to; null at rest.
    Q_PROPERTY(velmo::SwipeAction *currentAction READ currentAction NOTIFY currentActionChanged FINAL)
    Q_PROPERTY(bool hasCurrentAction READ hasCurrentAction NOTIFY currentActionChanged FINAL)
    // Set once a collapsing action has fired: the row no longer takes drags.
    Q_PROPERTY(bool fired READ fired NOTIFY firedChanged FINAL)
    // A collapsing action that fired and whose trigger has not run yet.
    Q_PROPERTY(bool pending READ pending NOTIFY firedChanged FINAL)

public:
    static constexpr double kFollow = 80; // the content follows the finger exactly up to here
    static constexpr double kFactor = 0.35; // and at this share of the movement beyond it
    static constexpr double kLimit = 128; // but never further
    static constexpr double kArmAt = 80;

    enum Release { Rest, SlideBack, FireAndSlideBack, Collapse };
    Q_ENUM(Release)

    explicit SwipeTracker(QObject *parent = nullptr);

    // Raw distance to shown offset.
    static double _resist(double raw);
    // The raw distance that shows `shown` (the inverse of _resist on [-128, 128]).
    static double _unresist(double shown);

    SwipeAction *startAction() const { return _start; }
    void setStartAction(SwipeAction *action);
    SwipeAction *endAction() const { return _end; }
    void setEndAction(SwipeAction *action);
    double raw() const { return _raw; }
    double shown() const { return _shown; }
    void setShown(double shown);
    bool armed() const { return _armed; }
    SwipeAction *currentAction() const;
    bool hasCurrentAction() const { return currentAction() != nullptr; }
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
    QPointer<SwipeAction> _start, _end;
    QPointer<SwipeAction> _pending;
    double _raw = 0;
    double _shown = 0;
    bool _armed = false;
    bool _fired = false;
    bool _dragging = false;
};

} // namespace velmo
