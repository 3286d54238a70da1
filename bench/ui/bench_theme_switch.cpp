// The theme cross-fade under load: the gallery and 500 message-like rows (avatar, texts, category
// badge, swipe row) alive at once in an offscreen window. The 200 ms fade is stepped in 16 ms ticks
// by a hand-driven animation clock; for each tick it measures the tick itself (the new colours reach
// every binding, icons re-tint) and the frame after it (polish, sync, render). Target: ≤ 4 ms a tick.
//
//   bench_theme_switch [--rows N] [--list] [--runs N]
//   --list  puts the rows in a ListView (only the visible ones exist) instead of all at once

#include "app/theme/sorel_theme.h"
#include "app/ui_module.h"

#include <QAnimationDriver>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <vector>

namespace {

class StepDriver : public QAnimationDriver {
public:
    void step(int ms)
    {
        _elapsed += ms;
        advance();
    }
    qint64 elapsed() const override { return _elapsed; }

private:
    qint64 _elapsed = 0;
};

QByteArray scene(int rows, bool list)
{
    const QByteArray row = R"(
        SwipeActionRow {
            width: 560
            startAction: SwipeAction { icon: "mark-read"; label: "Прочитано"; color: SorelTheme.tokens.swipeRead }
            endAction: SwipeAction { icon: "archive"; label: "В архив"; color: SorelTheme.tokens.swipeArchive; collapses: true }
            Rectangle {
                implicitHeight: 72
                color: "transparent"
                SenderAvatar { x: 16; y: 14; diameter: 44; name: "Отправитель " + index; address: "user" + index + "@example.ru" }
                Column {
                    x: 76; y: 12; width: 360
                    Text { text: "Отправитель " + index; textFormat: Text.PlainText; font: SorelTheme.text.titleSmall.font; color: SorelTheme.colors.onSurface }
                    Text { text: "Тема письма номер " + index; textFormat: Text.PlainText; font: SorelTheme.text.bodyMedium.font; color: SorelTheme.tokens.textMuted }
                }
                CategoryBadge { x: 440; y: 22; category: index % 5 }
                Icon { x: 530; y: 26; size: 20; name: "important"; color: SorelTheme.tokens.amber }
            }
        })";
    QByteArray rowsBlock = list
        ? "ListView { x: 0; y: gallery.height; width: 560; height: 780; model: " + QByteArray::number(rows)
              + "; delegate: " + row + " }"
        : "Column { y: gallery.height; Repeater { model: " + QByteArray::number(rows) + "; " + row + " } }";
    return "import QtQuick\nimport Velmo\nimport \"file://" VELMO_SOURCE_DIR "/tests/ui/gallery\"\n"
           "Item {\n  width: 1180; height: 780\n"
           "  Gallery { id: gallery; width: 1180 }\n  "
        + rowsBlock + "\n}\n";
}

struct Figures {
    double mean = 0, worst = 0, median = 0;
};

Figures figures(std::vector<double> v)
{
    Figures f;
    if (v.empty())
        return f;
    std::sort(v.begin(), v.end());
    f.mean = std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
    f.worst = v.back();
    f.median = v[v.size() / 2];
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    int rows = 500;
    int runs = 3;
    bool list = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--rows") && i + 1 < args.size())
            rows = args[++i].toInt();
        else if (args[i] == QLatin1String("--runs") && i + 1 < args.size())
            runs = args[++i].toInt();
        else if (args[i] == QLatin1String("--list"))
            list = true;
    }

    QQmlEngine engine;
    velmo::useVelmoModule(engine);
    QQmlComponent component(&engine);
    component.setData(scene(rows, list), QUrl(QStringLiteral("bench:/Scene.qml")));
    auto *root = qobject_cast<QQuickItem *>(component.create());
    if (!root) {
        std::fprintf(stderr, "bench_theme_switch: %s\n", qPrintable(component.errorString()));
        return 1;
    }
    QQuickWindow window;
    window.resize(1180, 780);
    root->setParentItem(window.contentItem());
    window.show();
    auto *theme = engine.singletonInstance<velmo::SorelTheme *>(qmlTypeId("Velmo", 1, 0, "SorelTheme"));
    theme->setAnimated(false);
    theme->setMode(1);
    theme->setAnimated(true);
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    window.grabWindow();

    StepDriver clock;
    clock.install();
    std::vector<double> ticks, frames;
    for (int run = 0; run < runs * 2; ++run) {
        theme->setMode(run % 2 == 0 ? 2 : 1);
        for (int t = 0; t <= velmo::SorelTheme::kFadeMs + 16; t += 16) {
            QElapsedTimer timer;
            timer.start();
            clock.step(16);
            const double tick = double(timer.nsecsElapsed()) / 1e6;
            window.grabWindow();
            const double frame = double(timer.nsecsElapsed()) / 1e6;
            // The first run warms caches (icon masks, glyphs); it is not counted.
            if (run >= 2) {
                ticks.push_back(tick);
                frames.push_back(frame);
            }
        }
        if (theme->animating())
            std::fprintf(stderr, "bench_theme_switch: the fade did not end in time\n");
    }
    clock.uninstall();

    const Figures t = figures(ticks);
    const Figures f = figures(frames);
    std::printf("theme switch, gallery + %d rows (%s), %zu ticks of 16 ms\n", rows,
                list ? "in a ListView" : "all alive", ticks.size());
    std::printf("  tick:  mean %.2f ms, median %.2f ms, worst %.2f ms (target <= 4 ms)\n", t.mean, t.median, t.worst);
    std::printf("  frame: mean %.2f ms, median %.2f ms, worst %.2f ms (tick + polish, sync, software render)\n",
                f.mean, f.median, f.worst);
    delete root;
    return 0;
}
