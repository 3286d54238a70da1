#pragma once

// One colour of the current theme written straight into the property it stands on, at once and at
// every step of a cross-fade, with no QML binding to re-evaluate (a fade step then costs one
// property write per drawn colour):
//   Text { ThemeColor on color { slot: "onSurface" } }
//   Rectangle { ThemeColor on border.color { slot: "outlineVariant"; alpha: 0.38 } }
//   Icon { ThemeColor on color { slot: "category.accent"; category: root.category } }
//   Rectangle { ThemeColor on color { slot: "avatar.background"; key: root.address } }
// slot: a colour of SorelTheme.colors or SorelTheme.tokens by name, "category.<part>" or
// "avatar.<part>"; "" (or an unknown name, with a warning) writes nothing. While the item it stands in
// is hidden (itself or a parent: a closed pop-up, a ring without focus) nothing is written; the
// colour catches up as the item shows. It is a default that yields: once anything else sets the
// property (a user's own `color:`), it stops for good.

#include <QColor>
#include <QMetaProperty>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQmlPropertyValueSource>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

class QQmlEngine;
class QQuickItem;

namespace velmo {

class SorelTheme;

class ThemeColor : public QObject, public QQmlPropertyValueSource, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlPropertyValueSource QQmlParserStatus)
    Q_PROPERTY(QString slot READ slot WRITE setSlot NOTIFY slotChanged FINAL)
    // MailCategory index for "category.*" slots (out of range: important).
    Q_PROPERTY(int category READ category WRITE setCategory NOTIFY categoryChanged FINAL)
    // The avatar key (an address, a provider id) for "avatar.*" slots.
    Q_PROPERTY(QString key READ key WRITE setKey NOTIFY keyChanged FINAL)
    // Multiplies the colour's own alpha (disabled and faded variants).
    Q_PROPERTY(double alpha READ alpha WRITE setAlpha NOTIFY alphaChanged FINAL)

public:
    explicit ThemeColor(QObject *parent = nullptr);
    ~ThemeColor() override;

    QString slot() const { return _slot; }
    void setSlot(const QString &slot);
    int category() const { return _category; }
    void setCategory(int category);
    QString key() const { return _key; }
    void setKey(const QString &key);
    double alpha() const { return _alpha; }
    void setAlpha(double alpha);

    void setTarget(const QQmlProperty &property) override;
    void classBegin() override {}
    void componentComplete() override;

    // Feeds `sink` instead of a property (an item's own colour, e.g. SvgIcon's tint), from when
    // start() is called with `item`'s engine; detach() stops it for good.
    void feed(QQuickItem *item, std::function<void(const QColor &)> sink);
    void start(QQmlEngine *engine);
    void detach();

    // A fade step: `values` are the theme's colours in theme_slots order (SorelTheme::publish).
    void themeChanged(const QColor *values) { apply(values, false); }
    // Asks for the target's memory ahead of its write (a step's walk over thousands of them).
    void prefetchTarget() const;

Q_SIGNALS:
    void slotChanged();
    void categoryChanged();
    void keyChanged();
    void alphaChanged();

private:
    friend class SorelTheme;

    void follow(QQmlEngine *engine);
    void resolve();
    // Writes the colour unless the item is hidden; `force` writes it even when it looks unchanged.
    void apply(const QColor *values, bool force);
    void applyNow(bool force);
    QColor current() const;
    // Whether the item it stands in is inside its window (or it has none to tell).
    bool onScreen() const;

    QString _slot;
    int _category = 0;
    QString _key;
    double _alpha = 1.0;
    int _index = -1;
    bool _complete = false;
    bool _stale = true;
    bool _wrote = false;
    // Hidden: out of the theme's list of followers until the item shows.
    bool _parked = false;
    // Whether the item shows (kept from its visibleChanged: no look at the item on a fade step).
    bool _shown = true;
    // Outside the window when the running fade began: left out of its steps, written at its end.
    bool _offScreen = false;
    QColor _written;
    QColor _initial;
    // The target; raw, as it is the item the source stands in or a part of it (its border), which
    // outlive it. Written through a direct meta-call: no QVariant on every step.
    QObject *_object = nullptr;
    int _propertyIndex = -1;
    QMetaProperty _property;
    // The read-back goes straight to the class that declares the property: through the QML object's
    // own meta-object it was a third of a fade step.
    decltype(QMetaObject::Data::static_metacall) _read = nullptr;
    int _readIndex = -1;
    std::function<void(const QColor &)> _sink;
    QQuickItem *_item = nullptr;
    QPointer<SorelTheme> _theme;
    size_t _followerIndex = 0;
};

} // namespace velmo
