#include "ui/theme/sorel_theme.h"

#include "core/async/async.h"
#include "core/container/service_container.h"
#include "core/logging/log.h"
#include "core/platform/system_color_scheme.h"
#include "ui/theme/theme_color.h"
#include "ui/theme/theme_slots.h"

#include <QDirIterator>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <optional>

namespace velmo {

void SorelTheme::ensureFonts()
{
    static const bool loaded = [] {
        QDirIterator it(QStringLiteral(":/Velmo/fonts"), {QStringLiteral("*.ttf")});
        int count = 0;
        while (it.hasNext()) {
            if (QFontDatabase::addApplicationFont(it.next()) >= 0)
                ++count;
        }
        if (count == 0)
            qCWarning(lcVelmo) << "the app's fonts are missing; text falls back to the system font";
        // Emoji in colour before any other font with a glyph for them (DejaVu's are outlines).
        QFont::insertSubstitution(SorelTypography::family(), QString::fromLatin1(kEmojiFamily));
        QFont font(SorelTypography::family());
        font.setPixelSize(14);
        QGuiApplication::setFont(font);
        return count > 0;
    }();
    Q_UNUSED(loaded);
}

void SorelTheme::_applyPalette() const
{
    // Qt's own controls (the fallback file dialog) in the app's colours: its selected row is the
    // app's, not white on light blue.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    const ColorScheme &c = _colors;
    QPalette p;
    p.setColor(QPalette::Window, c.surfaceContainerLow);
    p.setColor(QPalette::WindowText, c.onSurface);
    p.setColor(QPalette::Base, c.surfaceContainerLow);
    p.setColor(QPalette::AlternateBase, c.surfaceContainer);
    p.setColor(QPalette::Text, c.onSurface);
    p.setColor(QPalette::Button, c.surfaceContainerHigh);
    p.setColor(QPalette::ButtonText, c.onSurface);
    p.setColor(QPalette::BrightText, c.onError);
    p.setColor(QPalette::Light, c.surface);
    p.setColor(QPalette::Midlight, c.surfaceContainerHigh);
    p.setColor(QPalette::Mid, c.outline);
    p.setColor(QPalette::Dark, c.outlineVariant);
    p.setColor(QPalette::Shadow, c.shadow);
    p.setColor(QPalette::Highlight, c.primaryContainer);
    p.setColor(QPalette::HighlightedText, c.onPrimaryContainer);
    p.setColor(QPalette::PlaceholderText, _tokens.textMuted);
    p.setColor(QPalette::Link, _tokens.accent);
    p.setColor(QPalette::ToolTipBase, c.inverseSurface);
    p.setColor(QPalette::ToolTipText, c.onInverseSurface);
    for (const QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, _tokens.textMuted);
    QGuiApplication::setPalette(p);
}

SorelTheme::SorelTheme(QObject *parent)
    : QObject(parent), _colorsView(new ThemeColors(this)), _tokensView(new ThemeTokens(this))
{
    ensureFonts();
    _fade.setDuration(kFadeMs);
    _fade.setStartValue(0.0);
    _fade.setEndValue(1.0);
    _fade.setEasingCurve(QEasingCurve::Linear);
    connect(&_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        const double t = value.toDouble();
        _colors = ColorScheme::lerp(_fromColors, _toColors, t);
        _tokens = _fromTokens.lerp(_toTokens, t);
        publish(true);
        settleOffScreen();
    });
    connect(&_fade, &QVariantAnimation::stateChanged, this, [this] { Q_EMIT animatingChanged(); });
    connect(&_fade, &QVariantAnimation::finished, this, [this] {
        _colors = _toColors;
        _tokens = _toTokens;
        publish();
    });

