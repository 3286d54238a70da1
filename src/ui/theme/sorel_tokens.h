#pragma once

// The design system's values: the colour scheme slots, the tokens the scheme has no slot for, and the
// type scale. Plain values; SorelTheme (sorel_theme.h) hands the current ones to QML.

#include "quillbase/classify/mail_category.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace velmo {

// One category's colours.
struct CategoryColors {
    Q_GADGET
    QML_VALUE_TYPE(categoryColors)
    Q_PROPERTY(QColor accent MEMBER accent FINAL)
    Q_PROPERTY(QColor container MEMBER container FINAL)
    Q_PROPERTY(QColor onContainer MEMBER onContainer FINAL)
public:
    QColor accent; // icons and marks
    QColor container; // chip and badge background
    QColor onContainer; // label text on the container

    static CategoryColors lerp(const CategoryColors &a, const CategoryColors &b, double t);
    friend bool operator==(const CategoryColors &, const CategoryColors &) = default;
};

// One avatar colour pair.
struct AvatarColors {
    Q_GADGET
    QML_VALUE_TYPE(avatarColors)
    Q_PROPERTY(QColor background MEMBER background FINAL)
    Q_PROPERTY(QColor foreground MEMBER foreground FINAL)
public:
    QColor background;
    QColor foreground;

    static AvatarColors lerp(const AvatarColors &a, const AvatarColors &b, double t);
    friend bool operator==(const AvatarColors &, const AvatarColors &) = default;
};

struct Shadow {
    QColor color;
    QPointF offset;
    double blur = 0;
    double spread = 0;
    friend bool operator==(const Shadow &, const Shadow &) = default;
};

// The colour-scheme slots of a theme.
struct ColorScheme {
    Q_GADGET
    QML_VALUE_TYPE(colorScheme)
    Q_PROPERTY(bool dark MEMBER dark)
    Q_PROPERTY(QColor primary MEMBER primary)
    Q_PROPERTY(QColor onPrimary MEMBER onPrimary)
    Q_PROPERTY(QColor primaryContainer MEMBER primaryContainer)
    Q_PROPERTY(QColor onPrimaryContainer MEMBER onPrimaryContainer)
    Q_PROPERTY(QColor secondary MEMBER secondary)
    Q_PROPERTY(QColor onSecondary MEMBER onSecondary)
    Q_PROPERTY(QColor secondaryContainer MEMBER secondaryContainer)
    Q_PROPERTY(QColor onSecondaryContainer MEMBER onSecondaryContainer)
    Q_PROPERTY(QColor tertiary MEMBER tertiary)
    Q_PROPERTY(QColor onTertiary MEMBER onTertiary)
    Q_PROPERTY(QColor tertiaryContainer MEMBER tertiaryContainer)
    Q_PROPERTY(QColor onTertiaryContainer MEMBER onTertiaryContainer)
    Q_PROPERTY(QColor error MEMBER error)
    Q_PROPERTY(QColor onError MEMBER onError)
    Q_PROPERTY(QColor errorContainer MEMBER errorContainer)
    Q_PROPERTY(QColor onErrorContainer MEMBER onErrorContainer)
    Q_PROPERTY(QColor surface MEMBER surface)
    Q_PROPERTY(QColor onSurface MEMBER onSurface)
    Q_PROPERTY(QColor surfaceContainerLowest MEMBER surfaceContainerLowest)
    Q_PROPERTY(QColor surfaceContainerLow MEMBER surfaceContainerLow)
    Q_PROPERTY(QColor surfaceContainer MEMBER surfaceContainer)
    Q_PROPERTY(QColor surfaceContainerHigh MEMBER surfaceContainerHigh)
    Q_PROPERTY(QColor surfaceContainerHighest MEMBER surfaceContainerHighest)
    Q_PROPERTY(QColor onSurfaceVariant MEMBER onSurfaceVariant)
    Q_PROPERTY(QColor outline MEMBER outline)
    Q_PROPERTY(QColor outlineVariant MEMBER outlineVariant)
    Q_PROPERTY(QColor shadow MEMBER shadow)
    Q_PROPERTY(QColor scrim MEMBER scrim)
    Q_PROPERTY(QColor inverseSurface MEMBER inverseSurface)
    Q_PROPERTY(QColor onInverseSurface MEMBER onInverseSurface)
    Q_PROPERTY(QColor inversePrimary MEMBER inversePrimary)
public:
    bool dark = false;
    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QColor tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
    QColor error, onError, errorContainer, onErrorContainer;
    QColor surface, onSurface;
    QColor surfaceContainerLowest, surfaceContainerLow, surfaceContainer, surfaceContainerHigh, surfaceContainerHighest;
    QColor onSurfaceVariant, outline, outlineVariant, shadow, scrim;
    QColor inverseSurface, onInverseSurface, inversePrimary;

    static ColorScheme forLight();
    static ColorScheme forDark();
    // Channel by channel; `dark` flips at the half-way point.
    static ColorScheme lerp(const ColorScheme &a, const ColorScheme &b, double t);
    friend bool operator==(const ColorScheme &, const ColorScheme &) = default;
};

