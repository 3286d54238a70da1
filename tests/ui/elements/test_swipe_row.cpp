// SwipeActionRow with real mouse events on an offscreen window and a hand-stepped animation clock:
// the rubber band, arming, firing with and without collapsing, a drag caught during the slide-back,
// the two faults (the jump when a drag starts above 80 px, a second firing while collapsing, also when
// the row is destroyed or reused), that vertical drags and taps still reach the list and the row, and
// the armed action's colour, given as a colour or as a theme colour's name.

#include "qml_window.h"
#include "ui/elements/swipe_tracker.h"

#include <QTest>

using namespace velmo;
using velmo::test::QmlWindow;
using velmo::test::StepDriver;

namespace {

const QByteArray kList = R"(
import QtQuick
import Velmo
Item {
    id: root
    property bool withStart: true
    property bool reuse: false
    property string log: ""
    property int taps: 0
    ListView {
        objectName: "list"
        anchors.fill: parent
        reuseItems: root.reuse
        model: ListModel { id: rows; objectName: "rows" }
        Component.onCompleted: { for (let i = 0; i < 40; ++i) rows.append({ key: "m" + i }) }
        delegate: SwipeActionRow {
            id: row
            objectName: "row-" + model.key
            width: ListView.view.width
            key: model.key
            property SwipeAction read: SwipeAction {
                icon: "mark-read"; label: "Прочитано"; color: SorelTheme.tokens.swipeRead
                onTrigger: root.log += "start:" + row.key + ";"
            }
            property SwipeAction archive: SwipeAction {
                icon: "archive"; label: "В архив"; tone: "swipeArchive"; collapses: true
                onTrigger: root.log += "end:" + row.key + ";"
            }
            startAction: root.withStart ? read : null
            endAction: archive
            Rectangle {
                implicitHeight: 72
                color: "transparent"
                Text { anchors.centerIn: parent; text: model.key }
                MouseArea { anchors.fill: parent; onClicked: root.taps++ }
            }
        }
    }
    function removeRow(i) { rows.remove(i) }
}
)";

} // namespace

class SwipeRowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QmlWindow> _w;
    std::unique_ptr<StepDriver> _clock;
    QPoint _at;

    QQuickItem *row(const char *key) { return _w->find(QStringLiteral("row-") + QLatin1String(key)); }
    double offset(QQuickItem *r) { return r->property("offset").toDouble(); }
    bool armed(QQuickItem *r) { return r->property("armed").toBool(); }
    QString log() { return _w->root()->property("log").toString(); }

    // Presses near the row's start (right drags) or end (left drags) and moves 12 px (past the drag threshold, which does not count) toward `dir`.
    void grab(QQuickItem *r, int dir)
    {
        _at = QmlWindow::centre(r);
        _at.setX(dir > 0 ? 30 : int(r->width()) - 30);
        QTest::mousePress(_w->window(), Qt::LeftButton, {}, _at);
        _at.rx() += 12 * dir;
        QTest::mouseMove(_w->window(), _at);
    }
    // Moves the finger `dx` more, in steps of at most 8 px.
    void moveBy(double dx)
    {
        const int steps = std::max(1, int(std::ceil(std::abs(dx) / 8)));
        const QPoint start = _at;
        for (int i = 1; i <= steps; ++i) {
            _at = start + QPoint(int(std::lround(dx * i / steps)), 0);
            QTest::mouseMove(_w->window(), _at);
        }
    }
    void release() { QTest::mouseRelease(_w->window(), Qt::LeftButton, {}, _at); }
    // Steps the clock 1 ms at a time until `r` shows at most `limit` px.
    void settleTo(QQuickItem *r, double limit)
    {
        for (int i = 0; i < 240 && std::abs(offset(r)) > limit; ++i)
            _clock->run(1);
    }

