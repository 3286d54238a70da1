/*
 * Renders each named shadow kind as a square image of a rounded rectangle's blurred shadows, and
 * gives QML the numbers to stretch it. specs() pairs each kind with a member pointer into the
 * light SorelTokens and the shape's corner radii. geometry() derives from those shadows how far
 * the blur reaches, and from that the padding, border and image size. render() draws each shadow's
 * shape as a coverage mask, blurs it and composites the shadows over one another in premultiplied
 * floats. frame() hands QML the pad, border and resource path for a kind.
 */
#include "ui/theme/shadow_images.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <vector>

namespace velmo {

namespace {

// A blur radius as the shadow tokens give it is twice the Gaussian's standard deviation.
double sigmaOf(const Shadow &s)
{
    return s.blur / 2.0;
}

// Top and bottom corners take separate radii, each clamped to half the shorter side so opposite
// arcs never cross; a radius of 0 gives square corners, as the bar's bottom has.
QPainterPath shape(const QRectF &r, double top, double bottom)
{
    top = std::clamp(top, 0.0, std::min(r.width(), r.height()) / 2);
    bottom = std::clamp(bottom, 0.0, std::min(r.width(), r.height()) / 2);
    QPainterPath p;
    p.moveTo(r.left() + top, r.top());
    p.lineTo(r.right() - top, r.top());
    p.arcTo(QRectF(r.right() - 2 * top, r.top(), 2 * top, 2 * top), 90, -90);
    p.lineTo(r.right(), r.bottom() - bottom);
    p.arcTo(QRectF(r.right() - 2 * bottom, r.bottom() - 2 * bottom, 2 * bottom, 2 * bottom), 0, -90);
    p.lineTo(r.left() + bottom, r.bottom());
    p.arcTo(QRectF(r.left(), r.bottom() - 2 * bottom, 2 * bottom, 2 * bottom), 270, -90);
    p.lineTo(r.left(), r.top() + top);
    p.arcTo(QRectF(r.left(), r.top(), 2 * top, 2 * top), 180, -90);
    p.closeSubpath();
    return p;
}

// Separable Gaussian blur of a coverage map, in place.
void blur(std::vector<float> &data, int w, int h, double sigma)
{
    if (sigma <= 0)
        return;
    // Three sigma holds nearly all of the Gaussian's weight: a blur of 20 gives sigma 10, radius
    // 30 and 61 taps.
    const int radius = int(std::ceil(sigma * 3));
    std::vector<float> kernel(size_t(2 * radius + 1));
    float sum = 0;
    for (int i = -radius; i <= radius; ++i) {
        kernel[size_t(i + radius)] = float(std::exp(-(i * i) / (2 * sigma * sigma)));
        sum += kernel[size_t(i + radius)];
    }
    // Normalised to sum 1, so a fully covered area stays at coverage 1 after blurring.
    for (float &k : kernel)
        k /= sum;
    std::vector<float> tmp(data.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float acc = 0;
            for (int i = -radius; i <= radius; ++i) {
                // Samples past the edge repeat the nearest edge pixel.
                const int xx = std::clamp(x + i, 0, w - 1);
                acc += data[size_t(y * w + xx)] * kernel[size_t(i + radius)];
            }
            tmp[size_t(y * w + x)] = acc;
        }
    // The vertical pass reads the horizontal result, and the two 1D passes together make the 2D
    // Gaussian.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float acc = 0;
            for (int i = -radius; i <= radius; ++i) {
                const int yy = std::clamp(y + i, 0, h - 1);
                acc += tmp[size_t(yy * w + x)] * kernel[size_t(i + radius)];
            }
            data[size_t(y * w + x)] = acc;
        }
}

} // namespace

const QList<ShadowSpec> &ShadowImages::specs()
{
    static const QList<ShadowSpec> all{
        {QStringLiteral("card"), &SorelTokens::cardShadow, 20, 20},
        {QStringLiteral("bar"), &SorelTokens::barShadow, 20, 0},
        {QStringLiteral("soft"), &SorelTokens::softShadow, 14, 14},
    };
    return all;
}

// Linear search; the pointer is into the static list, so it stays valid for the process.
const ShadowSpec *ShadowImages::spec(const QString &kind)
{
    for (const ShadowSpec &s : specs())
        if (s.kind == kind)
            return &s;
    return nullptr;
}

