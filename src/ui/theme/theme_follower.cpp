#include "ui/theme/theme_follower.h"

#include "ui/theme/sorel_theme.h"

#include <QQmlEngine>

namespace velmo {

void ThemeFollower::componentComplete()
{
    follow();
}

void ThemeFollower::follow()
{
    if (QQmlEngine *engine = qmlEngine(this)) {
        static const int type = qmlTypeId("Velmo", 1, 0, "SorelTheme");
        if (auto *theme = engine->singletonInstance<SorelTheme *>(type)) {
            _tokens = theme->tokensView();
            connect(_tokens, &ThemeTokens::changed, this, [this] { refresh(); });
        }
    }
    refresh();
}

const SorelTokens &ThemeFollower::tokens() const
{
    static const SorelTokens light = SorelTokens::forLight();
    return _tokens ? _tokens->value() : light;
}

void AvatarPalette::setKey(const QString &key)
{
    if (key == _key)
        return;
    _key = key;
    _index = SorelTokens::avatarIndex(key);
    Q_EMIT keyChanged();
    refresh();
}

void AvatarPalette::refresh()
{
    const auto &pairs = tokens().avatars;
    _pair = _index < pairs.size() ? pairs[_index] : AvatarColors{};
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
    _colors = tokens().category(_category);
    Q_EMIT changed();
}

} // namespace velmo
