#pragma once

// The theme's shadows as 9-patch images. Qt 6.4 has no blur effect that also renders offscreen, so
// the build draws each shadow token once around a rounded rectangle (scripts/tools/shadow_maker.cpp)
// and ShadowFrame stretches the image with a BorderImage around the item that casts it.

#include "ui/theme/sorel_tokens.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace velmo {

struct ShadowSpec {
    QString kind; // image name: "card", "bar", "soft"
    QList<Shadow> SorelTokens::*shadows; // the light theme's token (the dark one has none)
    double radiusTop; // corner radius of the shape that casts it
    double radiusBottom;
};

struct ShadowGeometry {
    int pad = 0; // how far the image reaches beyond the shape on every side
    int border = 0; // BorderImage border on every side: pad plus the larger corner radius
    int size = 0; // width and height of the image
};

class ShadowImages : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;

    static const QList<ShadowSpec> &specs();
    static const ShadowSpec *spec(const QString &kind);
    static ShadowGeometry geometry(const ShadowSpec &spec);
    // The shadows of `spec` around its shape, as the build writes it.
    static QImage render(const ShadowSpec &spec);

    // {"pad", "border", "source"} of a kind for ShadowFrame; empty for an unknown kind.
    Q_INVOKABLE QVariantMap frame(const QString &kind) const;
};

} // namespace velmo
