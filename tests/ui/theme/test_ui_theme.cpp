// The design system's values against the design tables, the avatar hash, the theme interpolation,
// and the system mode: the desktop portal's colour scheme on a private session bus, followed live.

#include "harness.h"
#include "ui/theme/sorel_theme.h"
#include "ui/theme/sorel_tokens.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QGuiApplication>
#include <QImage>
#include <QMetaProperty>
#include <QPainter>
#include <QPalette>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

using namespace velmo;

namespace {

// Reads a table value as 0xAARRGGBB, alpha in the top byte. QColor::fromRgba keeps that alpha, so
// a row such as the scrim's can be partly transparent, and a zero-alpha row stays fully
// transparent.
QColor argb(quint32 v)
{
    return QColor::fromRgba(v);
}

// A colour slot of a gadget by its QML name ("important.accent" reaches into CategoryColors).
QColor slot(const QMetaObject &meta, const void *gadget, const QString &path)
{
    // Splits the QML path at dots. Only the first two parts are ever used, so a path reaches at
    // most one level into a CategoryColors field, e.g. "spam.container" becomes "spam", then
    // "container".
    const QStringList parts = path.split(QLatin1Char('.'));
    const int index = meta.indexOfProperty(parts[0].toLatin1().constData());
    // An unknown property name gives index -1. The result is then an invalid QColor, which
    // tokens() reports as "no such token".
    if (index < 0)
        return {};
    // readOnGadget trusts that the pointer is an object of the type `meta` describes. Every caller
    // passes the staticMetaObject matching the gadget it points at.
    const QVariant value = meta.property(index).readOnGadget(gadget);
    // A single part is read as a colour directly. A property of another type would convert to an
    // invalid QColor.
    if (parts.size() == 1)
        return value.value<QColor>();
    // With a second part, the first property is taken to hold CategoryColors. The recursion then
    // reads the field from this local copy, using the nested type's own meta-object.
    const CategoryColors colors = value.value<CategoryColors>();
    return slot(CategoryColors::staticMetaObject, &colors, parts[1]);
}

// Compares 8-bit channels, alpha included, within a tolerance of 1 by default. This absorbs
// rounding when an interpolated float channel is stored: halfway between red 10 and 25 is 17.5,
// which may come back as 17 or 18.
bool near(const QColor &a, const QColor &b, int tolerance = 1)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

// Formats as #aarrggbb, so a failed QCOMPARE prints both colours, alpha included. Comparing these
// strings compares at 8-bit precision.
QString hex(const QColor &c)
{
    return c.name(QColor::HexArgb);
}

// The fake desktop portal of tests/support/runner on the private bus.
class Portal {
public:
    // Stopping in the destructor ends the portal even when a failing QVERIFY returns from the test
    // early.
    ~Portal() { stop(); }
    // Passes the starting colour scheme on the portal's command line. It then waits up to 10 s for
    // the process to start and for its first line to read "ready"; a timeout yields an empty line
    // and so fails too.
    bool start(uint scheme)
    {
        _process.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        _process.start(QStringLiteral(VELMO_FAKE_PORTAL), {QStringLiteral("--scheme"), QString::number(scheme)});
        return _process.waitForStarted(10000) && readLine() == "ready";
    }
    // One request per line on the portal's stdin, answered by a line "done". Anything else, or 10
    // s of silence, returns false, so each step can sit inside a QVERIFY.
    bool command(const QByteArray &line)
    {
        _process.write(line + '\n');
        return readLine() == "done";
    }
    void stop()
    {
        // Returns at once when the process has ended, so the explicit stop() and the destructor
        // can both run.
        if (_process.state() == QProcess::NotRunning)
            return;
        // Closing stdin asks the portal to exit. If it has not ended within 3 s it is killed, and
        // the second wait lets the killed process finish.
        _process.closeWriteChannel();
        if (!_process.waitForFinished(3000))
            _process.kill();
        _process.waitForFinished(3000);
    }

private:
    // Waits for a whole line, giving each read up to 10 s. It returns the line trimmed of its
    // newline, or an empty array on timeout, which matches neither "ready" nor "done".
    QByteArray readLine()
    {
        while (!_process.canReadLine())
            if (!_process.waitForReadyRead(10000))
                return {};
        return _process.readLine().trimmed();
    }
    QProcess _process;
};

// Lets every reply the theme is waiting for arrive: a synchronous round trip on the same bus comes
// back after the replies to calls sent before it.
void drainBus()
{
    // The answer is ignored. Only the blocking round trip's ordering matters.
    QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus"));
    // Replies that arrived during the round trip are handed over as queued events. A few
    // event-loop passes let the theme handle them, along with any signals they queue in turn.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace

// Private slots run as test cases in declaration order. A slot with a _data partner runs once per
// row added there, with the columns read through QFETCH.
class UiThemeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row holds a slot's light and dark values as 0xAARRGGBB. The row is named after the
    // slot, so a failure names it.
    void colorSchemeSlots_data()
    {
        QTest::addColumn<QString>("slot");
        QTest::addColumn<quint32>("light");
        QTest::addColumn<quint32>("dark");
        const struct {
            const char *slot;
            quint32 light, dark;
        } rows[] = {
            {"primary", 0xFF5048E5, 0xFF8183F8},
            {"secondary", 0xFF5048E5, 0xFF8183F8},
            {"onPrimary", 0xFFFFFFFF, 0xFF0E111B},
            {"onSecondary", 0xFFFFFFFF, 0xFF0E111B},
            {"primaryContainer", 0xFFEEF0FF, 0xFF23224A},
            {"secondaryContainer", 0xFFEEF0FF, 0xFF23224A},
            {"onPrimaryContainer", 0xFF3732A3, 0xFFC7CBFE},
            {"onSecondaryContainer", 0xFF3732A3, 0xFFC7CBFE},
            {"tertiary", 0xFFDB8B0B, 0xFFF5A524},
            {"onTertiary", 0xFF0E111B, 0xFF0E111B},
            {"tertiaryContainer", 0xFFFFF8EB, 0xFF33260F},
            {"onTertiaryContainer", 0xFF6B3E0C, 0xFFFFD98A},
            {"error", 0xFFC6372F, 0xFFF2817A},
            {"onError", 0xFFFFFFFF, 0xFF0E111B},
            {"errorContainer", 0xFFFFF3F2, 0xFF3A0B09},
            {"onErrorContainer", 0xFF882722, 0xFFFFCDC9},
            {"surface", 0xFFF6F7FA, 0xFF0D1018},
            {"onSurface", 0xFF1E2333, 0xFFEFF1F6},
            {"surfaceContainerLowest", 0xFFFFFFFF, 0xFF0D1018},
            {"surfaceContainerLow", 0xFFFFFFFF, 0xFF151923},
            {"surfaceContainer", 0xFFF7F8FB, 0xFF1C212D},
            {"surfaceContainerHigh", 0xFFEFF1F6, 0xFF252B38},
            {"surfaceContainerHighest", 0xFFE1E4EC, 0xFF303746},
            {"onSurfaceVariant", 0xFF474E5F, 0xFFC9CEDA},
            {"outline", 0xFFC9CEDA, 0xFF303746},
            {"outlineVariant", 0xFFE1E4EC, 0xFF252B38},
            {"shadow", 0xFF0E111B, 0xFF000000},
            {"scrim", 0x7A0E111B, 0xA3000000},
            {"inverseSurface", 0xFF1E2333, 0xFFEFF1F6},
            {"onInverseSurface", 0xFFEFF1F6, 0xFF1E2333},
            {"inversePrimary", 0xFFA5A9FC, 0xFF433BCA},
        };
        for (const auto &row : rows)
            QTest::newRow(row.slot) << QString::fromLatin1(row.slot) << row.light << row.dark;
    }

    // Reads the named slot from both built-in schemes through the meta-object and compares them as
    // hex strings. The lookup goes by property name, so the test follows whatever ColorScheme
    // exposes to QML.
    void colorSchemeSlots()
    {
        QFETCH(QString, slot);
        QFETCH(quint32, light);
        QFETCH(quint32, dark);
        const ColorScheme l = ColorScheme::forLight();
        const ColorScheme d = ColorScheme::forDark();
        QCOMPARE(hex(::slot(ColorScheme::staticMetaObject, &l, slot)), hex(argb(light)));
        QCOMPARE(hex(::slot(ColorScheme::staticMetaObject, &d, slot)), hex(argb(dark)));
    }

    // Counts only properties of type QColor, leaving out the dark flag and anything else. 31 is
    // the number of rows in colorSchemeSlots_data, so adding a slot fails here until the table
    // gains its row.
    void everySchemeSlotIsInTheTable()
    {
        // A slot added to ColorScheme without a row above would go unchecked.
        int colours = 0;
        for (int i = 0; i < ColorScheme::staticMetaObject.propertyCount(); ++i)
            colours += ColorScheme::staticMetaObject.property(i).metaType() == QMetaType::fromType<QColor>();
        QCOMPARE(colours, 31);
        // The dark flag travels with the scheme itself, separate from its colours.
        QVERIFY(!ColorScheme::forLight().dark);
        QVERIFY(ColorScheme::forDark().dark);
    }

    // Same shape as the scheme table. Dotted names reach a field of a CategoryColors property
    // through slot().
    void tokens_data()
    {
        QTest::addColumn<QString>("slot");
        QTest::addColumn<quint32>("light");
        QTest::addColumn<quint32>("dark");
        const struct {
            const char *slot;
            quint32 light, dark;
        } rows[] = {
            {"textMuted", 0xFF5F6779, 0xFFA0A7B8},
            {"textFaint", 0xFFA0A7B8, 0xFF5F6779},
            {"accent", 0xFF433BCA, 0xFFA5A9FC},
            {"inputBorder", 0xFF7C8496, 0xFF5F6779},
            {"focusRing", 0xFF6563F1, 0xFF8183F8},
            {"success", 0xFF138755, 0xFF4CC38A},
            {"amber", 0xFFF5A524, 0xFFF5A524},
            {"ink", 0xFF0E111B, 0xFF0E111B},
            {"important.accent", 0xFF5048E5, 0xFF8183F8},
            {"important.container", 0xFFEEF0FF, 0xFF23224A},
            {"important.onContainer", 0xFF3732A3, 0xFFC7CBFE},
            {"codes.accent", 0xFFDB8B0B, 0xFFF5A524},
            {"codes.container", 0xFFFFF8EB, 0xFF33260F},
            {"codes.onContainer", 0xFF6B3E0C, 0xFFFFD98A},
            {"notifications.accent", 0xFF0F95BA, 0xFF2BB2D6},
            {"notifications.container", 0xFFEBFAFD, 0xFF0E2B38},
            {"notifications.onContainer", 0xFF124C63, 0xFFA0E3F3},
            {"newsletters.accent", 0xFFEC3B6E, 0xFFF96890},
            {"newsletters.container", 0xFFFFF1F4, 0xFF3A1424},
            {"newsletters.onContainer", 0xFF8F1540, 0xFFFFC9D7},
            {"spam.accent", 0xFFE2534B, 0xFFF2817A},
            {"spam.container", 0xFFFFF3F2, 0xFF3A1513},
            {"spam.onContainer", 0xFF882722, 0xFFFFCDC9},
            {"qrPlate", 0xFFFFFFFF, 0xFFFFFFFF},
            {"qrPlateBorder", 0xFFE1E4EC, 0x00000000},
            {"swipeRead", 0xFF5048E5, 0xFF6563F1},
            {"swipeArchive", 0xFF138755, 0xFF22A66B},
            {"swipeDanger", 0xFFC6372F, 0xFFE2534B},
            {"gradientStart", 0xFF6563F1, 0xFF6563F1},
            {"gradientEnd", 0xFF433BCA, 0xFF3732A3},
        };
        for (const auto &row : rows)
            QTest::newRow(row.slot) << QString::fromLatin1(row.slot) << row.light << row.dark;
    }

    void tokens()
    {
        QFETCH(QString, slot);
        QFETCH(quint32, light);
        QFETCH(quint32, dark);
        const SorelTokens l = SorelTokens::forLight();
        const SorelTokens d = SorelTokens::forDark();
        const QColor lc = ::slot(SorelTokens::staticMetaObject, &l, slot);
        const QColor dc = ::slot(SorelTokens::staticMetaObject, &d, slot);
        // Catches a misspelt or missing token before the comparisons, since slot() returns an
        // invalid colour for it.
        QVERIFY2(lc.isValid() && dc.isValid(), "no such token");
        QCOMPARE(hex(lc), hex(argb(light)));
        // Transparent is transparent whatever its colour channels.
        QCOMPARE(dc.alpha() == 0 ? QStringLiteral("transparent") : hex(dc),
                 argb(dark).alpha() == 0 ? QStringLiteral("transparent") : hex(argb(dark)));
    }

    // Pairs are listed as background then foreground, eight per theme, and checked position by
    // position. avatarIndex picks a position, and that position must mean the same pair in both
    // themes.
    void avatarPairs()
    {
        const quint32 light[8][2] = {{0xFFE0E3FF, 0xFF3732A3}, {0xFFCFF2FA, 0xFF124C63}, {0xFFFFE2E9, 0xFF8F1540},
                                     {0xFFFFEDC7, 0xFF6B3E0C}, {0xFFDDF5E7, 0xFF0F6B45}, {0xFFEDE4FF, 0xFF5B3BA8},
                                     {0xFFFFE8D9, 0xFF9A4316}, {0xFFE1E4EC, 0xFF30364A}};
        const quint32 dark[8][2] = {{0xFF2B2A5E, 0xFFC7CBFE}, {0xFF103545, 0xFFA0E3F3}, {0xFF451A2C, 0xFFFFC9D7},
                                    {0xFF3D2D10, 0xFFFFD98A}, {0xFF14382A, 0xFFA8E8C6}, {0xFF33275A, 0xFFD7C8FF},
                                    {0xFF45271A, 0xFFFFCDAE}, {0xFF30364A, 0xFFE1E4EC}};
        const SorelTokens l = SorelTokens::forLight();
        const SorelTokens d = SorelTokens::forDark();
        QCOMPARE(l.avatars.size(), 8);
        QCOMPARE(d.avatars.size(), 8);
        for (int i = 0; i < 8; ++i) {
            QCOMPARE(hex(l.avatars[i].background), hex(argb(light[i][0])));
            QCOMPARE(hex(l.avatars[i].foreground), hex(argb(light[i][1])));
            QCOMPARE(hex(d.avatars[i].background), hex(argb(dark[i][0])));
            QCOMPARE(hex(d.avatars[i].foreground), hex(argb(dark[i][1])));
        }
        // Only the gradient's length is checked here. Its stops are compared by name in the token
        // table.
        QCOMPARE(l.gradient.size(), 2);
        QCOMPARE(d.gradient.size(), 2);
    }

    void shadows()
    {
        const SorelTokens l = SorelTokens::forLight();
        // The lists are compared with Shadow's operator== element by element, so order and count
        // matter as much as the values.
        const QList<Shadow> card{{argb(0x0A0E111B), {0, 1}, 2, 0}, {argb(0x1A0E111B), {0, 6}, 20, -10}};
        const QList<Shadow> bar{{argb(0x0A0E111B), {0, -1}, 0, 0}, {argb(0x240E111B), {0, -8}, 24, -12}};
        const QList<Shadow> soft{{argb(0x080E111B), {0, 1}, 4, 0}};
        QVERIFY(l.cardShadow == card);
        QVERIFY(l.barShadow == bar);
        QVERIFY(l.softShadow == soft);
        const SorelTokens d = SorelTokens::forDark();
        // The dark theme has no shadows at all. shadowLevel reads 1 for light and 0 for dark, the
        // two ends that lerp blends between.
        QVERIFY(d.cardShadow.isEmpty() && d.barShadow.isEmpty() && d.softShadow.isEmpty());
        QCOMPARE(l.shadowLevel(), 1.0);
        QCOMPARE(d.shadowLevel(), 0.0);
    }

    // Columns are pixel size, line height, QFont weight on the 100–900 scale, and letter spacing
    // in pixels.
    void typeScale_data()
    {
        QTest::addColumn<QString>("style");
        QTest::addColumn<int>("size");
        QTest::addColumn<double>("line");
        QTest::addColumn<int>("weight");
        QTest::addColumn<double>("spacing");
        QTest::newRow("displaySmall") << "displaySmall" << 40 << 44.0 << 700 << -0.8;
        QTest::newRow("headlineMedium") << "headlineMedium" << 30 << 36.0 << 700 << -0.5;
        QTest::newRow("headlineSmall") << "headlineSmall" << 22 << 28.0 << 700 << -0.22;
        QTest::newRow("titleLarge") << "titleLarge" << 18 << 24.0 << 700 << -0.1;
        QTest::newRow("titleMedium") << "titleMedium" << 16 << 22.0 << 600 << 0.0;
        QTest::newRow("titleSmall") << "titleSmall" << 15 << 20.0 << 700 << 0.0;
        QTest::newRow("bodyLarge") << "bodyLarge" << 15 << 22.0 << 400 << 0.0;
        QTest::newRow("bodyMedium") << "bodyMedium" << 14 << 20.0 << 400 << 0.0;
        QTest::newRow("bodySmall") << "bodySmall" << 13 << 18.0 << 400 << 0.0;
        QTest::newRow("labelLarge") << "labelLarge" << 15 << 20.0 << 600 << 0.0;
        QTest::newRow("labelMedium") << "labelMedium" << 13 << 16.0 << 600 << 0.1;
        QTest::newRow("labelSmall") << "labelSmall" << 11 << 14.0 << 700 << 0.4;
        QTest::newRow("code") << "code" << 30 << 36.0 << 700 << 4.0;
    }

    void typeScale()
    {
        QFETCH(QString, style);
        QFETCH(int, size);
        QFETCH(double, line);
        QFETCH(int, weight);
        QFETCH(double, spacing);
        const SorelTypography &scale = SorelTypography::scale();
        // Looks the style up by property name on the scale gadget. A row naming no property stops
        // at the QVERIFY below instead of reading from index -1.
        const int index = SorelTypography::staticMetaObject.indexOfProperty(style.toLatin1().constData());
        QVERIFY(index >= 0);
        const TextStyle s = SorelTypography::staticMetaObject.property(index).readOnGadget(&scale).value<TextStyle>();
        QCOMPARE(s.font.pixelSize(), size);
        QCOMPARE(s.lineHeight, line);
        // Qt 6 QFont weights are numbered like CSS, so 700 is Bold and 600 DemiBold.
        QCOMPARE(int(s.font.weight()), weight);
        QCOMPARE(s.letterSpacing, spacing);
        // QFont keeps spacing in 1/64 px.
        QVERIFY(std::abs(s.font.letterSpacing() - spacing) <= 1.0 / 64);
        QCOMPARE(s.font.family(), QStringLiteral("Sorel Manrope"));
    }

    // The upper- and lower-case rows check that case folding happens before hashing. The non-BMP
    // rows check that a character taking two UTF-16 code units folds too. The empty key expects
    // the first pair.
    void avatarFor_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("index");
        // Indexes worked out by hand from the UTF-16 code units of the lower-cased key.
        QTest::newRow("a: h = 97, the second pair") << QStringLiteral("a") << 1;
        QTest::newRow("upper-case A is the same key") << QStringLiteral("A") << 1;
        QTest::newRow("an address") << QStringLiteral("ivan@mail.ru") << 4;
        QTest::newRow("an address in capitals") << QStringLiteral("Ivan@Mail.RU") << 4;
        QTest::newRow("longer than 31 bits") << QStringLiteral("anna.petrova@example.com") << 6;
        QTest::newRow("much longer") << QStringLiteral("zhenya+newsletter@very-long-domain-name.example.org") << 1;
        QTest::newRow("non-BMP small letter (two code units)") << QString::fromUcs4(U"\U00010428") << 7;
        QTest::newRow("its capital lower-cases to it") << QString::fromUcs4(U"\U00010400") << 7;
        QTest::newRow("non-BMP inside an address") << QString::fromUcs4(U"\U00010400X@Y.ru") << 7;
        QTest::newRow("emoji local part") << QString::fromUcs4(U"\U0001F600@x.ru") << 6;
        QTest::newRow("empty") << QString() << 0;
    }

