/*
 * A painted Quick item that encodes its text into a QR matrix once, in setText, and only draws
 * that matrix in paint. setText keeps the module count, the version and a dark flag per module, so
 * painting never calls libqrencode. An empty or unencodable text leaves the width at 0, which
 * paint treats as nothing to draw.
 */
#include "features/pairing/presentation/qr_code_item.h"

#include <QPainter>
#include <QQuickWindow>

#include <qrencode.h>

#include <cmath>

namespace velmo {

QrCodeItem::QrCodeItem(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(false);
    setOpaquePainting(false);
    setFillColor(Qt::transparent);
}

void QrCodeItem::setText(const QString &text)
{
    if (text == _text)
        return;
    _text = text;
    _width = 0;
    _version = 0;
    _dark.clear();
    if (!text.isEmpty()) {
        const QByteArray bytes = text.toUtf8();
        // Version 0 lets libqrencode pick the smallest version that fits the data.
        if (QRcode *code = QRcode_encodeString(bytes.constData(), 0, QR_ECLEVEL_L, QR_MODE_8, 1)) {
            _width = code->width;
            _version = code->version;
            _dark.resize(_width * _width);
            for (int i = 0; i < _width * _width; ++i)
                _dark[i] = code->data[i] & 1;
            QRcode_free(code);
        }
    }
    Q_EMIT textChanged();
    update();
}

void QrCodeItem::paint(QPainter *painter)
{
    if (_width <= 0)
        return;
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // In device pixels: whole modules, the code centred on a whole pixel.
    const int side = int(std::floor(std::min(width(), height()) * ratio));
    // A 100×100 item at ratio 2 gives side 200; 25 modules give 8 pixels each, 200 in all, offsets
    // 0; 29 modules give 6 each, 174 in all, offsets 13.
    const int module = side / _width;
    // The item is smaller than one device pixel per module: nothing is drawn.
    if (module < 1)
        return;
    const int offsetX = int(std::floor((width() * ratio - module * _width) / 2));
    const int offsetY = int(std::floor((height() * ratio - module * _width) / 2));
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor::fromRgba(kInk));
    painter->save();
    // Drawing is done in device pixels; restore undoes the scale.
    painter->scale(1.0 / ratio, 1.0 / ratio);
    for (int y = 0; y < _width; ++y) {
        // One rectangle per run of dark modules in a row.
        int x = 0;
        while (x < _width) {
            if (!_dark[y * _width + x]) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < _width && _dark[y * _width + x])
                ++x;
            painter->drawRect(QRect(offsetX + start * module, offsetY + y * module, (x - start) * module, module));
        }
    }
    painter->restore();
}

} // namespace velmo