// The colours the scheme has no slot for.
struct SorelTokens {
    Q_GADGET
    QML_VALUE_TYPE(sorelTokens)
    Q_PROPERTY(QColor textMuted MEMBER textMuted)
    Q_PROPERTY(QColor textFaint MEMBER textFaint)
    Q_PROPERTY(QColor accent MEMBER accent FINAL)
    Q_PROPERTY(QColor inputBorder MEMBER inputBorder)
    Q_PROPERTY(QColor focusRing MEMBER focusRing)
    Q_PROPERTY(QColor success MEMBER success)
    Q_PROPERTY(QColor amber MEMBER amber)
    Q_PROPERTY(QColor ink MEMBER ink)
    Q_PROPERTY(velmo::CategoryColors important MEMBER important)
    Q_PROPERTY(velmo::CategoryColors codes MEMBER codes)
    Q_PROPERTY(velmo::CategoryColors notifications MEMBER notifications)
    Q_PROPERTY(velmo::CategoryColors newsletters MEMBER newsletters)
    Q_PROPERTY(velmo::CategoryColors spam MEMBER spam)
    Q_PROPERTY(QColor qrPlate MEMBER qrPlate)
    Q_PROPERTY(QColor qrPlateBorder MEMBER qrPlateBorder)
    Q_PROPERTY(QColor swipeRead MEMBER swipeRead)
    Q_PROPERTY(QColor swipeArchive MEMBER swipeArchive)
    Q_PROPERTY(QColor swipeDanger MEMBER swipeDanger)
    Q_PROPERTY(QColor gradientStart READ gradientStart)
    Q_PROPERTY(QColor gradientEnd READ gradientEnd)
    Q_PROPERTY(bool hasShadows READ hasShadows)
    // How strongly shadows show: 1 in the light theme, 0 in the dark one, in between while fading.
    Q_PROPERTY(double shadowLevel READ shadowLevel)
public:
    QColor textMuted, textFaint, accent, inputBorder, focusRing, success, amber, ink;
    CategoryColors important, codes, notifications, newsletters, spam;
    QList<AvatarColors> avatars; // 8 pairs
    QColor qrPlate, qrPlateBorder;
    QColor swipeRead, swipeArchive, swipeDanger;
    QList<QColor> gradient; // 2 stops
    QList<Shadow> cardShadow, barShadow, softShadow;

    static SorelTokens forLight();
    static SorelTokens forDark();

    // The avatar pair for `key` (an address): the same pair for the same key in either case and in
    // either theme.
    AvatarColors avatarFor(const QString &key) const;
    static int avatarIndex(const QString &key, int pairs = 8);
    const CategoryColors &category(MailCategory category) const;
    // By MailCategory index; out of range: important.
    CategoryColors category(int index) const;

    // Every colour channel by channel, pairs and stops index by index over this set's own, shadow
    // lists shadow by shadow (a missing one fades in or out).
    SorelTokens lerp(const SorelTokens &other, double t) const;

    QColor gradientStart() const { return gradient.value(0); }
    QColor gradientEnd() const { return gradient.value(1); }
    bool hasShadows() const { return !cardShadow.isEmpty(); }
    double shadowLevel() const;

    friend bool operator==(const SorelTokens &, const SorelTokens &) = default;
};

// One style of the type scale.
struct TextStyle {
    Q_GADGET
    QML_VALUE_TYPE(textStyle)
    Q_PROPERTY(QFont font MEMBER font)
    Q_PROPERTY(int pixelSize MEMBER pixelSize)
    Q_PROPERTY(double lineHeight MEMBER lineHeight)
    Q_PROPERTY(int weight MEMBER weight)
    Q_PROPERTY(double letterSpacing MEMBER letterSpacing)
public:
    QFont font;
    int pixelSize = 14;
    double lineHeight = 20; // pixels
    int weight = 400;
    double letterSpacing = 0;

    static TextStyle make(int size, double line, int weight, double letterSpacing = 0);
    friend bool operator==(const TextStyle &a, const TextStyle &b)
    {
        return a.pixelSize == b.pixelSize && a.lineHeight == b.lineHeight && a.weight == b.weight
            && a.letterSpacing == b.letterSpacing;
    }
};

// The type scale, in the app's Manrope with tabular figures.
struct SorelTypography {
    Q_GADGET
    QML_VALUE_TYPE(sorelTypography)
    Q_PROPERTY(velmo::TextStyle displaySmall MEMBER displaySmall)
    Q_PROPERTY(velmo::TextStyle headlineMedium MEMBER headlineMedium)
    Q_PROPERTY(velmo::TextStyle headlineSmall MEMBER headlineSmall)
    Q_PROPERTY(velmo::TextStyle titleLarge MEMBER titleLarge)
    Q_PROPERTY(velmo::TextStyle titleMedium MEMBER titleMedium)
    Q_PROPERTY(velmo::TextStyle titleSmall MEMBER titleSmall)
    Q_PROPERTY(velmo::TextStyle bodyLarge MEMBER bodyLarge)
    Q_PROPERTY(velmo::TextStyle bodyMedium MEMBER bodyMedium)
    Q_PROPERTY(velmo::TextStyle bodySmall MEMBER bodySmall)
    Q_PROPERTY(velmo::TextStyle labelLarge MEMBER labelLarge)
    Q_PROPERTY(velmo::TextStyle labelMedium MEMBER labelMedium)
    Q_PROPERTY(velmo::TextStyle labelSmall MEMBER labelSmall)
    Q_PROPERTY(velmo::TextStyle code MEMBER code)
public:
    TextStyle displaySmall, headlineMedium, headlineSmall, titleLarge, titleMedium, titleSmall;
    TextStyle bodyLarge, bodyMedium, bodySmall, labelLarge, labelMedium, labelSmall;
    TextStyle code; // confirmation codes: 700, 30 / 36, letter spacing 4

    static const SorelTypography &scale();
    // The family the app's fonts are embedded under.
    static QString family();
};

} // namespace velmo
