#pragma once

// The app's look for QML: the current colour scheme, tokens and type scale. The mode (system, light,
// dark) follows ThemeModeController when the app's container provides one; in system mode the
// brightness follows the desktop (unknown counts as light). A change cross-fades every colour over
// 200 ms, linearly.

#include "core/settings/settings_controllers.h"
#include "ui/theme/sorel_tokens.h"
#include "ui/theme/theme_colors.h"

#include <QObject>
#include <QPointer>
#include <QVariantAnimation>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <vector>

class QQmlEngine;
class QJSEngine;

namespace velmo {

class ThemeColor;

namespace platform {
class SystemColorScheme;
}

class SorelTheme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // 0 system, 1 light, 2 dark (ThemeMode).
    Q_PROPERTY(int mode READ mode WRITE setMode NOTIFY modeChanged FINAL)
    // Whether the theme being shown (or faded to) is the dark one.
    Q_PROPERTY(bool dark READ dark NOTIFY darkChanged FINAL)
    // One object each, whose slots notify on every change (see theme_colors.h).
    Q_PROPERTY(velmo::ThemeColors *colors READ colorsView CONSTANT FINAL)
    Q_PROPERTY(velmo::ThemeTokens *tokens READ tokensView CONSTANT FINAL)
    Q_PROPERTY(velmo::SorelTypography text READ text CONSTANT FINAL)
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT FINAL)
    // True while a change cross-fades.
    Q_PROPERTY(bool animating READ animating NOTIFY animatingChanged FINAL)

public:
    static constexpr int kFadeMs = 200;

    explicit SorelTheme(QObject *parent = nullptr);
    ~SorelTheme() override;
    static SorelTheme *create(QQmlEngine *engine, QJSEngine *);

    int mode() const { return int(_mode); }
    // Shows `mode` at once and, when the container has a ThemeModeController, stores it there.
    void setMode(int mode);
    bool dark() const { return _dark; }
    ColorScheme colors() const { return _colors; }
    SorelTokens tokens() const { return _tokens; }
    ThemeColors *colorsView() const { return _colorsView; }
    ThemeTokens *tokensView() const { return _tokensView; }
    SorelTypography text() const { return SorelTypography::scale(); }
    QString fontFamily() const { return SorelTypography::family(); }
    bool animating() const;
    // The current colour of flat slot `index` (theme_slots.h); ThemeColor reads it.
    QColor slotValue(int index) const { return _slotValues.value(index); }
    // ThemeColors told of every change straight from publish(), without a signal connection each
    // (thousands of them on a fade step).
    void addFollower(ThemeColor *color);
    void removeFollower(ThemeColor *color);

    // A call is no binding dependency, so a binding on it keeps the colours it first got: bindings
    // use AvatarPalette and CategoryPalette (theme_follower.h), which follow the theme.
    Q_INVOKABLE velmo::AvatarColors avatarFor(const QString &key) const { return _tokens.avatarFor(key); }
    // Colours of the category with index `category` (MailCategory order).
    Q_INVOKABLE velmo::CategoryColors category(int category) const;
    // `color` with its alpha replaced by `opacity` × its own (hover and press overlays, faded text).
    Q_INVOKABLE QColor alpha(const QColor &color, double opacity) const;

    // The system brightness as the theme sees it (tests and the preview tool set it directly).
    void setSystemDark(bool dark);
    // Skips the cross-fade (the preview tool's still pictures).
    void setAnimated(bool animated) { _animated = animated; }

    // Registers the app's fonts with the font database once per process and makes them the
    // application's default font.
    static void ensureFonts();
    // The colour emoji the app's text falls back to.
    static constexpr const char *kEmojiFamily = "Noto Color Emoji";

Q_SIGNALS:
    void modeChanged();
    void darkChanged();
    // The colours changed (every step of a fade), after colors and tokens hold the new ones.
    void changed();
    void animatingChanged();

private:
    void followController();
    void applyTarget();
    // Hands the current colours to QML and notifies.
    // onScreenOnly: a fade's step, which leaves out the colours marked off screen at its start.
    void publish(bool onScreenOnly = false);
    void _applyPalette() const;
    void markOffScreen();
    // A fade's step: the next share of the colours marked off screen take the new theme's at once,
    // so that its end has few left to write (their repaint all in one frame overran it).
    void settleOffScreen();
    void closeHoles();

    ThemeMode _mode = ThemeMode::system;
    bool _systemDark = false;
    bool _dark = false;
    bool _animated = true;
    ColorScheme _colors = ColorScheme::forLight();
    SorelTokens _tokens = SorelTokens::forLight();
    ColorScheme _fromColors, _toColors;
    SorelTokens _fromTokens, _toTokens;
    ThemeColors *_colorsView = nullptr;
    ThemeTokens *_tokensView = nullptr;
    QList<QColor> _slotValues;
    // The running fade's target, in theme_slots order, and how far the off-screen colours took it.
    QList<QColor> _toSlotValues;
    size_t _settleCursor = 0;
    size_t _settlePerStep = 0;
    std::vector<ThemeColor *> _followers;
    bool _publishing = false;
    size_t _holes = 0;
    QVariantAnimation _fade;
    QPointer<ThemeModeController> _controller;
    platform::SystemColorScheme *_system = nullptr;
};

} // namespace velmo
