/*
 * Builds and hosts the page item for one RouteEntry. Once the entry is set and this item has
 * completed, _load compiles the entry's page URL and creates it with only the properties the page
 * declares. It then parents the page here and keeps it filling this item. The page's canPop and
 * canQuit are mirrored into the entry, and the entry's popRefused is forwarded to the page's own
 * function.
 */
#include "ui/navigation/route_page.h"

#include "core/logging/log.h"

#include <QMetaProperty>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>

namespace velmo {

RoutePage::RoutePage(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemIsFocusScope, true);
}

RoutePage::~RoutePage()
{
    // This item owns both the page and its component; the page is deleted before the component
    // that made it.
    delete _page.data();
    delete _component;
}

void RoutePage::setEntry(RouteEntry *entry)
{
    if (_entry == entry)
        return;
    // A second, different entry is refused: the loaded page and its connections belong to the
    // first one.
    if (_entry) {
        qCWarning(lcVelmo) << "a route page shows one entry for its whole life";
        return;
    }
    _entry = entry;
    Q_EMIT entryChanged();
    // Loading needs the engine and context that exist only after completion, so whichever of
    // setEntry and componentComplete comes second does the load.
    if (_complete)
        _load();
}

void RoutePage::componentComplete()
{
    QQuickItem::componentComplete();
    _complete = true;
    if (_entry)
        _load();
}

void RoutePage::_load()
{
    QQmlEngine *engine = qmlEngine(this);
    // A set _page means the load already ran, so a repeated call does nothing.
    if (!engine || !_entry || _page)
        return;
    _component = new QQmlComponent(engine, _entry->pageUrl(), QQmlComponent::PreferSynchronous);
    // A component that is still loading is not ready; it is logged like an error and leaves this
    // item without a page.
    if (_component->isError() || !_component->isReady()) {
        for (const auto &e : _component->errors())
            qCCritical(lcVelmo).noquote() << e.toString();
        return;
    }
    // Creation is split so initial properties are set before bindings and onCompleted run.
    QObject *object = _component->beginCreate(qmlContext(this));
    auto *item = qobject_cast<QQuickItem *>(object);
    if (!item) {
        qCCritical(lcVelmo).noquote() << _entry->pageUrl().toString() << "is no item";
        if (object) {
            // An object that is not an item is finished before it is deleted, because beginCreate
            // left it half-built.
            _component->completeCreate();
            delete object;
        }
        return;
    }
    QVariantMap given;
    const QMetaObject *meta = item->metaObject();
    const QVariantMap &properties = _entry->properties();
    // Only the properties the page type declares are passed. For example, {accountId, path, title}
    // given to a page declaring only accountId passes just accountId.
    for (auto it = properties.cbegin(); it != properties.cend(); ++it)
        if (meta->indexOfProperty(it.key().toUtf8().constData()) >= 0)
            given.insert(it.key(), it.value());
    if (meta->indexOfProperty("routeEntry") >= 0)
        given.insert(QStringLiteral("routeEntry"), QVariant::fromValue<QObject *>(_entry.data()));
    _component->setInitialProperties(item, given);
    // The page gets its parent item before creation completes.
    item->setParentItem(this);
    _component->completeCreate();
    // Errors from completion are logged, but the item is still kept as the page.
    if (_component->isError()) {
        for (const auto &e : _component->errors())
            qCCritical(lcVelmo).noquote() << e.toString();
    }
    _page = item;
    _fill();
    _follow("canPop", "_canPopChanged");
    _follow("canQuit", "_canQuitChanged");
    connect(_entry.data(), &RouteEntry::popRefused, this, &RoutePage::_popRefused);
    Q_EMIT pageChanged();
}

void RoutePage::_follow(const char *name, const char *slot)
{
    const QMetaObject *meta = _page->metaObject();
    const int index = meta->indexOfProperty(name);
    if (index < 0)
        return;
    const QMetaProperty property = meta->property(index);
    // The slot runs once so the entry starts with the page's current value. A property without a
    // notify signal is copied only this once.
    QMetaObject::invokeMethod(this, slot);
    if (property.hasNotifySignal())
        QObject::connect(_page, property.notifySignal(), this,
                         metaObject()->method(metaObject()->indexOfSlot((QByteArray(slot) + "()").constData())));
}

void RoutePage::_canPopChanged()
{
    if (_entry && _page)
        _entry->setCanPop(_page->property("canPop").toBool());
}

void RoutePage::_canQuitChanged()
{
    if (_entry && _page)
        _entry->setCanQuit(_page->property("canQuit").toBool());
}

void RoutePage::_popRefused()
{
    if (!_page)
        return;
    // A page without a popRefused() function simply ignores the refusal.
    if (_page->metaObject()->indexOfMethod("popRefused()") >= 0)
        QMetaObject::invokeMethod(_page, "popRefused");
}

void RoutePage::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    _fill();
}

void RoutePage::_fill()
{
    if (!_page)
        return;
    // Runs on every geometry change, keeping the page at the origin and the size of this item.
    _page->setPosition({0, 0});
    _page->setSize(size());
}

} // namespace velmo