ShadowGeometry ShadowImages::geometry(const ShadowSpec &spec)
{
    double reach = 0;
    // The light tokens are read because the dark ones set no shadows.
    const SorelTokens light = SorelTokens::forLight();
    for (const Shadow &s : light.*spec.shadows) {
        // Negative spread shrinks the shape, so only positive spread adds reach. For the card:
        // blur 2 gives 3 + 0 + 1 = 4, blur 20 gives 30 + 0 + 6 = 36, so reach is 36.
        const double offset = std::max(std::abs(s.offset.x()), std::abs(s.offset.y()));
        reach = std::max(reach, 3 * sigmaOf(s) + std::max(s.spread, 0.0) + offset);
    }
    ShadowGeometry g;
    // Card: pad 37, border 37 + 20 = 57, size 116.
    g.pad = int(std::ceil(reach)) + 1;
    g.border = g.pad + int(std::ceil(std::max(spec.radiusTop, spec.radiusBottom)));
    // The extra 2 pixels are the stretchable middle between the borders.
    g.size = 2 * g.border + 2;
    return g;
}

QImage ShadowImages::render(const ShadowSpec &spec)
{
    const ShadowGeometry g = geometry(spec);
    const int n = g.size;
    const QRectF body(g.pad, g.pad, n - 2 * g.pad, n - 2 * g.pad);
    // Premultiplied colour, accumulated shadow over shadow.
    std::vector<float> r(size_t(n * n)), gr(size_t(n * n)), b(size_t(n * n)), a(size_t(n * n));
    const SorelTokens light = SorelTokens::forLight();
    for (const Shadow &s : light.*spec.shadows) {
        QImage mask(n, n, QImage::Format_ARGB32_Premultiplied);
        mask.fill(Qt::transparent);
        {
            QPainter p(&mask);
            p.setRenderHint(QPainter::Antialiasing);
            // Spread grows the rectangle and both radii alike; a negative one shrinks them, and
            // shape() clamps the radii at 0.
            const QRectF r0 = body.adjusted(-s.spread, -s.spread, s.spread, s.spread).translated(s.offset);
            p.fillPath(shape(r0, spec.radiusTop + s.spread, spec.radiusBottom + s.spread), Qt::black);
        }
        std::vector<float> cover(size_t(n * n));
        for (int y = 0; y < n; ++y) {
            const QRgb *line = reinterpret_cast<const QRgb *>(mask.constScanLine(y));
            for (int x = 0; x < n; ++x)
                cover[size_t(y * n + x)] = float(qAlpha(line[x])) / 255.f;
        }
        blur(cover, n, n, sigmaOf(s));
        const float ca = float(s.color.alphaF());
        // Source-over: each later shadow lies over the ones before it, with colour kept
        // premultiplied by its alpha.
        for (size_t i = 0; i < cover.size(); ++i) {
            const float sa = ca * cover[i];
            r[i] = float(s.color.redF()) * sa + r[i] * (1 - sa);
            gr[i] = float(s.color.greenF()) * sa + gr[i] * (1 - sa);
            b[i] = float(s.color.blueF()) * sa + b[i] * (1 - sa);
            a[i] = sa + a[i] * (1 - sa);
        }
    }
    QImage out(n, n, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < n; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < n; ++x) {
            const size_t i = size_t(y * n + x);
            auto c = [](float v) { return std::clamp(int(std::lround(v * 255)), 0, 255); };
            line[x] = qRgba(c(r[i]), c(gr[i]), c(b[i]), c(a[i]));
        }
    }
    // Converted to straight alpha, the form the build writes.
    return out.convertToFormat(QImage::Format_ARGB32);
}

QVariantMap ShadowImages::frame(const QString &kind) const
{
    const ShadowSpec *s = spec(kind);
    if (!s)
        return {};
    const ShadowGeometry g = geometry(*s);
    return {{QStringLiteral("pad"), g.pad},
            {QStringLiteral("border"), g.border},
            {QStringLiteral("source"), QStringLiteral("qrc:/Velmo/shadows/%1.png").arg(kind)}};
}

} // namespace velmo