    _system = new platform::SystemColorScheme(this);
    connect(_system, &platform::SystemColorScheme::schemeChanged, this,
            [this](platform::SystemColorScheme::Scheme scheme) {
                setSystemDark(scheme == platform::SystemColorScheme::Scheme::Dark);
            });
    _system->start();
    followController();
    _dark = _mode == ThemeMode::dark || (_mode == ThemeMode::system && _systemDark);
    _colors = _dark ? ColorScheme::forDark() : ColorScheme::forLight();
    _tokens = _dark ? SorelTokens::forDark() : SorelTokens::forLight();
    _colorsView->set(_colors);
    _tokensView->set(_tokens);
    theme_slots::fill(_colors, _tokens, _slotValues);
    _applyPalette();
}

SorelTheme::~SorelTheme() = default;

namespace {

// Where an item's origin lies in its window, each ancestor worked out once for the whole walk
// (thousands of colours share a few hundred parents); none when an item on the way is scaled or
// rotated, which the caller then maps on its own.
std::optional<QPointF> sceneOffset(const QQuickItem *item, QHash<const QQuickItem *, std::optional<QPointF>> &known)
{
    if (!item)
        return QPointF();
    if (const auto found = known.constFind(item); found != known.cend())
        return *found;
    std::optional<QPointF> offset;
    if (item->scale() == 1.0 && item->rotation() == 0.0) {
        if (const std::optional<QPointF> parent = sceneOffset(item->parentItem(), known))
            offset = *parent + item->position();
    }
    known.insert(item, offset);
    return offset;
}

} // namespace

void SorelTheme::markOffScreen()
{
    QHash<const QQuickItem *, std::optional<QPointF>> known;
    for (ThemeColor *c : _followers) {
        if (!c)
            continue;
        const QQuickItem *item = c->_item;
        const QQuickWindow *window = item && c->_shown ? item->window() : nullptr;
        if (!window) {
            c->_offScreen = false;
            continue;
        }
        const std::optional<QPointF> at = sceneOffset(item, known);
        if (!at) {
            c->_offScreen = !c->onScreen();
            continue;
        }
        // An item of no size (a Text before its layout) still draws around its place.
        const QRectF box(*at, QSizeF(std::max<qreal>(item->width(), 1), std::max<qreal>(item->height(), 1)));
        c->_offScreen = !box.intersects(QRectF(QPointF(0, 0), window->size()));
    }
    size_t offScreen = 0;
    for (const ThemeColor *c : _followers)
        offScreen += c && c->_offScreen ? 1 : 0;
    // Spread over the steps (one about every 16 ms); what a slower clock leaves, the end writes.
    constexpr size_t steps = std::max(1, kFadeMs / 16);
    _settlePerStep = (offScreen + steps - 1) / steps;
    _settleCursor = 0;
}

void SorelTheme::settleOffScreen()
{
    if (_settlePerStep == 0 || !_fade.currentValue().isValid() || _fade.state() != QAbstractAnimation::Running)
        return;
    _publishing = true;
    size_t written = 0;
    // Indices stay put while _publishing holds holes open; a follower made since is not marked.
    for (; _settleCursor < _followers.size() && written < _settlePerStep; ++_settleCursor) {
        ThemeColor *c = _followers[_settleCursor];
        if (!c || !c->_offScreen)
            continue;
        // Still marked, so the steps after this one leave it as it is now: at the target.
        c->themeChanged(_toSlotValues.constData());
        ++written;
    }
    _publishing = false;
}

void SorelTheme::publish(bool onScreenOnly)
{
    _colorsView->set(_colors);
    _tokensView->set(_tokens);
    theme_slots::fill(_colors, _tokens, _slotValues);
    // In the order they were made (neighbours in memory, which a walk over thousands of them feels);
    // holes left by those gone are closed first.
    closeHoles();
    _publishing = true;
    // Each step touches thousands of objects spread over the heap: ask for the next ones' memory
    // while this one is written.
    const size_t count = _followers.size();
    for (size_t i = 0; i < count; ++i) {
        if (i + 8 < count && _followers[i + 8])
            __builtin_prefetch(_followers[i + 8]);
        if (i + 4 < count && _followers[i + 4])
            _followers[i + 4]->prefetchTarget();
        ThemeColor *c = _followers[i];
        if (c && !(onScreenOnly && c->_offScreen))
            c->themeChanged(_slotValues.constData());
    }
    _publishing = false;
    if (!onScreenOnly)
        _applyPalette();
    Q_EMIT changed();
}

