/*
 * Writes one theme colour, picked by slot name, into a QML colour property or into a callback, and
 * keeps it current while SorelTheme steps through a fade. For a property, setTarget records it,
 * and componentComplete finds the enclosing item and joins the theme's followers; for a callback,
 * feed and then start do the same. resolve turns slot, category and key into an index into the
 * theme's slot values. apply writes that value unless the item is hidden, in which case the
 * follower leaves the theme's list until the item shows again.
 */
#include "ui/theme/theme_color.h"

#include "core/logging/log.h"
#include "ui/theme/sorel_theme.h"
#include "ui/theme/theme_slots.h"

#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>

namespace velmo {

ThemeColor::ThemeColor(QObject *parent) : QObject(parent)
{
}

ThemeColor::~ThemeColor()
{
    // A parked follower has already left the theme's list, so only one still in the list is
    // removed.
    if (_theme && !_parked)
        _theme->removeFollower(this);
}

void ThemeColor::setSlot(const QString &slot)
{
    if (slot == _slot)
        return;
    _slot = slot;
    Q_EMIT slotChanged();
    resolve();
}

void ThemeColor::setCategory(int category)
{
    if (category == _category)
        return;
    _category = category;
    Q_EMIT categoryChanged();
    resolve();
}

void ThemeColor::setKey(const QString &key)
{
    if (key == _key)
        return;
    _key = key;
    Q_EMIT keyChanged();
    resolve();
}

void ThemeColor::setAlpha(double alpha)
{
    if (alpha == _alpha)
        return;
    _alpha = alpha;
    Q_EMIT alphaChanged();
    // Alpha changes no index, so there is no resolve; the colour is rewritten only if the faded
    // result differs.
    applyNow(false);
}

void ThemeColor::setTarget(const QQmlProperty &property)
{
    _object = property.object();
    _propertyIndex = property.index();
    _property = _object ? _object->metaObject()->property(_propertyIndex) : QMetaProperty();
    // With a non-colour property, _object stays null, so apply never writes.
    if (_property.metaType() != QMetaType::fromType<QColor>()) {
        qCWarning(lcVelmo).noquote() << "ThemeColor on a property that is no colour:" << property.name();
        _object = nullptr;
        return;
    }
    if (const QMetaObject *declaring = _property.enclosingMetaObject()) {
        // Keeps the declaring class's static meta-call and the index relative to that class, for
        // current().
        _read = declaring->d.static_metacall;
        _readIndex = _property.relativePropertyIndex();
    }
    // What the property holds before any binding of the item's user runs: a later difference is theirs.
    _initial = _property.read(_object).value<QColor>();
    // This writes only once a theme is followed; before that it does nothing.
    applyNow(true);
}

void ThemeColor::componentComplete()
{
    // A fed instance is started by start() instead.
    if (_sink)
        return;
    // The item it stands in: its own parent (a pen or a path has none of its own).
    for (QObject *o = parent(); o; o = o->parent()) {
        if (auto *item = qobject_cast<QQuickItem *>(o)) {
            _item = item;
            break;
        }
    }
    follow(qmlEngine(this));
}

void ThemeColor::feed(QQuickItem *item, std::function<void(const QColor &)> sink)
{
    _item = item;
    _sink = std::move(sink);
}

void ThemeColor::start(QQmlEngine *engine)
{
    // The _complete check keeps a second call from connecting visibleChanged twice; after detach()
    // the sink is gone, so it never starts again.
    if (_sink && !_complete)
        follow(engine);
}

void ThemeColor::detach()
{
    _complete = false;
    _sink = nullptr;
    _object = nullptr;
    if (_theme && !_parked)
        _theme->removeFollower(this);
    _theme = nullptr;
    if (_item)
        disconnect(_item, nullptr, this, nullptr);
    _item = nullptr;
    _shown = true;
}

void ThemeColor::follow(QQmlEngine *engine)
{
    _complete = true;
    if (_item) {
        _shown = _item->isVisible();
        connect(_item, &QQuickItem::visibleChanged, this, [this] {
            _shown = _item->isVisible();
            // A parked follower rejoins the theme when its item shows, and a colour missed while
            // hidden is written then.
            if (_parked && _theme && _shown) {
                _parked = false;
                _theme->addFollower(this);
            }
            if (_stale)
                applyNow(false);
        });
    }
    if (engine) {
        // Looked up once per process.
        static const int type = qmlTypeId("Velmo", 1, 0, "SorelTheme");
        _theme = engine->singletonInstance<SorelTheme *>(type);
        if (_theme)
            _theme->addFollower(this);
    }
    resolve();
}

void ThemeColor::resolve()
{
    if (!_complete)
        return;
    const QStringView name(_slot);
    if (name.startsWith(u"category."))
        _index = theme_slots::categoryIndex(_category, name.mid(9));
    else if (name.startsWith(u"avatar."))
        _index = theme_slots::avatarIndex(_key, name.mid(7));
    else
        _index = name.isEmpty() ? -1 : theme_slots::indexOf(name);
    // An empty slot gives index -1 with no warning, and apply then writes nothing.
    if (_index < 0 && !name.isEmpty())
        qCWarning(lcVelmo).noquote() << "no theme colour named" << _slot;
    applyNow(true);
}

void ThemeColor::applyNow(bool force)
{
    if (_theme)
        apply(nullptr, force);
}

QColor ThemeColor::current() const
{
    QColor c;
    // ReadProperty puts the value into the object that argv[0] points to.
    void *argv[] = {&c, nullptr};
    if (_read)
        _read(_object, QMetaObject::ReadProperty, _readIndex, argv);
    else
        QMetaObject::metacall(_object, QMetaObject::ReadProperty, _propertyIndex, argv);
    return c;
}

bool ThemeColor::onScreen() const
{
    // No item, a hidden item or no window all count as on screen.
    if (!_item || !_shown)
        return true;
    const QQuickWindow *window = _item->window();
    if (!window)
        return true;
    // An item of no size (a Text before its layout) still draws around its place.
    const QRectF box(0, 0, std::max<qreal>(_item->width(), 1), std::max<qreal>(_item->height(), 1));
    return _item->mapRectToScene(box).intersects(QRectF(QPointF(0, 0), window->size()));
}

void ThemeColor::prefetchTarget() const
{
    // A compiler built-in hint; it changes no state.
    if (_object)
        __builtin_prefetch(_object);
}

void ThemeColor::apply(const QColor *values, bool force)
{
    if (!_complete || _index < 0 || (!_sink && !_object))
        return;
    // A fade step passes its values; otherwise the theme's current slot value is read.
    QColor c = values ? values[_index] : _theme ? _theme->slotValue(_index) : QColor();
    if (!c.isValid())
        return;
    // Below 1 the colour goes through faded with alpha clamped to 0..1, so for example -0.2
    // becomes 0; 1 or more leaves the colour as it is.
    if (_alpha < 1.0)
        c = ThemeColors::faded(c, std::clamp(_alpha, 0.0, 1.0));
    // A colour the same in both themes (amber, ink) costs no look at the item.
    if (!force && !_stale && c == _written)
        return;
    if (!_shown) {
        // Out of the theme's walk until the item shows again.
        _stale = true;
        if (!_parked && _theme) {
            _parked = true;
            _theme->removeFollower(this);
        }
        return;
    }
    // A callback has no property to read back, so this path never detaches.
    if (_sink) {
        _stale = false;
        _written = c;
        _sink(c);
        return;
    }
    // Someone else set the property (a user's own colour): it is theirs from now on. Compared in
    // 8 bits a channel: a Text keeps its colour so, and a fade's steps are finer.
    if (current().rgba() != (_wrote ? _written : _initial).rgba()) {
        detach();
        return;
    }
    _stale = false;
    _written = c;
    _wrote = true;
    // A write meta-call takes the value, then slots for a status and flags.
    int status = -1;
    int flags = 0;
    void *argv[] = {&c, nullptr, &status, &flags};
    QMetaObject::metacall(_object, QMetaObject::WriteProperty, _propertyIndex, argv);
}

} // namespace velmo
