/*
 * Once the QML component is complete, a ThemeFollower hooks itself to the token view of the
 * engine's SorelTheme singleton and re-emits changed on each token change, but only while
 * something is connected to it. Its tokens() falls back to static light tokens when there is no
 * engine, no theme, or the view has been destroyed. AvatarPalette and CategoryPalette read their
 * colours from those tokens on demand. Their setters emit their own notify signal and then
 * changed.
 */
#include "ui/theme/theme_follower.h"

#include "ui/theme/sorel_theme.h"

#include <QMetaMethod>
#include <QQmlEngine>

namespace velmo {

// QML calls this after setting the declared properties, when qmlEngine(this) can find the engine.
void ThemeFollower::componentComplete()
{
    follow();
}

void ThemeFollower::follow()
{
    if (QQmlEngine *engine = qmlEngine(this)) {
        // The type id is looked up once per process.
        static const int type = qmlTypeId("Velmo", 1, 0, "SorelTheme");
        if (auto *theme = engine->singletonInstance<SorelTheme *>(type)) {
            _tokens = theme->tokensView();
            // The colours are read from the tokens as asked: a fade step only tells those who listen.
            connect(_tokens, &ThemeTokens::changed, this, [this] {
                static const QMetaMethod signal = QMetaMethod::fromSignal(&ThemeFollower::changed);
                // With no binding connected, a fade tick emits nothing.
                if (isSignalConnected(signal))
                    refresh();
            });
        }
    }
    // Runs even without a theme, so bindings read the light fallback once.
    refresh();
}

const SorelTokens &ThemeFollower::tokens() const
{
    static const SorelTokens light = SorelTokens::forLight();
    // The QPointer goes null if the view is destroyed, and the light tokens take over.
    return _tokens ? _tokens->value() : light;
}

void AvatarPalette::setKey(const QString &key)
{
    if (key == _key)
        return;
    _key = key;
    // The index is hashed once per key, not on every colour read.
    _index = SorelTokens::avatarIndex(key);
    Q_EMIT keyChanged();
    refresh();
}

AvatarColors AvatarPalette::pair() const
{
    const auto &pairs = tokens().avatars;
    // An index past the end of the theme's list gives a default-constructed pair.
    return _index < pairs.size() ? pairs[_index] : AvatarColors{};
}

void AvatarPalette::refresh()
{
    Q_EMIT changed();
}

void CategoryPalette::setCategory(int category)
{
    if (category == _category)
        return;
    _category = category;
    Q_EMIT categoryChanged();
    refresh();
}

void CategoryPalette::refresh()
{
    Q_EMIT changed();
}

} // namespace velmo