    void avatarFor()
    {
        QFETCH(QString, key);
        QFETCH(int, index);
        // avatarIndex is static and theme-independent. The two lines below tie avatarFor to that
        // same position in each theme's list.
        QCOMPARE(SorelTokens::avatarIndex(key), index);
        // The same pair position in both themes.
        QVERIFY(SorelTokens::forLight().avatarFor(key) == SorelTokens::forLight().avatars[index]);
        QVERIFY(SorelTokens::forDark().avatarFor(key) == SorelTokens::forDark().avatars[index]);
    }

    // The two ends, where lerp must return its inputs exactly, and the midpoint, where the shadow
    // fade is checked.
    void lerp_data()
    {
        QTest::addColumn<double>("t");
        QTest::newRow("0") << 0.0;
        QTest::newRow("1/2") << 0.5;
        QTest::newRow("1") << 1.0;
    }

    void lerp()
    {
        QFETCH(double, t);
        const SorelTokens l = SorelTokens::forLight();
        const SorelTokens d = SorelTokens::forDark();
        // `k` is the light tokens blended toward the dark ones by t.
        const SorelTokens k = l.lerp(d, t);
        if (t == 0)
            QVERIFY(k == l);
        if (t == 1)
            QVERIFY(k == d);
        // A straight linear blend of each float channel, alpha included. At t = 0.5, red channels
        // of 0.2 and 0.6 give 0.4. Results are compared through near() to allow 8-bit rounding.
        auto expect = [t](const QColor &a, const QColor &b) {
            return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                                    a.blueF() + (b.blueF() - a.blueF()) * t,
                                    a.alphaF() + (b.alphaF() - a.alphaF()) * t);
        };
        // Every colour slot, category colours included, channel by channel.
        for (int i = 0; i < SorelTokens::staticMetaObject.propertyCount(); ++i) {
            const QMetaProperty p = SorelTokens::staticMetaObject.property(i);
            QStringList paths;
            // A colour property is checked by its own name, and a CategoryColors property expands
            // to its three fields. Any other type, such as a list, yields no paths here and is
            // skipped.
            if (p.metaType() == QMetaType::fromType<QColor>())
                paths << QString::fromLatin1(p.name());
            else if (p.metaType() == QMetaType::fromType<CategoryColors>())
                for (const char *f : {"accent", "container", "onContainer"})
                    paths << QString::fromLatin1(p.name()) + QLatin1Char('.') + QString::fromLatin1(f);
            for (const QString &path : paths) {
                const QColor got = slot(SorelTokens::staticMetaObject, &k, path);
                const QColor want = expect(slot(SorelTokens::staticMetaObject, &l, path),
                                           slot(SorelTokens::staticMetaObject, &d, path));
                QVERIFY2(near(got, want),
                         qPrintable(path + QStringLiteral(": ") + hex(got) + QStringLiteral(" != ") + hex(want)));
            }
        }
        // Lists are checked separately. The sizes must stay at 8 and 2, and each avatar colour
        // must blend like a plain slot; the gradient's stops are not blended-checked.
        QCOMPARE(k.avatars.size(), 8);
        QCOMPARE(k.gradient.size(), 2);
        for (int i = 0; i < 8; ++i) {
            QVERIFY(near(k.avatars[i].background, expect(l.avatars[i].background, d.avatars[i].background)));
            QVERIFY(near(k.avatars[i].foreground, expect(l.avatars[i].foreground, d.avatars[i].foreground)));
        }
        // The shadows fade out toward the dark theme, which has none.
        if (t == 0.5) {
            // At ½ the dark side has no shadows, yet k keeps light's two card shadows. The
            // second's alpha 0x1A = 26 halves to 13 while its offset stays (0, 6), so only the
            // opacity fades.
            QCOMPARE(k.cardShadow.size(), 2);
            QVERIFY(std::abs(k.cardShadow[1].color.alpha() - 13) <= 1);
            QCOMPARE(k.cardShadow[1].offset, QPointF(0, 6));
            // Halfway between light's 1.0 and dark's 0.0.
            QCOMPARE(k.shadowLevel(), 0.5);
            // And back: the fade from dark to light at ½ is the same picture.
            QVERIFY(std::abs(d.lerp(l, 0.5).shadowLevel() - 0.5) < 0.01);
            // ColorScheme's blend is static, taking both schemes. Only the surface slot is sampled
            // here.
            const ColorScheme s = ColorScheme::lerp(ColorScheme::forLight(), ColorScheme::forDark(), 0.5);
            QVERIFY(near(s.surface, expect(ColorScheme::forLight().surface, ColorScheme::forDark().surface)));
        }
    }

    // Skipped when the runner did not build the fake portal, since its path comes in as
    // VELMO_FAKE_PORTAL.
    void systemMode()
    {
#ifndef VELMO_FAKE_PORTAL
        QSKIP("the fake portal is built with the runner");
#else
        test::SessionBus bus;
        QVERIFY2(bus.start(false, false), qPrintable(bus.error()));
        // Everything below talks to this test-owned bus through QDBusConnection::sessionBus().
        QVERIFY(QDBusConnection::sessionBus().isConnected());

        // No portal on the bus: light.
        {
            // Mode 0 follows the system. With nothing answering on the bus, the theme must still
            // be light once the bus has replied.
            SorelTheme theme;
            theme.setAnimated(false);
            QCOMPARE(theme.mode(), 0);
            drainBus();
            QVERIFY(!theme.dark());
            QVERIFY(theme.colors() == ColorScheme::forLight());
        }

        Portal portal;
        // Portal schemes use the desktop convention of 0 for no preference, 1 for prefer dark and
        // 2 for prefer light. The theme's own modes differ: 1 is light and 2 is dark.
        QVERIFY(portal.start(1));
        // Made after the portal reports ready, so its first query finds it. The QTRY_ checks wait
        // because the answer comes back asynchronously.
        SorelTheme theme;
        // The portal says 1, prefer dark.
        QTRY_VERIFY(theme.dark());
        QTRY_VERIFY(theme.colors() == ColorScheme::forDark());
        QVERIFY(theme.tokens() == SorelTokens::forDark());

        // A change on the desktop flips it live, with the cross-fade.
        QSignalSpy fading(&theme, &SorelTheme::animatingChanged);
        QVERIFY(portal.command("set 2"));
        QTRY_VERIFY(!theme.dark());
        QVERIFY(theme.animating() || !fading.isEmpty());
        QTRY_VERIFY(theme.colors() == ColorScheme::forLight());
        QVERIFY(portal.command("noise"));
        // Going from 2 to 0 leaves the theme light either way, so QTRY_VERIFY would pass before
        // the change is even handled. drainBus makes sure the signal has been processed first.
        QVERIFY(portal.command("set 0")); // no preference counts as light
        drainBus();
        QVERIFY(!theme.dark());
        QVERIFY(portal.command("set 1"));
        QTRY_VERIFY(theme.dark());

        // A chosen mode wins over the desktop, and system follows it again.
        theme.setMode(1);
        QVERIFY(!theme.dark());
        QVERIFY(portal.command("set 2"));
        QVERIFY(portal.command("set 1"));
        drainBus();
        QVERIFY(!theme.dark());
        theme.setMode(0);
        QTRY_VERIFY(theme.dark()); // the last "set 1" may still be on its way
        // Stopped explicitly before the bus helper goes out of scope. Its destructor would
        // otherwise stop the portal only after the bus is gone.
        portal.stop();
#endif
    }

    // After systemMode: a theme made earlier would have opened the session bus before its test's.
    // Qt's own controls (the fallback file dialog) take the theme's colours, light and dark: its
    // chosen row is the app's primary container, never white on Qt's light blue.
    void qtControlsTakeTheThemeColours()
    {
        // Walks light, dark, then light again, so a palette that only ever changes one way fails
        // on the return.
        SorelTheme theme;
        theme.setAnimated(false);
        for (const int mode : {1, 2, 1}) {
            theme.setMode(mode);
            QTRY_VERIFY(theme.dark() == (mode == 2));
            const ColorScheme c = mode == 2 ? ColorScheme::forDark() : ColorScheme::forLight();
            // Waits here because the application palette may be updated after dark() has already
            // flipped.
            QTRY_COMPARE(QGuiApplication::palette().color(QPalette::Highlight), c.primaryContainer);
            const QPalette p = QGuiApplication::palette();
            QCOMPARE(p.color(QPalette::HighlightedText), c.onPrimaryContainer);
            QCOMPARE(p.color(QPalette::Window), c.surfaceContainerLow);
            QCOMPARE(p.color(QPalette::Text), c.onSurface);
            QVERIFY(p.color(QPalette::HighlightedText) != QColor(Qt::white));
        }
    }

    // The heart row carries U+FE0F, which asks for emoji rather than text presentation.
    void emojiInColour_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("grinning face") << QStringLiteral("\U0001F600");
        QTest::newRow("heart") << QStringLiteral("\u2764\uFE0F");
        QTest::newRow("thumbs up") << QStringLiteral("\U0001F44D");
    }

    // An emoji in the app's type shows in colour (the colour emoji font before any outline one).
    void emojiInColour()
    {
        QFETCH(QString, text);
        SorelTheme::ensureFonts();
        // Black text on a white canvas anti-aliases only to greys. Any clearly saturated pixel
        // must therefore come from a colour glyph.
        QImage image(96, 96, QImage::Format_ARGB32);
        image.fill(Qt::white);
        {
            QPainter painter(&image);
            QFont font(SorelTypography::family());
            font.setPixelSize(48);
            painter.setFont(font);
            painter.setPen(Qt::black);
            painter.drawText(image.rect(), Qt::AlignCenter, text);
        }
        int coloured = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Saturation and value run 0–255. Greys have saturation 0, and the value floor
                // leaves out near-black pixels whose hue means little.
                if (c.saturation() > 120 && c.value() > 80)
                    ++coloured;
            }
        }
        // 200 of the 9216 pixels is a small share. A coloured 48 px glyph passes it easily, while
        // stray coloured edge pixels do not.
        QVERIFY2(coloured > 200, qPrintable(QStringLiteral("%1 coloured pixels").arg(coloured)));
    }
};

// Creates the application object the palette and painting checks need, then runs every private
// slot in declaration order. That order is what places qtControlsTakeTheThemeColours after
// systemMode.
QTEST_MAIN(UiThemeTest)
#include "test_ui_theme.moc"
