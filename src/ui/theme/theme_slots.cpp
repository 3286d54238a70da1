/*
 * Builds, once per process, a table of every QColor property declared directly on the ColorScheme
 * and SorelTokens gadgets, plus five fixed-strength variants, with a name-to-position hash. The
 * flat index is laid out as the table's entries first, then 5 categories of 3 parts, then 8 avatar
 * pairs of 2. indexOf, categoryIndex and avatarIndex compute positions in that layout, and fill
 * writes values in the same order, so the lookups and fill must stay in step.
 */
#include "ui/theme/theme_slots.h"

#include "ui/theme/theme_colors.h"

#include <QHash>
#include <QMetaProperty>

#include <array>

namespace velmo::theme_slots {

namespace {

constexpr int kCategories = 5;
constexpr int kAvatars = 8;
// The order of these parts fixes each part's offset inside a category's triple.
constexpr std::array<QStringView, 3> kCategoryParts{u"accent", u"container", u"onContainer"};
constexpr std::array<QStringView, 2> kAvatarParts{u"background", u"foreground"};

// A named colour: a colour property of the scheme or of the tokens, or one of them at a fixed strength.
struct Named {
    bool fromTokens = false;
    QMetaProperty property;
    double strength = 1.0;
};

struct Table {
    QList<Named> named;
    QHash<QString, int> byName;

    // Linear search that matches both the source gadget and the property name; it is used only
    // while the table is being built.
    int find(bool tokens, const char *name) const
    {
        for (int i = 0; i < named.size(); ++i) {
            if (named[i].fromTokens == tokens && qstrcmp(named[i].property.name(), name) == 0)
                return i;
        }
        return -1;
    }
    void add(const QString &name, const Named &entry)
    {
        // If a name is added twice, for example a colour that exists on both gadgets, the hash
        // keeps the later position while both entries stay in named.
        byName.insert(name, int(named.size()));
        named.append(entry);
    }
};

const Table &table()
{
    static const Table t = [] {
        Table out;
        auto scan = [&out](const QMetaObject &meta, bool tokens) {
            // Starting at propertyOffset skips properties inherited from a base meta-object.
            for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
                const QMetaProperty p = meta.property(i);
                if (p.metaType() == QMetaType::fromType<QColor>())
                    out.add(QString::fromLatin1(p.name()), Named{tokens, p, 1.0});
            }
        };
        scan(ColorScheme::staticMetaObject, false);
        scan(SorelTokens::staticMetaObject, true);
        // The same strengths as ThemeColors' and ThemeTokens' slots of these names.
        auto variant = [&out](const QString &name, bool tokens, const char *base, double strength) {
            // The variant copies the base entry's source and property, so it reads the same value,
            // and only its strength differs.
            Named entry = out.named[out.find(tokens, base)];
            entry.strength = strength;
            out.add(name, entry);
        };
        // The variants come after all scanned colours: with N scanned, disabledContent is N and
        // disabledInputBorder is N+4.
        variant(QStringLiteral("disabledContent"), false, "onSurface", 0.38);
        variant(QStringLiteral("disabledContainer"), false, "onSurface", 0.12);
        variant(QStringLiteral("scrollThumb"), false, "onSurface", 0.35);
        variant(QStringLiteral("hoverLayer"), false, "onSurface", 0.06);
        variant(QStringLiteral("disabledInputBorder"), true, "inputBorder", 0.38);
        return out;
    }();
    return t;
}

} // namespace

int indexOf(QStringView name)
{
    return table().byName.value(name.toString(), -1);
}

int categoryIndex(int category, QStringView part)
{
    const auto at = std::find(kCategoryParts.begin(), kCategoryParts.end(), part);
    if (at == kCategoryParts.end())
        return -1;
    // Example: category 2, part "container", with 40 table entries gives 40 + 6 + 1 = 47.
    if (category < 0 || category >= kCategories)
        category = 0;
    return int(table().named.size()) + category * 3 + int(at - kCategoryParts.begin());
}

int avatarIndex(const QString &key, QStringView part)
{
    const auto at = std::find(kAvatarParts.begin(), kAvatarParts.end(), part);
    if (at == kAvatarParts.end())
        return -1;
    // Example: a key hashed to pair 3, part "foreground", with 40 entries gives 40 + 15 + 6 + 1 =
    // 62.
    return int(table().named.size()) + kCategories * 3 + SorelTokens::avatarIndex(key, kAvatars) * 2
        + int(at - kAvatarParts.begin());
}

void fill(const ColorScheme &colors, const SorelTokens &tokens, QList<QColor> &out)
{
    const Table &t = table();
    // Sized to the same total the index functions assume: entries + 15 + 16.
    out.resize(t.named.size() + kCategories * 3 + kAvatars * 2);
    qsizetype i = 0;
    for (const Named &n : t.named) {
        QColor c = n.fromTokens ? n.property.readOnGadget(&tokens).value<QColor>()
                                : n.property.readOnGadget(&colors).value<QColor>();
        // Full-strength entries are copied as read, and others pass through the same fading as
        // ThemeColors' slots.
        out[i++] = n.strength < 1.0 ? ThemeColors::faded(c, n.strength) : c;
    }
    for (int c = 0; c < kCategories; ++c) {
        const CategoryColors cc = tokens.category(c);
        out[i++] = cc.accent;
        out[i++] = cc.container;
        out[i++] = cc.onContainer;
    }
    for (int a = 0; a < kAvatars; ++a) {
        // QList::value gives a default pair for positions past a shorter avatar list, so the
        // layout stays 16 long.
        const AvatarColors pair = tokens.avatars.value(a);
        out[i++] = pair.background;
        out[i++] = pair.foreground;
    }
}

} // namespace velmo::theme_slots
