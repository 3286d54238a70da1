/*
 * Draws one named SVG from the app's icon resources as a one-colour item. mask() renders each name
 * at each device-pixel size once into a transparent image held in a process-wide cache. paint()
 * copies that image and fills it with the current colour through SourceIn. The colour comes either
 * from setColor, which also detaches the tint for good, or from the ThemeColor that tint() creates
 * on first use and feeds into showColor.
 */
#include "ui/theme/svg_icon.h"

#include "core/logging/log.h"
#include "ui/theme/theme_color.h"

#include <QCache>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSvgRenderer>

namespace velmo {

namespace {

QString pathOf(const QString &name)
{
    return QStringLiteral(":/Velmo/icons/%1.svg").arg(name);
}

// Alpha masks by name and pixel size; small, so a few hundred fit easily.
QImage mask(const QString &name, const QSize &pixels)
{
    // Each insert costs one, so up to 512 masks stay cached; the least recently used are dropped
    // first.
    static QCache<QString, QImage> cache(512);
    // Width and height are both in the key, so one name at 48x48 and at 48x32 makes two separate
    // entries.
    const QString key = QStringLiteral("%1@%2x%3").arg(name).arg(pixels.width()).arg(pixels.height());
    if (QImage *hit = cache.object(key))
        return *hit;
    QSvgRenderer renderer(pathOf(name));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // A missing or unreadable SVG still caches an all-transparent mask, so it is not parsed again
    // on every paint.
    if (renderer.isValid()) {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        // Keep the icon's own aspect ratio, centred.
        const QSizeF view = renderer.viewBoxF().size();
        // For example, a 24x16 view box in 48x48 pixels fits to 48x32 and is placed at (0, 8).
        QSizeF fitted = view.scaled(QSizeF(pixels), Qt::KeepAspectRatio);
        const QRectF target(QPointF((pixels.width() - fitted.width()) / 2, (pixels.height() - fitted.height()) / 2),
                            fitted);
        renderer.render(&p, target);
    }
    cache.insert(key, new QImage(image));
    return image;
}

} // namespace

SvgIcon::SvgIcon(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    setImplicitSize(24, 24);
}

bool SvgIcon::exists(const QString &name)
{
    return !name.isEmpty() && QFile::exists(pathOf(name));
}

bool SvgIcon::valid() const
{
    return _valid;
}

void SvgIcon::setName(const QString &name)
{
    if (name == _name)
        return;
    _name = name;
    // Looked up here, once per name; paint() only reads the flag.
    _valid = exists(name);
    if (!name.isEmpty() && !_valid)
        qCWarning(lcVelmo).noquote() << "no icon named" << name;
    Q_EMIT nameChanged();
    update();
}

ThemeColor *SvgIcon::tint()
{
    if (!_tint) {
        _tint = new ThemeColor(this);
        // With an own colour already set, the tint is returned but never fed, so it cannot
        // overwrite that colour.
        if (_ownColor)
            return _tint;
        _tint->feed(this, [this](const QColor &c) { showColor(c); });
        // If the component is not complete yet, componentComplete() starts the tint instead.
        if (isComponentComplete())
            _tint->start(qmlEngine(this));
    }
    return _tint;
}

void SvgIcon::componentComplete()
{
    QQuickPaintedItem::componentComplete();
    if (_tint)
        _tint->start(qmlEngine(this));
}

void SvgIcon::setColor(const QColor &color)
{
    // An own colour wins over the theme's from now on.
    _ownColor = true;
    if (_tint)
        _tint->detach();
    showColor(color);
}

void SvgIcon::showColor(const QColor &color)
{
    if (color == _color)
        return;
    _color = color;
    Q_EMIT colorChanged();
    update();
}

void SvgIcon::paint(QPainter *painter)
{
    if (!valid() || width() <= 0 || height() <= 0)
        return;
    const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // For example, 24.4 logical pixels at ratio 2 round to 49 device pixels; the minimum of 1
    // still gives a tiny item a mask.
    const QSize pixels(qMax(1, qRound(width() * dpr)), qMax(1, qRound(height() * dpr)));
    // QImage is implicitly shared, so painting below detaches this copy and the cached mask stays
    // untinted.
    QImage tinted = mask(_name, pixels);
    {
        QPainter p(&tinted);
        // SourceIn keeps the mask's alpha and takes only the colour, so a colour change needs no
        // new SVG render.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(tinted.rect(), _color);
    }
    tinted.setDevicePixelRatio(dpr);
    painter->drawImage(QRectF(0, 0, width(), height()), tinted);
}

} // namespace velmo
