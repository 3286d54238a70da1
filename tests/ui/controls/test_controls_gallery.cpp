// The controls' gallery loads in the light and the dark theme, wide and narrow, without a single QML
// warning. With VELMO_GALLERY_OUT set to a folder, it also writes controls-<theme>[-narrow].png there.

#include "control_window.h"
#include "ui/theme/sorel_theme.h"

#include <QDir>
#include <QImage>
#include <QMutex>
#include <QQmlEngine>
#include <QTest>

using namespace velmo;
using namespace velmo::test;

namespace {

// Guards g_warnings, because the message handler runs in whatever thread logs the message.
QMutex g_lock;
QStringList g_warnings;
QtMessageHandler g_previous = nullptr;

// Collects warning, critical and fatal messages, then passes every message to the handler
// installed before, so the output still appears.
void collect(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) {
        QMutexLocker lock(&g_lock);
        g_warnings << message;
    }
    if (g_previous)
        g_previous(type, context, message);
}

} // namespace

class ControlsGalleryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Installed once for the whole run and restored at the end, so every data row uses the same
    // collector.
    void initTestCase() { g_previous = qInstallMessageHandler(collect); }
    void cleanupTestCase() { qInstallMessageHandler(g_previous); }

    void loadsInBothThemesWithoutWarnings_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("name");
        // Mode 1 is light and mode 2 is dark, as the check on dark() confirms; 1148 and 480 are
        // the wide and narrow window widths.
        QTest::newRow("light") << 1 << 1148 << QStringLiteral("light");
        QTest::newRow("dark") << 2 << 1148 << QStringLiteral("dark");
        QTest::newRow("light, narrow") << 1 << 480 << QStringLiteral("light-narrow");
        QTest::newRow("dark, narrow") << 2 << 480 << QStringLiteral("dark-narrow");
    }

    void loadsInBothThemesWithoutWarnings()
    {
        QFETCH(int, mode);
        QFETCH(int, width);
        QFETCH(QString, name);
        {
            QMutexLocker lock(&g_lock);
            // Cleared for each row, so every row reports only its own warnings.
            g_warnings.clear();
        }
        ControlWindow window(QSize(width, 900));
        auto *theme = window.engine().singletonInstance<SorelTheme *>(qmlTypeId("Velmo", 1, 0, "SorelTheme"));
        QVERIFY(theme);
        theme->setAnimated(false);
        theme->setMode(mode);
        QCOMPARE(theme->dark(), mode == 2);

        auto *item = window.loadFile(QStringLiteral(VELMO_SOURCE_DIR "/tests/ui/gallery/GalleryControls.qml"));
        QVERIFY(item);
        window.window().setColor(theme->colors().surface);
        QVERIFY(window.show());
        // Grow the window to the gallery's height until the layout settles (flows wrap lazily).
        int height = 0;
        // Stops once the implicit height stays the same for a round, or after five rounds.
        // Example: a first pass gives 2400; the resize rewraps the flows to 2600; the next round
        // still reads 2600 and stops.
        for (int round = 0; round < 5 && height != int(item->implicitHeight()); ++round) {
            height = int(item->implicitHeight());
            window.window().resize(width, height);
            item->setSize(QSizeF(width, height));
            QTest::qWait(100);
        }
        QVERIFY2(height > 1000, "the gallery lays out its sections");
        QCOMPARE(int(item->implicitHeight()), height);
        QTest::qWait(300); // pop-ups open, spinners turn

        const QImage shot = window.window().grabWindow();
        // grabWindow() returns device pixels, so the expected height is the logical height times
        // the whole-number pixel ratio.
        QCOMPARE(shot.height(), height * int(window.window().devicePixelRatio()));
        if (const QString out = qEnvironmentVariable("VELMO_GALLERY_OUT"); !out.isEmpty()) {
            QDir().mkpath(out);
            QVERIFY(shot.save(out + QStringLiteral("/controls-") + name + QStringLiteral(".png")));
        }

        // Checked last, so warnings from loading, laying out, opening pop-ups and grabbing all
        // count.
        QMutexLocker lock(&g_lock);
        QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join(QLatin1Char('\n'))));
    }
};

QTEST_MAIN(ControlsGalleryTest)
#include "test_controls_gallery.moc"