void SorelTheme::closeHoles()
{
    if (_holes == 0 || _publishing)
        return;
    std::erase(_followers, nullptr);
    for (size_t i = 0; i < _followers.size(); ++i)
        _followers[i]->_followerIndex = i;
    _holes = 0;
}

void SorelTheme::addFollower(ThemeColor *color)
{
    // Lists made and dropped between fades (a scrolled list's rows) leave holes: closed once they are half.
    if (_holes > 64 && _holes * 2 > _followers.size())
        closeHoles();
    color->_followerIndex = _followers.size();
    _followers.push_back(color);
}

void SorelTheme::removeFollower(ThemeColor *color)
{
    const size_t i = color->_followerIndex;
    if (i >= _followers.size() || _followers[i] != color)
        return;
    _followers[i] = nullptr;
    ++_holes;
}

SorelTheme *SorelTheme::create(QQmlEngine *engine, QJSEngine *)
{
    auto *theme = new SorelTheme;
    QJSEngine::setObjectOwnership(theme, QJSEngine::JavaScriptOwnership);
    Q_UNUSED(engine);
    return theme;
}

void SorelTheme::followController()
{
    try {
        auto controller = ServiceContainer::instance().get<ThemeModeController>();
        _controller = controller.get();
        _mode = controller->state();
        connect(controller.get(), &ThemeModeController::changed, this, [this] {
            if (!_controller || _controller->state() == _mode)
                return;
            _mode = _controller->state();
            Q_EMIT modeChanged();
            applyTarget();
        });
    } catch (const std::exception &) {
        // No settings in this process (the preview tool, control tests): the mode is set by hand.
    }
}

void SorelTheme::setMode(int mode)
{
    const auto wanted = ThemeMode(std::clamp(mode, 0, 2));
    if (_controller) {
        // The controller sets its state at once and then writes the preference.
        startDetached(_controller->set(wanted), lcVelmo(), QStringLiteral("theme mode"));
    }
    if (wanted == _mode)
        return;
    _mode = wanted;
    Q_EMIT modeChanged();
    applyTarget();
}

void SorelTheme::setSystemDark(bool dark)
{
    if (_systemDark == dark)
        return;
    _systemDark = dark;
    applyTarget();
}

bool SorelTheme::animating() const
{
    return _fade.state() == QAbstractAnimation::Running;
}

void SorelTheme::applyTarget()
{
    const bool dark = _mode == ThemeMode::dark || (_mode == ThemeMode::system && _systemDark);
    if (dark == _dark)
        return;
    _dark = dark;
    Q_EMIT darkChanged();
    _fromColors = _colors;
    _fromTokens = _tokens;
    _toColors = dark ? ColorScheme::forDark() : ColorScheme::forLight();
    _toTokens = dark ? SorelTokens::forDark() : SorelTokens::forLight();
    _fade.stop();
    if (!_animated) {
        _colors = _toColors;
        _tokens = _toTokens;
        publish();
        return;
    }
    // The steps in between are for what can be seen: colours outside the window (a long list's
    // rows that are not in view, a page scrolled away) take the new theme's, a share each step.
    closeHoles();
    theme_slots::fill(_toColors, _toTokens, _toSlotValues);
    markOffScreen();
    _fade.start();
}

CategoryColors SorelTheme::category(int index) const
{
    if (index < 0 || index >= int(allMailCategories.size()))
        return _tokens.important;
    return _tokens.category(allMailCategories[size_t(index)]);
}

QColor SorelTheme::alpha(const QColor &color, double opacity) const
{
    return ThemeColors::faded(color, std::clamp(opacity, 0.0, 1.0));
}

} // namespace velmo
