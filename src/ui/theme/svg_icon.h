#pragma once

// One icon of the app's set (icons.txt), drawn in one colour. The SVG is rendered once per name and
// pixel size into an alpha mask; a colour change (a theme fade) only re-tints the mask.

#include <QColor>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace velmo {

class SvgIcon : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    // False when the name is not in the app's set.
    Q_PROPERTY(bool valid READ valid NOTIFY nameChanged)
public:
    explicit SvgIcon(QQuickItem *parent = nullptr);

    QString name() const { return _name; }
    void setName(const QString &name);
    QColor color() const { return _color; }
    void setColor(const QColor &color);
    bool valid() const;

    void paint(QPainter *painter) override;

    // Whether `name` is one of the app's icons.
    static bool exists(const QString &name);

Q_SIGNALS:
    void nameChanged();
    void colorChanged();

private:
    QString _name;
    QColor _color = Qt::black;
};

} // namespace velmo
