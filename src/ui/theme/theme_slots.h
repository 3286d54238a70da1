#pragma once

// Every colour of a theme under one flat index: the scheme's and the tokens' colours by name (with
// the fixed-strength variants the controls use), then each category's three and each avatar pair's
// two. SorelTheme keeps the current values in this order; ThemeColor reads them by index.

#include "ui/theme/sorel_tokens.h"

#include <QColor>
#include <QList>
#include <QStringView>

namespace velmo::theme_slots {

// The index of a named colour ("onSurface", "textMuted", "disabledContent"…), -1 when unknown.
int indexOf(QStringView name);
// The index of a part ("accent", "container", "onContainer") of category `category`, -1 when unknown.
int categoryIndex(int category, QStringView part);
// The index of a part ("background", "foreground") of the avatar pair for `key`, -1 when unknown.
int avatarIndex(const QString &key, QStringView part);
// The values of a theme in index order.
void fill(const ColorScheme &colors, const SorelTokens &tokens, QList<QColor> &out);

} // namespace velmo::theme_slots
