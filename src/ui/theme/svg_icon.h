#pragma once

// One icon of the app's set (icons.txt), drawn in one colour. The SVG is rendered once per name and
// pixel size into an alpha mask; a colour change (a theme fade) only re-tints the mask.

#include "ui/theme/theme_color.h"

#include <QColor>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace velmo {

class SvgIcon : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    // An own colour; once set, the tint no longer applies.
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    // The theme colour the icon follows while no own colour is set (Icon: onSurfaceVariant), straight
    // from the theme at every step of a fade: tint.slot, tint.category, tint.key, tint.alpha.
    Q_PROPERTY(velmo::ThemeColor *tint READ tint CONSTANT FINAL)
    // False when the name is not in the app's set.
    Q_PROPERTY(bool valid READ valid NOTIFY nameChanged)
public:
    explicit SvgIcon(QQuickItem *parent = nullptr);

    QString name() const { return _name; }
    void setName(const QString &name);
    QColor color() const { return _color; }
    void setColor(const QColor &color);
    bool valid() const;
    ThemeColor *tint();

    void paint(QPainter *painter) override;
    void componentComplete() override;

    // Whether `name` is one of the app's icons.
    static bool exists(const QString &name);

Q_SIGNALS:
    void nameChanged();
    void colorChanged();

private:
    QString _name;
    void showColor(const QColor &color);

    QColor _color = Qt::black;
    // Whether the name is in the set, looked up once per name rather than on every paint.
    bool _valid = false;
    ThemeColor *_tint = nullptr;
    bool _ownColor = false;
};

} // namespace velmo
