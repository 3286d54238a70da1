#pragma once

// What QML reads as SorelTheme.colors and SorelTheme.tokens: one object each for the app's lifetime,
// one property per slot, all notified together when the theme changes (every tick of the
// cross-fade). Reading a slot of an object is cheap; reading it off a value type copied the whole
// scheme or token set for every binding on every tick.

#include "ui/theme/sorel_tokens.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace velmo {

#define VELMO_THEME_SLOT(type, name)                                                                                   \
    Q_PROPERTY(type name READ name NOTIFY changed FINAL)                                                               \
public:                                                                                                                \
    type name() const                                                                                                  \
    {                                                                                                                  \
        return _v.name;                                                                                                \
    }                                                                                                                  \
                                                                                                                       \
private:

class ThemeColors : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    VELMO_THEME_SLOT(bool, dark)
    VELMO_THEME_SLOT(QColor, primary)
    VELMO_THEME_SLOT(QColor, onPrimary)
    VELMO_THEME_SLOT(QColor, primaryContainer)
    VELMO_THEME_SLOT(QColor, onPrimaryContainer)
    VELMO_THEME_SLOT(QColor, secondary)
    VELMO_THEME_SLOT(QColor, onSecondary)
    VELMO_THEME_SLOT(QColor, secondaryContainer)
    VELMO_THEME_SLOT(QColor, onSecondaryContainer)
    VELMO_THEME_SLOT(QColor, tertiary)
    VELMO_THEME_SLOT(QColor, onTertiary)
    VELMO_THEME_SLOT(QColor, tertiaryContainer)
    VELMO_THEME_SLOT(QColor, onTertiaryContainer)
    VELMO_THEME_SLOT(QColor, error)
    VELMO_THEME_SLOT(QColor, onError)
    VELMO_THEME_SLOT(QColor, errorContainer)
    VELMO_THEME_SLOT(QColor, onErrorContainer)
    VELMO_THEME_SLOT(QColor, surface)
    VELMO_THEME_SLOT(QColor, onSurface)
    VELMO_THEME_SLOT(QColor, surfaceContainerLowest)
    VELMO_THEME_SLOT(QColor, surfaceContainerLow)
    VELMO_THEME_SLOT(QColor, surfaceContainer)
    VELMO_THEME_SLOT(QColor, surfaceContainerHigh)
    VELMO_THEME_SLOT(QColor, surfaceContainerHighest)
    VELMO_THEME_SLOT(QColor, onSurfaceVariant)
    VELMO_THEME_SLOT(QColor, outline)
    VELMO_THEME_SLOT(QColor, outlineVariant)
    VELMO_THEME_SLOT(QColor, shadow)
    VELMO_THEME_SLOT(QColor, scrim)
    VELMO_THEME_SLOT(QColor, inverseSurface)
    VELMO_THEME_SLOT(QColor, onInverseSurface)
    VELMO_THEME_SLOT(QColor, inversePrimary)
    // On-surface at the fixed strengths the controls use (disabled text and outlines at 38 %,
    // disabled containers at 12 %, the scrollbar's thumb at 35 %, the hover tint at 6 %): slots, because a call to
    // SorelTheme.alpha in a binding costs a JS object on every tick of a fade.
    Q_PROPERTY(QColor disabledContent READ disabledContent NOTIFY changed FINAL)
    Q_PROPERTY(QColor disabledContainer READ disabledContainer NOTIFY changed FINAL)
    Q_PROPERTY(QColor scrollThumb READ scrollThumb NOTIFY changed FINAL)
    // The hover and press tint (6 %).
    Q_PROPERTY(QColor hoverLayer READ hoverLayer NOTIFY changed FINAL)
public:
    explicit ThemeColors(QObject *parent = nullptr) : QObject(parent) {}
    QColor disabledContent() const { return faded(_v.onSurface, 0.38); }
    QColor disabledContainer() const { return faded(_v.onSurface, 0.12); }
    QColor scrollThumb() const { return faded(_v.onSurface, 0.35); }
    QColor hoverLayer() const { return faded(_v.onSurface, 0.06); }
    static QColor faded(QColor c, double opacity)
    {
        c.setAlphaF(float(opacity * c.alphaF()));
        return c;
    }
    const ColorScheme &value() const { return _v; }
    void set(const ColorScheme &scheme)
    {
        _v = scheme;
        Q_EMIT changed();
    }

Q_SIGNALS:
    void changed();

private:
    ColorScheme _v;
};

class ThemeTokens : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    VELMO_THEME_SLOT(QColor, textMuted)
    VELMO_THEME_SLOT(QColor, textFaint)
    VELMO_THEME_SLOT(QColor, accent)
    VELMO_THEME_SLOT(QColor, inputBorder)
    VELMO_THEME_SLOT(QColor, focusRing)
    VELMO_THEME_SLOT(QColor, success)
    VELMO_THEME_SLOT(QColor, amber)
    VELMO_THEME_SLOT(QColor, ink)
    VELMO_THEME_SLOT(velmo::CategoryColors, important)
    VELMO_THEME_SLOT(velmo::CategoryColors, codes)
    VELMO_THEME_SLOT(velmo::CategoryColors, notifications)
    VELMO_THEME_SLOT(velmo::CategoryColors, newsletters)
    VELMO_THEME_SLOT(velmo::CategoryColors, spam)
    VELMO_THEME_SLOT(QColor, qrPlate)
    VELMO_THEME_SLOT(QColor, qrPlateBorder)
    VELMO_THEME_SLOT(QColor, swipeRead)
    VELMO_THEME_SLOT(QColor, swipeArchive)
    VELMO_THEME_SLOT(QColor, swipeDanger)
    Q_PROPERTY(QColor gradientStart READ gradientStart NOTIFY changed FINAL)
    Q_PROPERTY(QColor gradientEnd READ gradientEnd NOTIFY changed FINAL)
    Q_PROPERTY(bool hasShadows READ hasShadows NOTIFY changed FINAL)
    // 1 in the light theme, 0 in the dark one (which has no shadows), in between while fading.
    Q_PROPERTY(double shadowLevel READ shadowLevel NOTIFY changed FINAL)
    // The input border of a disabled field (38 %).
    Q_PROPERTY(QColor disabledInputBorder READ disabledInputBorder NOTIFY changed FINAL)
    // Avatar pairs and category colours by index: AvatarPalette and CategoryPalette (theme_follower.h).
public:
    explicit ThemeTokens(QObject *parent = nullptr) : QObject(parent) {}
    const SorelTokens &value() const { return _v; }
    void set(const SorelTokens &tokens)
    {
        _v = tokens;
        Q_EMIT changed();
    }
    QColor gradientStart() const { return _v.gradientStart(); }
    QColor gradientEnd() const { return _v.gradientEnd(); }
    bool hasShadows() const { return _v.hasShadows(); }
    double shadowLevel() const { return _v.shadowLevel(); }
    QColor disabledInputBorder() const { return ThemeColors::faded(_v.inputBorder, 0.38); }

Q_SIGNALS:
    void changed();

private:
    SorelTokens _v;
};

#undef VELMO_THEME_SLOT

} // namespace velmo
