#pragma once

// Draws the page of one router entry: makes the entry's page type with the route's parameters as
// its properties and keeps it filling this item.
//
// What a page may declare (each optional):
//   property string accountId … (its route's parameters by name; see src/app/README.md "Routes")
//   property RouteEntry routeEntry      the entry itself (title, location, parameterLines)
//   property bool canPop                false while the back action must not close the page
//   property bool canQuit               false while the window's close must ask first (pages
//                                       without it never hold the window open)
//   function popRefused()               called when a back action met canPop false or the
//                                       window's close met canQuit false; the page asks the user
//                                       and pops itself (the close then goes on), or calls
//                                       AppRouter.cancelQuit() when the user stays
// Parameters the page does not declare are not given to it.

#include "ui/navigation/route_entry.h"

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

class QQmlComponent;

namespace velmo {

class RoutePage : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(velmo::RouteEntry *entry READ entry WRITE setEntry NOTIFY entryChanged)
    Q_PROPERTY(QQuickItem *page READ page NOTIFY pageChanged)

public:
    explicit RoutePage(QQuickItem *parent = nullptr);
    ~RoutePage() override;

    RouteEntry *entry() const { return _entry; }
    void setEntry(RouteEntry *entry);
    QQuickItem *page() const { return _page; }

Q_SIGNALS:
    void entryChanged();
    void pageChanged();

protected:
    void componentComplete() override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private Q_SLOTS:
    void _canPopChanged();
    void _canQuitChanged();

private:
    void _load();
    void _fill();
    void _follow(const char *name, const char *slot);
    void _popRefused();

    QPointer<RouteEntry> _entry;
    QPointer<QQuickItem> _page;
    QQmlComponent *_component = nullptr;
    bool _complete = false;
};

} // namespace velmo
