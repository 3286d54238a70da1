/*
 * Holds the light and dark colour schemes, the design tokens and the type scale, and the
 * interpolation that cross-fades between them. Colours are written as 0xAARRGGBB values. mix()
 * blends two colours channel by channel, and ColorScheme::lerp and SorelTokens::lerp apply it to
 * every field. Shadow lists of different lengths are padded with transparent copies so they can
 * fade too. Avatar colours are picked by hashing a key, and the text scale is built once on first
 * use.
 */
#include "ui/theme/sorel_tokens.h"

#include <algorithm>

namespace velmo {

namespace {

// Alpha sits in the top byte, so values starting 0xFF are opaque.
QColor argb(quint32 v)
{
    return QColor::fromRgba(v);
}

const QColor kWhite = argb(0xFFFFFFFF);
const QColor kBlack = argb(0xFF000000);

// At t ≤ 0 or t ≥ 1 the end colour is returned as it is, spec included. In between, both colours
// are converted to RGB and each channel, alpha too, moves linearly and without premultiplying:
// white to black at t = 0.5 gives 0.5 on each colour channel.
QColor mix(const QColor &a, const QColor &b, double t)
{
    if (t <= 0)
        return a;
    if (t >= 1)
        return b;
    const QColor x = a.toRgb();
    const QColor y = b.toRgb();
    auto channel = [t](float p, float q) { return p + (q - p) * float(t); };
    return QColor::fromRgbF(channel(x.redF(), y.redF()), channel(x.greenF(), y.greenF()), channel(x.blueF(), y.blueF()),
                            channel(x.alphaF(), y.alphaF()));
}

Shadow lerpShadow(const Shadow &a, const Shadow &b, double t)
{
    // Every field moves linearly, the offset as a point.
    return Shadow{mix(a.color, b.color, t), a.offset + (b.offset - a.offset) * t, a.blur + (b.blur - a.blur) * t,
                  a.spread + (b.spread - a.spread) * t};
}

// A shadow that is not there: the same shape, fully transparent.
Shadow faded(const Shadow &s)
{
    Shadow out = s;
    // Only alpha goes to zero; colour, offset, blur and spread stay, so the fade changes nothing
    // but opacity.
    out.color.setAlpha(0);
    return out;
}

// Where one list is shorter, the missing shadow is the other's at the same index made transparent.
// Light card shadows (two) to dark (none) keep their shape and lose alpha: at t = 0.5 each has
// half its alpha.
QList<Shadow> lerpShadows(const QList<Shadow> &a, const QList<Shadow> &b, double t)
{
    QList<Shadow> out;
    const qsizetype n = std::max(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const Shadow from = i < a.size() ? a[i] : faded(b[i]);
        const Shadow to = i < b.size() ? b[i] : faded(a[i]);
        out.append(lerpShadow(from, to, t));
    }
    // At the end the target list itself is returned, so the dark theme ends with no shadows rather
    // than two transparent ones.
    if (t >= 1)
        return b;
    return out;
}

CategoryColors cat(quint32 accent, quint32 container, quint32 onContainer)
{
    return CategoryColors{argb(accent), argb(container), argb(onContainer)};
}

AvatarColors pair(quint32 bg, quint32 fg)
{
    return AvatarColors{argb(bg), argb(fg)};
}

} // namespace

CategoryColors CategoryColors::lerp(const CategoryColors &a, const CategoryColors &b, double t)
{
    return CategoryColors{mix(a.accent, b.accent, t), mix(a.container, b.container, t),
                          mix(a.onContainer, b.onContainer, t)};
}

AvatarColors AvatarColors::lerp(const AvatarColors &a, const AvatarColors &b, double t)
{
    return AvatarColors{mix(a.background, b.background, t), mix(a.foreground, b.foreground, t)};
}

ColorScheme ColorScheme::forLight()
{
    ColorScheme s;
    s.dark = false;
    s.primary = s.secondary = argb(0xFF5048E5);
    s.onPrimary = s.onSecondary = kWhite;
    s.primaryContainer = s.secondaryContainer = argb(0xFFEEF0FF);
    s.onPrimaryContainer = s.onSecondaryContainer = argb(0xFF3732A3);
    s.tertiary = argb(0xFFDB8B0B);
    s.onTertiary = argb(0xFF0E111B);
    s.tertiaryContainer = argb(0xFFFFF8EB);
    s.onTertiaryContainer = argb(0xFF6B3E0C);
    s.error = argb(0xFFC6372F);
    s.onError = kWhite;
    s.errorContainer = argb(0xFFFFF3F2);
    s.onErrorContainer = argb(0xFF882722);
    s.surface = argb(0xFFF6F7FA);
    s.onSurface = argb(0xFF1E2333);
    s.surfaceContainerLowest = kWhite;
    s.surfaceContainerLow = kWhite;
    s.surfaceContainer = argb(0xFFF7F8FB);
    s.surfaceContainerHigh = argb(0xFFEFF1F6);
    s.surfaceContainerHighest = argb(0xFFE1E4EC);
    s.onSurfaceVariant = argb(0xFF474E5F);
    s.outline = argb(0xFFC9CEDA);
    s.outlineVariant = argb(0xFFE1E4EC);
    s.shadow = argb(0xFF0E111B);
    s.scrim = argb(0x7A0E111B);
    s.inverseSurface = argb(0xFF1E2333);
    s.onInverseSurface = argb(0xFFEFF1F6);
    s.inversePrimary = argb(0xFFA5A9FC);
    return s;
}

ColorScheme ColorScheme::forDark()
{
    ColorScheme s;
    s.dark = true;
    s.primary = s.secondary = argb(0xFF8183F8);
    s.onPrimary = s.onSecondary = argb(0xFF0E111B);
    s.primaryContainer = s.secondaryContainer = argb(0xFF23224A);
    s.onPrimaryContainer = s.onSecondaryContainer = argb(0xFFC7CBFE);
    s.tertiary = argb(0xFFF5A524);
    s.onTertiary = argb(0xFF0E111B);
    s.tertiaryContainer = argb(0xFF33260F);
    s.onTertiaryContainer = argb(0xFFFFD98A);
    s.error = argb(0xFFF2817A);
    s.onError = argb(0xFF0E111B);
    s.errorContainer = argb(0xFF3A0B09);
    s.onErrorContainer = argb(0xFFFFCDC9);
    s.surface = argb(0xFF0D1018);
    s.onSurface = argb(0xFFEFF1F6);
    s.surfaceContainerLowest = argb(0xFF0D1018);
    s.surfaceContainerLow = argb(0xFF151923);
    s.surfaceContainer = argb(0xFF1C212D);
    s.surfaceContainerHigh = argb(0xFF252B38);
    s.surfaceContainerHighest = argb(0xFF303746);
    s.onSurfaceVariant = argb(0xFFC9CEDA);
    s.outline = argb(0xFF303746);
    s.outlineVariant = argb(0xFF252B38);
    s.shadow = kBlack;
    s.scrim = argb(0xA3000000);
    s.inverseSurface = argb(0xFFEFF1F6);
    s.onInverseSurface = argb(0xFF1E2333);
    s.inversePrimary = argb(0xFF433BCA);
    return s;
}

// The dark flag cannot blend, so it switches halfway: below t = 0.5 it is a's.
ColorScheme ColorScheme::lerp(const ColorScheme &a, const ColorScheme &b, double t)
{
    ColorScheme s;
    s.dark = t < 0.5 ? a.dark : b.dark;
    // Every field that fades is listed here; one left out keeps whatever a default-constructed
    // ColorScheme holds for the whole fade.
    QColor ColorScheme::*const slots[] = {
        &ColorScheme::primary,
        &ColorScheme::onPrimary,
        &ColorScheme::primaryContainer,
        &ColorScheme::onPrimaryContainer,
        &ColorScheme::secondary,
        &ColorScheme::onSecondary,
        &ColorScheme::secondaryContainer,
        &ColorScheme::onSecondaryContainer,
        &ColorScheme::tertiary,
        &ColorScheme::onTertiary,
        &ColorScheme::tertiaryContainer,
        &ColorScheme::onTertiaryContainer,
        &ColorScheme::error,
        &ColorScheme::onError,
        &ColorScheme::errorContainer,
        &ColorScheme::onErrorContainer,
        &ColorScheme::surface,
        &ColorScheme::onSurface,
        &ColorScheme::surfaceContainerLowest,
        &ColorScheme::surfaceContainerLow,
        &ColorScheme::surfaceContainer,
        &ColorScheme::surfaceContainerHigh,
        &ColorScheme::surfaceContainerHighest,
        &ColorScheme::onSurfaceVariant,
        &ColorScheme::outline,
        &ColorScheme::outlineVariant,
        &ColorScheme::shadow,
        &ColorScheme::scrim,
        &ColorScheme::inverseSurface,
        &ColorScheme::onInverseSurface,
        &ColorScheme::inversePrimary,
    };
    for (auto slot : slots)
        s.*slot = mix(a.*slot, b.*slot, t);
    return s;
}

SorelTokens SorelTokens::forLight()
{
    SorelTokens k;
    k.textMuted = argb(0xFF5F6779);
    k.textFaint = argb(0xFFA0A7B8);
    k.accent = argb(0xFF433BCA);
    k.inputBorder = argb(0xFF7C8496);
    k.focusRing = argb(0xFF6563F1);
    k.success = argb(0xFF138755);
    k.amber = argb(0xFFF5A524);
    k.ink = argb(0xFF0E111B);
    k.important = cat(0xFF5048E5, 0xFFEEF0FF, 0xFF3732A3);
    k.codes = cat(0xFFDB8B0B, 0xFFFFF8EB, 0xFF6B3E0C);
    k.notifications = cat(0xFF0F95BA, 0xFFEBFAFD, 0xFF124C63);
    k.newsletters = cat(0xFFEC3B6E, 0xFFFFF1F4, 0xFF8F1540);
    k.spam = cat(0xFFE2534B, 0xFFFFF3F2, 0xFF882722);
    k.avatars = {pair(0xFFE0E3FF, 0xFF3732A3), pair(0xFFCFF2FA, 0xFF124C63), pair(0xFFFFE2E9, 0xFF8F1540),
                 pair(0xFFFFEDC7, 0xFF6B3E0C), pair(0xFFDDF5E7, 0xFF0F6B45), pair(0xFFEDE4FF, 0xFF5B3BA8),
                 pair(0xFFFFE8D9, 0xFF9A4316), pair(0xFFE1E4EC, 0xFF30364A)};
    k.qrPlate = kWhite;
    k.qrPlateBorder = argb(0xFFE1E4EC);
    k.swipeRead = argb(0xFF5048E5);
    k.swipeArchive = argb(0xFF138755);
    k.swipeDanger = argb(0xFFC6372F);
    k.gradient = {argb(0xFF6563F1), argb(0xFF433BCA)};
    // Each shadow is colour, offset, blur and spread. Shadow images read blur as twice the
    // standard deviation, and a negative spread tucks the shadow under the shape.
    k.cardShadow = {Shadow{argb(0x0A0E111B), {0, 1}, 2, 0}, Shadow{argb(0x1A0E111B), {0, 6}, 20, -10}};
    k.barShadow = {Shadow{argb(0x0A0E111B), {0, -1}, 0, 0}, Shadow{argb(0x240E111B), {0, -8}, 24, -12}};
    k.softShadow = {Shadow{argb(0x080E111B), {0, 1}, 4, 0}};
    return k;
}

// Sets no shadows, so a fade to dark fades the light ones out through lerpShadows.
SorelTokens SorelTokens::forDark()
{
    SorelTokens k;
    k.textMuted = argb(0xFFA0A7B8);
    k.textFaint = argb(0xFF5F6779);
    k.accent = argb(0xFFA5A9FC);
    k.inputBorder = argb(0xFF5F6779);
    k.focusRing = argb(0xFF8183F8);
    k.success = argb(0xFF4CC38A);
    k.amber = argb(0xFFF5A524);
    k.ink = argb(0xFF0E111B);
    k.important = cat(0xFF8183F8, 0xFF23224A, 0xFFC7CBFE);
    k.codes = cat(0xFFF5A524, 0xFF33260F, 0xFFFFD98A);
    k.notifications = cat(0xFF2BB2D6, 0xFF0E2B38, 0xFFA0E3F3);
    k.newsletters = cat(0xFFF96890, 0xFF3A1424, 0xFFFFC9D7);
    k.spam = cat(0xFFF2817A, 0xFF3A1513, 0xFFFFCDC9);
    k.avatars = {pair(0xFF2B2A5E, 0xFFC7CBFE), pair(0xFF103545, 0xFFA0E3F3), pair(0xFF451A2C, 0xFFFFC9D7),
                 pair(0xFF3D2D10, 0xFFFFD98A), pair(0xFF14382A, 0xFFA8E8C6), pair(0xFF33275A, 0xFFD7C8FF),
                 pair(0xFF45271A, 0xFFFFCDAE), pair(0xFF30364A, 0xFFE1E4EC)};
    k.qrPlate = kWhite;
    // Transparent here, so the QR plate has no visible border in the dark theme.
    k.qrPlateBorder = QColor(Qt::transparent);
    k.swipeRead = argb(0xFF6563F1);
    k.swipeArchive = argb(0xFF22A66B);
    k.swipeDanger = argb(0xFFE2534B);
    k.gradient = {argb(0xFF6563F1), argb(0xFF3732A3)};
    return k;
}

// Lower-cased first, so keys differing only in case share colours. Each step is masked to 31 bits,
// so h never overflows. Key "ab": h = 97, then 97 × 31 + 98 = 3105, and 3105 % 8 = 1 with 8 pairs.
// Fewer than one pair gives 0.
int SorelTokens::avatarIndex(const QString &key, int pairs)
{
    if (pairs <= 0)
        return 0;
    quint64 h = 0;
    for (const QChar c : key.toLower())
        h = (h * 31 + c.unicode()) & 0x7FFFFFFF;
    return int(h % quint64(pairs));
}

AvatarColors SorelTokens::avatarFor(const QString &key) const
{
    // No avatar pairs gives a default-constructed AvatarColors.
    if (avatars.isEmpty())
        return {};
    return avatars[avatarIndex(key, int(avatars.size()))];
}

// Returns a reference into this object, valid as long as it is.
const CategoryColors &SorelTokens::category(MailCategory c) const
{
    switch (c) {
    case MailCategory::important:
        return important;
    case MailCategory::codes:
        return codes;
    case MailCategory::notifications:
        return notifications;
    case MailCategory::newsletters:
        return newsletters;
    case MailCategory::spam:
        return spam;
    }
    // Reached only for a value outside the enum's named cases.
    return important;
}

// The index follows allMailCategories' order; out of range falls back to important.
CategoryColors SorelTokens::category(int index) const
{
    if (index < 0 || index >= int(allMailCategories.size()))
        return important;
    return category(allMailCategories[size_t(index)]);
}

// The last card shadow's alpha over the light theme's gives 1 in the light theme, 0.5 halfway
// through a fade to dark, and 0 once the list is empty at the dark end. The light value is
// computed once, on the first call.
double SorelTokens::shadowLevel() const
{
    // Every shadow fades by the same fraction, so one of them tells how far.
    static const double full = forLight().cardShadow.constLast().color.alphaF();
    if (cardShadow.isEmpty())
        return 0;
    return std::clamp(cardShadow.constLast().color.alphaF() / full, 0.0, 1.0);
}

SorelTokens SorelTokens::lerp(const SorelTokens &o, double t) const
{
    // The ends return a whole token set unchanged, so a finished fade matches forLight() or
    // forDark() exactly.
    if (t <= 0)
        return *this;
    if (t >= 1)
        return o;
    SorelTokens k;
    k.textMuted = mix(textMuted, o.textMuted, t);
    k.textFaint = mix(textFaint, o.textFaint, t);
    k.accent = mix(accent, o.accent, t);
    k.inputBorder = mix(inputBorder, o.inputBorder, t);
    k.focusRing = mix(focusRing, o.focusRing, t);
    k.success = mix(success, o.success, t);
    k.amber = mix(amber, o.amber, t);
    k.ink = mix(ink, o.ink, t);
    k.important = CategoryColors::lerp(important, o.important, t);
    k.codes = CategoryColors::lerp(codes, o.codes, t);
    k.notifications = CategoryColors::lerp(notifications, o.notifications, t);
    k.newsletters = CategoryColors::lerp(newsletters, o.newsletters, t);
    k.spam = CategoryColors::lerp(spam, o.spam, t);
    // Length follows this object: extra entries here are kept as they are, and extra entries in o
    // are dropped.
    for (qsizetype i = 0; i < avatars.size(); ++i)
        k.avatars.append(i < o.avatars.size() ? AvatarColors::lerp(avatars[i], o.avatars[i], t) : avatars[i]);
    k.qrPlate = mix(qrPlate, o.qrPlate, t);
    k.qrPlateBorder = mix(qrPlateBorder, o.qrPlateBorder, t);
    k.swipeRead = mix(swipeRead, o.swipeRead, t);
    k.swipeArchive = mix(swipeArchive, o.swipeArchive, t);
    k.swipeDanger = mix(swipeDanger, o.swipeDanger, t);
    for (qsizetype i = 0; i < gradient.size(); ++i)
        k.gradient.append(i < o.gradient.size() ? mix(gradient[i], o.gradient[i], t) : gradient[i]);
    k.cardShadow = lerpShadows(cardShadow, o.cardShadow, t);
    k.barShadow = lerpShadows(barShadow, o.barShadow, t);
    k.softShadow = lerpShadows(softShadow, o.softShadow, t);
    return k;
}

// A letter spacing of 0 leaves the font's default; others are absolute pixels. The line height is
// only stored, not applied to the font.
TextStyle TextStyle::make(int size, double line, int weight, double letterSpacing)
{
    TextStyle s;
    s.pixelSize = size;
    s.lineHeight = line;
    s.weight = weight;
    s.letterSpacing = letterSpacing;
    s.font = QFont(SorelTypography::family());
    s.font.setPixelSize(size);
    s.font.setWeight(QFont::Weight(weight));
    if (letterSpacing != 0)
        s.font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return s;
}

QString SorelTypography::family()
{
    return QStringLiteral("Sorel Manrope");
}

const SorelTypography &SorelTypography::scale()
{
    // Built once on first call and shared after; each style's QFont uses the app family that
    // ensureFonts registers.
    static const SorelTypography t = [] {
        SorelTypography s;
        s.displaySmall = TextStyle::make(40, 44, 700, -0.8);
        s.headlineMedium = TextStyle::make(30, 36, 700, -0.5);
        s.headlineSmall = TextStyle::make(22, 28, 700, -0.22);
        s.titleLarge = TextStyle::make(18, 24, 700, -0.1);
        s.titleMedium = TextStyle::make(16, 22, 600);
        s.titleSmall = TextStyle::make(15, 20, 700);
        s.bodyLarge = TextStyle::make(15, 22, 400);
        s.bodyMedium = TextStyle::make(14, 20, 400);
        s.bodySmall = TextStyle::make(13, 18, 400);
        s.labelLarge = TextStyle::make(15, 20, 600);
        s.labelMedium = TextStyle::make(13, 16, 600, 0.1);
        s.labelSmall = TextStyle::make(11, 14, 700, 0.4);
        s.code = TextStyle::make(30, 36, 700, 4);
        return s;
    }();
    return t;
}

} // namespace velmo
