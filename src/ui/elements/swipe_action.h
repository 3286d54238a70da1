#pragma once

// One action of a SwipeActionRow. `onTrigger` runs when it fires; with `collapses` the row first
// shrinks to nothing and the trigger runs after that (exactly once, also when the row goes away or is
// reused meanwhile). Its background is `tone`, a theme colour by name, taken from the theme only
// while the action shows (a list's resting rows then cost a theme fade nothing), else `color`.

#include <QColor>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace velmo {

class SwipeAction : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString icon READ icon WRITE setIcon NOTIFY iconChanged FINAL)
    Q_PROPERTY(QString label READ label WRITE setLabel NOTIFY labelChanged FINAL)
    // The background while the action is armed.
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged FINAL)
    Q_PROPERTY(QString tone READ tone WRITE setTone NOTIFY toneChanged FINAL)
    Q_PROPERTY(bool collapses READ collapses WRITE setCollapses NOTIFY collapsesChanged FINAL)
public:
    using QObject::QObject;

    QString icon() const { return _icon; }
    void setIcon(const QString &icon);
    QString label() const { return _label; }
    void setLabel(const QString &label);
    QColor color() const { return _color; }
    void setColor(const QColor &color);
    QString tone() const { return _tone; }
    void setTone(const QString &tone);
    bool collapses() const { return _collapses; }
    void setCollapses(bool collapses);

Q_SIGNALS:
    void trigger();
    void iconChanged();
    void labelChanged();
    void colorChanged();
    void toneChanged();
    void collapsesChanged();

private:
    QString _icon;
    QString _label;
    QColor _color;
    QString _tone;
    bool _collapses = false;
};

} // namespace velmo
