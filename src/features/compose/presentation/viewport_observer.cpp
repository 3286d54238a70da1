#include "features/compose/presentation/viewport_observer.h"

namespace velmo {

void ViewportObserver::setTarget(QQuickItem *target)
{
    if (_target == target)
        return;
    if (_target)
        _target->setFlag(QQuickItem::ItemObservesViewport, false);
    _target = target;
    if (_target)
        _target->setFlag(QQuickItem::ItemObservesViewport, true);
    Q_EMIT targetChanged();
}

} // namespace velmo
