/*
 * Marks the nearest viewport ancestor of the editor as observing the viewport and keeps that mark
 * on at most one item. _apply clears it on the previous item before setting it on the new one, and
 * the destructor clears it. Before componentComplete, an editor change is only stored.
 */
#include "features/compose/presentation/viewport_observer.h"

namespace velmo {

ViewportObserver::~ViewportObserver()
{
    if (_observing)
        _observing->setFlag(QQuickItem::ItemObservesViewport, false);
}

void ViewportObserver::setEditor(QQuickItem *editor)
{
    if (_editor == editor)
        return;
    _editor = editor;
    if (_complete)
        _apply();
    Q_EMIT editorChanged();
}

void ViewportObserver::componentComplete()
{
    _complete = true;
    _apply();
}

void ViewportObserver::_apply()
{
    // The walk starts at the editor's parent, so the editor itself is never marked; with no
    // viewport ancestor, nothing is marked.
    QQuickItem *viewport = _editor ? _editor->parentItem() : nullptr;
    while (viewport && !viewport->flags().testFlag(QQuickItem::ItemIsViewport))
        viewport = viewport->parentItem();
    if (viewport == _observing)
        return;
    if (_observing)
        _observing->setFlag(QQuickItem::ItemObservesViewport, false);
    _observing = viewport;
    if (_observing)
        _observing->setFlag(QQuickItem::ItemObservesViewport, true);
}

} // namespace velmo