private Q_SLOTS:
    void init()
    {
        _clock = std::make_unique<StepDriver>();
        _clock->install();
        _w = std::make_unique<QmlWindow>();
        QVERIFY2(_w->load(kList), qPrintable(_w->error()));
        QVERIFY(row("m0"));
    }

    void cleanup()
    {
        _w.reset();
        _clock->uninstall();
        _clock.reset();
    }

    void resist_data()
    {
        QTest::addColumn<double>("raw");
        QTest::addColumn<double>("shown");
        QTest::newRow("rest") << 0.0 << 0.0;
        QTest::newRow("follows up to 80") << 50.0 << 50.0;
        QTest::newRow("80 exactly") << 80.0 << 80.0;
        QTest::newRow("100 gives 87") << 100.0 << 87.0;
        QTest::newRow("just before the limit") << 217.0 << 127.95;
        QTest::newRow("250 stops at 128") << 250.0 << 128.0;
        QTest::newRow("left, 100") << -100.0 << -87.0;
        QTest::newRow("left, 40") << -40.0 << -40.0;
        QTest::newRow("left, 1000") << -1000.0 << -128.0;
    }

    void resist()
    {
        QFETCH(double, raw);
        QFETCH(double, shown);
        QCOMPARE(SwipeTracker::_resist(raw), shown);
        // The inverse gives back the raw distance wherever the offset still moves.
        if (std::abs(raw) < 217.14)
            QVERIFY(std::abs(SwipeTracker::_unresist(shown) - raw) < 1e-9);
        else
            QVERIFY(std::abs(std::abs(SwipeTracker::_unresist(shown)) - (80 + 48 / 0.35)) < 1e-9);
    }

    void unresistOfTheCaughtOffset()
    {
        QVERIFY(std::abs(SwipeTracker::_unresist(110) - (80 + 30 / 0.35)) < 1e-9);
        QCOMPARE(SwipeTracker::_unresist(200), SwipeTracker::_unresist(128));
        QCOMPARE(SwipeTracker::_unresist(-90), -SwipeTracker::_unresist(90));
    }

    void onlyEndActionDoesNotMoveRight()
    {
        _w->root()->setProperty("withStart", false);
        auto *r = row("m0");
        grab(r, +1);
        moveBy(100);
        QCOMPARE(offset(r), 0.0);
        QVERIFY(r->property("currentAction").value<QObject *>() == nullptr);
        release();
        // The other way it moves.
        grab(r, -1);
        moveBy(-50);
        QCOMPARE(offset(r), -50.0);
        release();
        _clock->run(300);
        QCOMPARE(log(), QString());
    }

    void rubberBandAndArming_data()
    {
        QTest::addColumn<double>("dx");
        QTest::addColumn<double>("shown");
        QTest::addColumn<bool>("armed");
        QTest::newRow("79 not armed") << 79.0 << 79.0 << false;
        QTest::newRow("80 arms") << 80.0 << 80.0 << true;
        QTest::newRow("100 shows 87") << 100.0 << 87.0 << true;
        QTest::newRow("250 stops at 128") << 250.0 << 128.0 << true;
        QTest::newRow("left 100") << -100.0 << -87.0 << true;
    }

    void rubberBandAndArming()
    {
        QFETCH(double, dx);
        QFETCH(double, shown);
        QFETCH(bool, armed);
        auto *r = row("m0");
        grab(r, dx > 0 ? 1 : -1);
        QVERIFY(r->property("dragging").toBool());
        moveBy(dx);
        QCOMPARE(offset(r), shown);
        QCOMPARE(this->armed(r), armed);
        auto *action = r->property("currentAction").value<QObject *>();
        QVERIFY(action);
        QCOMPARE(action->property("label").toString(),
                 dx > 0 ? QStringLiteral("Прочитано") : QStringLiteral("В архив"));
        release();
    }

    void armedActionShowsItsColour_data()
    {
        QTest::addColumn<int>("dir");
        QTest::addColumn<QString>("token");
        QTest::newRow("colour") << 1 << "swipeRead";
        QTest::newRow("theme colour by name") << -1 << "swipeArchive";
    }

    void armedActionShowsItsColour()
    {
        QFETCH(int, dir);
        QFETCH(QString, token);
        auto *r = row("m0");
        grab(r, dir);
        moveBy(120 * dir);
        QVERIFY(armed(r));
        _clock->run(300);
        const double shown = std::abs(offset(r));
        // Above the action's mark, inside what the moved surface uncovers.
        const int x = dir > 0 ? int(shown / 2) : int(r->width() - shown / 2);
        const QImage image = _w->grab();
        QObject *tokens = _w->engine()
                              .singletonInstance<QObject *>(qmlTypeId("Velmo", 1, 0, "SorelTheme"))
                              ->property("tokens")
                              .value<QObject *>();
        QVERIFY(tokens);
        const QColor expected = tokens->property(token.toLatin1()).value<QColor>();
        QCOMPARE(image.pixelColor(QPoint(x, 4)).name(QColor::HexArgb), expected.name(QColor::HexArgb));
        release();
    }

    void disarmingThenReleaseSlidesBackWithoutFiring()
    {
        auto *r = row("m0");
        grab(r, 1);
        moveBy(80 + 10 / 0.35); // shown 90
        QVERIFY(std::abs(offset(r) - 90) < 0.5);
        QVERIFY(armed(r));
        moveBy(-(80 + 10 / 0.35 - 70)); // back to 70
        QVERIFY(std::abs(offset(r) - 70) < 0.5);
        QVERIFY(!armed(r));
        release();
        _clock->run(120);
        QVERIFY(offset(r) > 0 && offset(r) < 70);
        _clock->run(130);
        QCOMPARE(offset(r), 0.0);
        QCOMPARE(log(), QString());
    }

    void armedWithoutCollapseFiresAtOnceThenSlidesBack()
    {
        auto *r = row("m1");
        grab(r, 1);
        moveBy(100);
        release();
        QCOMPARE(log(), QStringLiteral("start:m1;"));
        QVERIFY(!armed(r));
        QCOMPARE(offset(r), 87.0);
        _clock->run(120);
        QVERIFY(offset(r) > 0 && offset(r) < 87);
        _clock->run(130);
        QCOMPARE(offset(r), 0.0);
        QCOMPARE(r->height(), 72.0);
        QCOMPARE(log(), QStringLiteral("start:m1;"));
    }

    void armedWithCollapseShrinksThenFires()
    {
        auto *r = row("m2");
        grab(r, -1);
        moveBy(-100);
        release();
        QCOMPARE(log(), QString());
        QVERIFY(armed(r)); // stays set, the content stays aside
        QCOMPARE(offset(r), -87.0);
        _clock->run(120);
        QVERIFY(r->height() > 0 && r->height() < 72);
        QCOMPARE(log(), QString());
        _clock->run(130);
        QCOMPARE(r->height(), 0.0);
        QCOMPARE(log(), QStringLiteral("end:m2;"));
        _clock->run(500);
        QCOMPARE(log(), QStringLiteral("end:m2;"));
    }

    void dragDuringSlideBackContinuesFromThere()
    {
        auto *r = row("m0");
        grab(r, 1);
        moveBy(60);
        release();
        settleTo(r, 40);
        const double caught = offset(r);
        QVERIFY2(caught > 39 && caught <= 40, qPrintable(QString::number(caught)));
        grab(r, 1);
        QCOMPARE(offset(r), caught);
        moveBy(5);
        QVERIFY(std::abs(offset(r) - (caught + 5)) < 0.01);
        release();
    }

    // Fault: a drag caught above 80 px used to start from raw = shown and jump back (110 → 90.5).
    void dragCaughtAbove80DoesNotJump()
    {
        auto *r = row("m3");
        grab(r, 1);
        moveBy(250);
        release(); // fires the start action and slides back from 128
        QCOMPARE(log(), QStringLiteral("start:m3;"));
        settleTo(r, 110);
        const double caught = offset(r);
        QVERIFY(caught > 105 && caught <= 110);
        grab(r, 1);
        QVERIFY2(std::abs(offset(r) - caught) < 0.01, qPrintable(QString::number(offset(r))));
        moveBy(10); // past 80 the content moves at 35 % of the finger
        QVERIFY2(std::abs(offset(r) - (caught + 3.5)) < 0.05, qPrintable(QString::number(offset(r))));
        QVERIFY(armed(r));
        release();
        QCOMPARE(log(), QStringLiteral("start:m3;start:m3;"));
    }

    // Fault: a drag on a row that is collapsing after firing fired the action a second time.
    void collapsingRowIgnoresDrags()
    {
        auto *r = row("m4");
        grab(r, -1);
        moveBy(-120);
        release();
        const double aside = offset(r);
        _clock->run(100);
        grab(r, -1);
        moveBy(-60);
        QCOMPARE(offset(r), aside);
        release();
        grab(r, 1);
        moveBy(200);
        QCOMPARE(offset(r), aside);
        release();
        _clock->run(200);
        QCOMPARE(r->height(), 0.0);
        QCOMPARE(log(), QStringLiteral("end:m4;"));
    }

    void destroyedWhileCollapsingFiresOnce()
    {
        auto *r = row("m5");
        QPointer<QQuickItem> guard(r);
        grab(r, -1);
        moveBy(-100);
        release();
        _clock->run(100);
        QCOMPARE(log(), QString());
        QMetaObject::invokeMethod(_w->root(), "removeRow", Q_ARG(QVariant, 5));
        QTRY_COMPARE(log(), QStringLiteral("end:m5;"));
        QTRY_VERIFY(!guard);
        _clock->run(500);
        QCOMPARE(log(), QStringLiteral("end:m5;"));
    }

    void reusedWhileCollapsingFiresOnceAndStartsAtRest()
    {
        _w->root()->setProperty("reuse", true);
        // Not the list's current item (index 0), which the list keeps while it is out of view.
        auto *r = row("m2");
        QPointer<QQuickItem> same(r);
        grab(r, -1);
        moveBy(-100);
        release();
        _clock->run(100);
        auto *list = _w->find(QStringLiteral("list"));
        list->setProperty("contentY", 72 * 20);
        QTRY_COMPARE(log(), QStringLiteral("end:m2;"));
        QVERIFY(same);
        // The pooled row now shows another message, at rest and at full height.
        QVERIFY(same->property("key").toString() != QLatin1String("m2"));
        QCOMPARE(offset(same), 0.0);
        QVERIFY(!armed(same));
        _clock->run(300);
        QCOMPARE(same->height(), 72.0);
        QCOMPARE(log(), QStringLiteral("end:m2;"));
        // And it swipes again.
        grab(same, 1);
        moveBy(40);
        QCOMPARE(offset(same), 40.0);
        release();
    }

    void verticalDragScrollsTheList()
    {
        auto *list = _w->find(QStringLiteral("list"));
        QPoint at(200, 400);
        QTest::mousePress(_w->window(), Qt::LeftButton, {}, at);
        for (int i = 0; i < 30; ++i) {
            at.ry() -= 10;
            at.rx() += (i % 2) ? 1 : -1; // a hand is never quite straight
            QTest::mouseMove(_w->window(), at);
        }
        QTest::mouseRelease(_w->window(), Qt::LeftButton, {}, at);
        QVERIFY2(list->property("contentY").toDouble() > 200, qPrintable(list->property("contentY").toString()));
        for (const char *key : {"m3", "m4", "m5", "m6"})
            if (auto *r = row(key))
                QCOMPARE(offset(r), 0.0);
        QCOMPARE(_w->root()->property("taps").toInt(), 0);
    }

    void tapsReachTheContent()
    {
        auto *r = row("m1");
        QTest::mouseClick(_w->window(), Qt::LeftButton, {}, QmlWindow::centre(r));
        QCOMPARE(_w->root()->property("taps").toInt(), 1);
        QCOMPARE(offset(r), 0.0);
        // A swipe is not a tap.
        grab(r, 1);
        moveBy(30);
        release();
        QCOMPARE(_w->root()->property("taps").toInt(), 1);
    }
};

QTEST_MAIN(SwipeRowTest)
#include "test_swipe_row.moc"
