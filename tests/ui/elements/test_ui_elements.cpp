// The shared interface elements: initials, the category table, the card and bottom-bar frames in both
// themes (read back from the rendered window), colours that follow the theme, and text from mail shown
// as plain text without loading anything.

#include "qml_window.h"
#include "quillbase/records/mail_summary.h"
#include "ui/elements/mail_categories.h"
#include "ui/elements/sender_initials.h"
#include "ui/theme/sorel_theme.h"
#include "ui/theme/svg_icon.h"

#include <QFontMetricsF>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QTcpServer>
#include <QTest>

using namespace velmo;
using velmo::test::QmlWindow;
using velmo::test::StepDriver;

namespace {

// Largest per-channel difference between two colours, ignoring alpha: for (10, 20, 30) against
// (12, 25, 29) the channel gaps are 2, 5 and 1, so the result is 5. Pixel checks below use it as a
// tolerance for antialiasing and blending.
int distance(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// Turns text into a quoted, escaped literal that can be pasted into QML source. It writes the
// one-element JSON array compactly and then drops the enclosing brackets: for a"b the array is
// ["a\"b"], and trimming one character from each end leaves "a\"b".
QByteArray jsString(const QString &text)
{
    return QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
}

} // namespace

// Each test slot with a _data partner runs once per row added there, reading that row's columns
// through QFETCH.
class UiElementsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rows fix the splitting rule. Letters, digits and combining marks make up words.
    // Everything else, including punctuation, emoji, flags and markup brackets, acts as a blank.
    // Only the first two words count, and letters come out upper-cased.
    void initials_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("initials");
        QTest::newRow("hyphen is a blank, first two parts count")
            << QStringLiteral("Анна-Мария Петрова") << QStringLiteral("anna@example.ru") << QStringLiteral("АМ");
        QTest::newRow("no name: the local part, point as blank")
            << QString() << QStringLiteral("ivan.petrov@example.ru") << QStringLiteral("IP");
        // A name with no letter or digit gives "@" rather than falling back to the address, unlike
        // the row above where the name is empty.
        QTest::newRow("punctuation only")
            << QStringLiteral("!!! ... ???") << QStringLiteral("x@y.ru") << QStringLiteral("@");
        QTest::newRow("emoji only") << QStringLiteral("😀 🎉") << QStringLiteral("x@y.ru") << QStringLiteral("@");
        QTest::newRow("one word") << QStringLiteral("анна") << QStringLiteral("a@b.ru") << QStringLiteral("А");
        QTest::newRow("three words") << QStringLiteral("john ronald tolkien") << QStringLiteral("j@b.ru")
                                     << QStringLiteral("JR");
        // A leading digit counts like a letter, so "3M" gives 3.
        QTest::newRow("digits count") << QStringLiteral("3M Россия") << QStringLiteral("a@b.ru")
                                      << QStringLiteral("3Р");
        QTest::newRow("runs of white space")
            << QStringLiteral("  Олег \t\n Ким ") << QStringLiteral("o@b.ru") << QStringLiteral("ОК");
        // Decomposed: the combining mark stays with its letter (one grapheme) and does not split the word.
        QTest::newRow("decomposed letter")
            << QString::fromUtf8("E\u0301lodie Durand") << QStringLiteral("e@b.fr") << QString::fromUtf8("E\u0301D");
        // The combining breve keeps the second word joined to its base letter, so the first word
        // stays whole and only its first letter, plus the second word's first letter, remain.
        QTest::newRow("decomposed й inside a word")
            << QString::fromUtf8("Андреи\u0306 Цой") << QStringLiteral("a@b.ru") << QStringLiteral("АЦ");
        // A flag is two regional indicators: a symbol, so a blank.
        QTest::newRow("flag emoji before the name")
            << QString::fromUtf8("🇷🇺 Иван Петров") << QStringLiteral("i@b.ru") << QStringLiteral("ИП");
        // With no white space at all, the flag alone still splits the two words.
        QTest::newRow("flag emoji between the words")
            << QString::fromUtf8("Иван🇷🇺Петров") << QStringLiteral("i@b.ru") << QStringLiteral("ИП");
        QTest::newRow("flag emoji only") << QString::fromUtf8("🇷🇺") << QStringLiteral("i@b.ru") << QStringLiteral("@");
        // A letter outside the BMP is a surrogate pair. The initial must hold both halves, not
        // just the first code unit.
        QTest::newRow("letter outside the BMP")
            << QString::fromUcs4(U"\U0001D400lex Bo") << QStringLiteral("a@b.ru") << QString::fromUcs4(U"\U0001D400B");
        // Tags are not stripped. "<b>Bold</b> <i>x</i>" splits into b, Bold, b, i, x, i, so the
        // first two words give "BB".
        QTest::newRow("markup is just letters")
            << QStringLiteral("<b>Bold</b> <i>x</i>") << QStringLiteral("a@b.ru") << QStringLiteral("BB");
    }

    // Both entry points, the instance method and the static one taking a contact, must agree on
    // every row.
    void initials()
    {
        QFETCH(QString, name);
        QFETCH(QString, address);
        QFETCH(QString, initials);
        QCOMPARE(SenderInitials().initials(name, address), initials);
        // An empty name becomes nullopt, so the contact path sees a contact with no name rather
        // than one with an empty name.
        const MailContact contact(address, name.isEmpty() ? std::nullopt : std::optional<QString>(name));
        QCOMPARE(SenderInitials::of(contact), initials);
    }

    // Indexes 0 to 4 follow the order of allMailCategories, and row 2 is the notifications
    // category used by the icon tint row further down.
    void categories_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("description");
        QTest::newRow("important") << 0 << QStringLiteral("Важное")
                                   << QStringLiteral("Письма от людей и ответы в переписке");
        QTest::newRow("codes") << 1 << QStringLiteral("Коды")
                               << QStringLiteral("Коды подтверждения, сброс пароля, входы в аккаунт");
        QTest::newRow("notifications") << 2 << QStringLiteral("Сервисы")
                                       << QStringLiteral("Заказы, доставка, банки, билеты, соцсети");
        QTest::newRow("newsletters") << 3 << QStringLiteral("Рассылки")
                                     << QStringLiteral("Акции, дайджесты и новостные рассылки");
        QTest::newRow("spam") << 4 << QStringLiteral("Спам")
                              << QStringLiteral("То, что отметил спам-фильтр или вы сами");
    }

    void categories()
    {
        QFETCH(int, index);
        QFETCH(QString, label);
        QFETCH(QString, description);
        MailCategories table;
        QCOMPARE(table.label(index), label);
        QCOMPARE(table.description(index), description);
        // The icon name is printed on failure so a missing SVG can be identified.
        QVERIFY2(SvgIcon::exists(table.icon(index)), qPrintable(table.icon(index)));
        // The table's index and the category enum must line up: index is used directly as a
        // position in allMailCategories.
        const auto category = allMailCategories[size_t(index)];
        QCOMPARE(table.wireName(index), wireName(category));
        // Colours are compared in both token sets, so an index lookup that matched only one theme
        // would still fail.
        for (const SorelTokens &tokens : {SorelTokens::forLight(), SorelTokens::forDark()}) {
            QVERIFY(table.colors(index, tokens) == tokens.category(category));
            QVERIFY(tokens.category(index) == tokens.category(category));
        }
        // all() must give the same label, description and index as the per-index getters, in the
        // same order.
        const QVariantMap row = MailCategories::all().at(index).toMap();
        QCOMPARE(row.value(QStringLiteral("label")).toString(), label);
        QCOMPARE(row.value(QStringLiteral("description")).toString(), description);
        QCOMPARE(row.value(QStringLiteral("index")).toInt(), index);
    }

    // Cards: shadow below in the light theme, a 1 px outline in the dark one; the bottom bar: shadow
    // above in light, top border in dark, and 20 px below its content.
    void framesInBothThemes_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    // The window is switched to the wanted theme before loading, so the grabbed frame shows that
    // theme from the first paint.
    void framesInBothThemes()
    {
        QFETCH(bool, dark);
        QmlWindow w;
        w.setDark(dark);
        QVERIFY2(w.load(R"(
import QtQuick
import Velmo
Rectangle {
    color: SorelTheme.colors.surface
    AppCard { objectName: "card"; x: 40; y: 40; width: 240; height: 100; inset: 16
        Item { objectName: "cardChild"; implicitHeight: 20 } }
    BottomBarFrame { objectName: "bar"; anchors.bottom: parent.bottom; width: parent.width
        Item { objectName: "barChild"; implicitHeight: 64 } }
}
)"),
                 qPrintable(w.error()));
        const QImage image = w.grab();
        // The reference surface is read back from the root Rectangle rather than taken from the
        // scheme, so shadow checks compare against what was actually painted.
        const QRgb surface = w.root()->property("color").value<QColor>().rgb();
        const ColorScheme scheme = dark ? ColorScheme::forDark() : ColorScheme::forLight();

        // Card at (40, 40, 240 × 100): the middle of its top edge, and a point just under it.
        const QRgb cardEdge = image.pixel(160, 40);
        const QRgb underCard = image.pixel(160, 144);
        const QRgb cardInside = image.pixel(160, 90);
        QCOMPARE(QColor(cardInside), scheme.surfaceContainerLow);
        if (dark) {
            QVERIFY2(distance(cardEdge, scheme.outlineVariant.rgb()) <= 2, qPrintable(QColor(cardEdge).name()));
            QCOMPARE(QColor(underCard), QColor(surface));
        } else {
            // In the light theme the edge pixel must match the fill within 1, which shows that no
            // outline is drawn.
            QVERIFY2(distance(cardEdge, cardInside) <= 1, "a border in the light theme");
            // A shadow shows as a pixel more than 2 grey levels darker than the plain surface.
            QVERIFY2(qGray(underCard) < qGray(surface) - 2, "no shadow under the card");
        }
        auto *cardChild = w.find(QStringLiteral("cardChild"));
        // Content sits inside the inset of 16 on each side: the child starts at 40 + 16 = 56 and
        // is 240 − 2 × 16 = 208 wide.
        QCOMPARE(cardChild->mapToScene({0, 0}), QPointF(56, 56));
        QCOMPARE(cardChild->width(), 208.0);

        // Bar: 64 of content and 20 below it, at the bottom of the 480 px window.
        auto *bar = w.find(QStringLiteral("bar"));
        // The bar's height is its content (64) plus 20 below it, which gives 84.
        QCOMPARE(bar->height(), 84.0);
        QCOMPARE(w.find(QStringLiteral("barChild"))->height(), 64.0);
        const int top = int(bar->mapToScene({0, 0}).y());
        // The test window is 480 px high here, so the bar's top sits at 396.
        QCOMPARE(top, 480 - 84);
        const QRgb barTop = image.pixel(200, top);
        const QRgb barInside = image.pixel(200, top + 40);
        const QRgb aboveBar = image.pixel(200, top - 4);
        // The bar's fill differs by theme (surfaceContainer in dark, surfaceContainerLow in
        // light), unlike the card, which uses surfaceContainerLow in both.
        QCOMPARE(QColor(barInside), dark ? scheme.surfaceContainer : scheme.surfaceContainerLow);
        if (dark) {
            QVERIFY2(distance(barTop, scheme.outlineVariant.rgb()) <= 2, qPrintable(QColor(barTop).name()));
            QCOMPARE(QColor(aboveBar), QColor(surface));
        } else {
            QVERIFY2(distance(barTop, barInside) <= 1, "a border in the light theme");
            QVERIFY2(qGray(aboveBar) < qGray(surface) - 2, "no shadow above the bar");
        }
        // Top corners round, bottom corners square.
        QVERIFY(distance(image.pixel(1, top + 1), barInside) > 5);
        QCOMPARE(QColor(image.pixel(1, 478)), QColor(barInside));
    }

    // Colours bound through SorelTheme.tokens follow a theme switch.
    void colorsFollowTheTheme()
    {
        QmlWindow w;
        w.setDark(false);
        QVERIFY2(w.load(R"(
import QtQuick
import Velmo
Item {
    SenderAvatar { objectName: "avatar"; name: "Анна"; address: "a"; diameter: 44 }
    CategoryBadge { objectName: "badge"; y: 60; category: 1 }
    ProviderMark { objectName: "mark"; y: 100; provider: "icloud"; size: 36 }
}
)"),
                 qPrintable(w.error()));
        auto *avatar = w.find(QStringLiteral("avatar"));
        auto *badge = w.find(QStringLiteral("badge"));
        auto *mark = w.find(QStringLiteral("mark"));
        // Both token sets are built in advance, so the values seen after the switch below can be
        // checked against the dark set without reloading.
        const SorelTokens light = SorelTokens::forLight();
        const SorelTokens dark = SorelTokens::forDark();
        // For this name and address the avatar is expected to use palette entry 1. The initials
        // come from the one-word name.
        QCOMPARE(avatar->property("color").value<QColor>(), light.avatars[1].background);
        QCOMPARE(avatar->property("initials").toString(), QStringLiteral("А"));
        // The colours object is fetched once and read again after the switch. Its properties must
        // therefore update in place, and the test does not look the object up a second time.
        auto *badgeColors = badge->property("colors").value<QObject *>();
        QCOMPARE(badgeColors->property("container").value<QColor>(), light.codes.container);
        QCOMPARE(badgeColors->property("accent").value<QColor>(), light.codes.accent);
        QCOMPARE(badge->property("label").toString(), QStringLiteral("Коды"));
        QCOMPARE(mark->property("color").value<QColor>(), light.avatarFor(QStringLiteral("icloud")).background);
        // The theme is switched without reloading the QML, so every check below relies on bindings
        // being re-evaluated.
        w.setDark(true);
        QCOMPARE(avatar->property("color").value<QColor>(), dark.avatars[1].background);
        QCOMPARE(badgeColors->property("container").value<QColor>(), dark.codes.container);
        QCOMPARE(badgeColors->property("onContainer").value<QColor>(), dark.codes.onContainer);
        QCOMPARE(mark->property("color").value<QColor>(), dark.avatarFor(QStringLiteral("icloud")).background);
    }

    // Theme colours written straight from the theme give way to an own colour for good, and an
    // item hidden through a switch shows the new theme's colour.
    void themeColorsAfterASwitch_data()
    {
        // Each row is a QML fragment, and expected is its colour once it has been loaded in light
        // and switched to dark.
        QTest::addColumn<QByteArray>("item");
        QTest::addColumn<QColor>("expected");
        const SorelTokens dark = SorelTokens::forDark();
        const ColorScheme scheme = ColorScheme::forDark();
        // An explicit colour must survive the switch instead of being overwritten with a theme
        // colour.
        QTest::newRow("text's own colour") << QByteArray("AppText { color: '#ff0000' }") << QColor("#ff0000");
        QTest::newRow("text's own bound colour")
            << QByteArray("AppText { color: SorelTheme.tokens.accent }") << dark.accent;
        // A tone names a token slot, so after the switch the text shows the dark textMuted.
        QTest::newRow("text's tone") << QByteArray("AppText { tone: 'textMuted' }") << dark.textMuted;
        QTest::newRow("icon's own colour")
            << QByteArray("Icon { name: 'inbox'; color: '#00ff00' }") << QColor("#00ff00");
        // Category 2 is the notifications category, so the tint resolves to its accent in the dark
        // set.
        QTest::newRow("icon's tint") << QByteArray(
            "Icon { name: 'inbox'; tint.slot: 'category.accent'; tint.category: 2 }")
                                     << dark.notifications.accent;
        // The item is invisible during the switch and is only shown afterwards, so it must not
        // keep the light colour it had when it was hidden.
        QTest::newRow("hidden through the switch")
            << QByteArray("Rectangle { visible: false; ThemeColor on color { slot: 'surface' } }") << scheme.surface;
        QTest::newRow("hidden with its parent")
            << QByteArray("Item { visible: false; Rectangle { objectName: 'inner'; ThemeColor on color { slot: "
                          "'avatar.foreground'; key: 'a' } } }")
            << dark.avatars[1].foreground;
    }

    void themeColorsAfterASwitch()
    {
        QFETCH(QByteArray, item);
        QFETCH(QColor, expected);
        QmlWindow w;
        w.setDark(false);
        // The first object of the row is the one looked at.
        const qsizetype brace = item.indexOf("{ ") + 2;
        item.insert(brace, "objectName: 'item'; ");
        QVERIFY2(w.load("import QtQuick\nimport Velmo\nItem {\n" + item + "\n}\n"), qPrintable(w.error()));
        w.setDark(true);
        QQuickItem *target = w.find(QStringLiteral("item"));
        QVERIFY(target);
        // The item is made visible only after the switch, so the colour read next is the one it
        // takes when shown.
        target->setVisible(true);
        // For the hidden-parent row, the colour checked is the inner Rectangle's, since the outer
        // Item has none.
        if (QQuickItem *inner = w.find(QStringLiteral("inner")))
            target = inner;
        // Colours are compared as #AARRGGBB names. This includes alpha and compares at 8 bits per
        // channel instead of exact floating-point values.
        QCOMPARE(target->property("color").value<QColor>().name(QColor::HexArgb), expected.name(QColor::HexArgb));
    }

    // Through a fade, text keeps following the theme to its end: a Text holds its colour in 8 bits
    // a channel, finer than the fade's steps, which is no colour of its own.
    void toneFollowsAFade()
    {
        QmlWindow w;
        w.setDark(false);
        QVERIFY2(w.load("import QtQuick\nimport Velmo\nItem {\n"
                        "AppText { objectName: 'text'; text: 'a'; tone: 'textMuted' }\n"
                        "Rectangle { objectName: 'box'; ThemeColor on color { slot: 'surface' } }\n}\n"),
                 qPrintable(w.error()));
        // The theme singleton is taken from this window's engine, so changing it affects the items
        // just loaded.
        auto *theme = w.engine().singletonInstance<SorelTheme *>(qmlTypeId("Velmo", 1, 0, "SorelTheme"));
        theme->setAnimated(true);
        // With animation on, the mode change starts a fade instead of applying at once. The
        // expected end values are the dark ones.
        theme->setMode(2);
        QVERIFY(theme->animating());
        // QTRY_VERIFY keeps the event loop running until the fade ends or the default timeout
        // passes.
        QTRY_VERIFY(!theme->animating());
        // At the end of the fade the text must show exactly the dark token, not a last in-between
        // step that was rounded to 8 bits.
        QCOMPARE(w.find(QStringLiteral("text"))->property("color").value<QColor>().name(QColor::HexArgb),
                 SorelTokens::forDark().textMuted.name(QColor::HexArgb));
        QCOMPARE(w.find(QStringLiteral("box"))->property("color").value<QColor>().name(QColor::HexArgb),
                 ColorScheme::forDark().surface.name(QColor::HexArgb));
    }

    // A fade steps what is in the window; a colour outside it (a long list's rows out of view, a
    // page scrolled away) never takes an in-between colour: it keeps the old theme's until its
    // share of the fade's steps gives it the new one, the shares spread over the steps so that the
    // end does not repaint them all in one frame, and every one has the new theme at the end.
    void fadeStepsWhatIsInTheWindow()
    {
        StepDriver clock;
        // Time is advanced only through clock.run. The window lives in an inner scope so that it
        // is destroyed before the clock is uninstalled.
        clock.install();
        {
            QmlWindow w;
            w.setDark(false);
            // The 'in' rectangle sits at the window's origin. The 48 rows sit in a Column at y
            // 2000, well outside the window.
            QVERIFY2(
                w.load("import QtQuick\nimport Velmo\nItem {\n"
                       "Rectangle { objectName: 'in'; width: 20; height: 20; ThemeColor on color { slot: 'surface' "
                       "} }\n"
                       "Column { x: 100; y: 2000; Repeater { model: 48; Rectangle { objectName: 'out' + index; "
                       "width: 20; height: 20; ThemeColor on color { slot: 'surface' } } } }\n}\n"),
                qPrintable(w.error()));
            auto *theme = w.engine().singletonInstance<SorelTheme *>(qmlTypeId("Velmo", 1, 0, "SorelTheme"));
            const auto colour = [&](const QString &name) {
                return w.find(name)->property("color").value<QColor>().name(QColor::HexArgb);
            };
            const QString light = ColorScheme::forLight().surface.name(QColor::HexArgb);
            const QString dark = ColorScheme::forDark().surface.name(QColor::HexArgb);
            // Counts how many of the 48 outside rectangles already show the dark surface. It
            // returns −1 as soon as one shows a colour that is neither light nor dark.
            const auto darkOutside = [&] {
                int n = 0;
                for (int i = 0; i < 48; ++i) {
                    const QString c = colour(QStringLiteral("out%1").arg(i));
                    if (c != light && c != dark)
                        return -1; // an in-between colour
                    n += c == dark ? 1 : 0;
                }
                return n;
            };
            theme->setAnimated(true);
            theme->setMode(2);
            QVERIFY(theme->animating());
            // One pass of the event loop lets the fade start before the first step.
            QCoreApplication::processEvents();
            int before = 0;
            // Six 16 ms steps, 96 ms in total. The count may only grow: −1, or any drop, fails
            // against the previous value, which starts at 0.
            for (int step = 0; step < 6; ++step) {
                clock.run(16);
                const int now = darkOutside();
                QVERIFY2(now >= before, "a colour outside went back or took an in-between colour");
                before = now;
            }
            // After 96 ms the fade must still be running, and the inside rectangle must be caught
            // mid-way.
            QVERIFY(theme->animating());
            QVERIFY2(colour(QStringLiteral("in")) != light && colour(QStringLiteral("in")) != dark,
                     qPrintable(colour(QStringLiteral("in"))));
            // About half of the steps have gone by: some of the colours outside are settled, not all.
            QVERIFY2(before > 0 && before < 48, qPrintable(QString::number(before)));
            // 200 ms more runs the fade to its end. Every rectangle, inside and out, must then
            // show the dark surface.
            clock.run(200);
            QVERIFY(!theme->animating());
            QCOMPARE(colour(QStringLiteral("in")), dark);
            QCOMPARE(darkOutside(), 48);
        }
        clock.uninstall();
    }

    // Text that may come from mail or a server is laid out as plain text: the markup shows as its
    // characters, and the image it names is never fetched.
    void textIsPlain()
    {
        // The server listens on a local port chosen by the system. If any element tried to load
        // the image named in the bait, a connection would reach it.
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost));
        const QString bait = QStringLiteral("<img src=\"http://127.0.0.1:%1/x\">").arg(listener.serverPort());
        // The bait is embedded as an escaped literal, so its quotes do not break the QML source.
        const QByteArray b = jsString(bait);
        QmlWindow w;
        QVERIFY2(w.load(R"(
import QtQuick
import Velmo
Item {
    EmptyView { objectName: "empty"; width: 400; height: 300; icon: "inbox"; title: )"
                            + b + R"(; message: )" + b + R"( }
    SenderAvatar { objectName: "avatar"; y: 300; name: )"
                            + b + R"(; address: )" + b + R"( }
    AppCard { y: 350; width: 200; height: 60; tappable: true; accessibleName: )"
                            + b + R"( }
}
)",
                        {400, 480}),
                 qPrintable(w.error()));
        // Rendering a frame gives any image loading a chance to start before the checks.
        w.grab();
        int checked = 0;
        // Searches every descendant of the root and keeps only Text items whose text is exactly
        // the bait.
        const auto texts = w.root()->findChildren<QQuickItem *>();
        for (QQuickItem *item : texts) {
            if (!item->inherits("QQuickText") || item->property("text").toString() != bait)
                continue;
            QCOMPARE(item->property("textFormat").toInt(), 0); // Text.PlainText
            const QFontMetricsF metrics(item->property("font").value<QFont>());
            // Laid out as plain text, the string is about as wide as its raw characters. As rich
            // text the tag would vanish and the width would fall far below the 10 % tolerance.
            QVERIFY2(std::abs(item->implicitWidth() - metrics.horizontalAdvance(bait))
                         < 0.1 * metrics.horizontalAdvance(bait),
                     "the markup is not laid out as characters");
            ++checked;
        }
        // Only the empty view shows the bait as text; the avatar shows initials and the card uses
        // it only as an accessible name.
        QCOMPARE(checked, 2); // the empty view's title and message
        // The markup splits into words img, src and so on, so the first two give "IS".
        QCOMPARE(w.find(QStringLiteral("avatar"))->property("initials").toString(), QStringLiteral("IS"));
        // Waits 500 ms for a connection; none must arrive, and none may be queued.
        QVERIFY(!listener.waitForNewConnection(500));
        QVERIFY(!listener.hasPendingConnections());
    }

    void emptyViewScrollsWhenAsked()
    {
        QmlWindow w;
        QVERIFY2(w.load(R"(
import QtQuick
import Velmo
Item {
    EmptyView { objectName: "fixed"; width: 200; height: 400; icon: "inbox"; title: "Пусто" }
    EmptyView { objectName: "scrolling"; x: 200; width: 200; height: 400; icon: "inbox"; title: "Пусто"; scrollable: true }
}
)"),
                 qPrintable(w.error()));
        // Without scrollable the view has no flickable at all.
        QVERIFY(w.find(QStringLiteral("fixed"))->property("flickable").value<QObject *>() == nullptr);
        auto *flickable =
            qobject_cast<QQuickItem *>(w.find(QStringLiteral("scrolling"))->property("flickable").value<QObject *>());
        QVERIFY(flickable);
        // The content is at least as tall as the 400 px view, so the view can always be dragged.
        QVERIFY(flickable->property("contentHeight").toDouble() >= 400);
        // Content that fits can still be pulled down (a surrounding pull-to-refresh sees the drag).
        QVERIFY(flickable->property("interactive").toBool());
        // The press falls inside the scrolling view, which spans x 200 to 400. The moves then drag
        // 100 px down in 10 px steps.
        QTest::mousePress(w.window(), Qt::LeftButton, {}, {300, 100});
        for (int y = 110; y <= 200; y += 10)
            QTest::mouseMove(w.window(), {300, y});
        // Dragging down at the top gives a negative contentY, pulled more than 20 px past the
        // start.
        QVERIFY(flickable->property("contentY").toDouble() < -20);
        QTest::mouseRelease(w.window(), Qt::LeftButton, {}, {300, 200});
    }
};

// Creates the application object and runs every private slot in declaration order.
QTEST_MAIN(UiElementsTest)
#include "test_ui_elements.moc"
