// The theme cross-fade under load: the gallery and 500 message-like rows (avatar, texts, category
// badge, swipe row) alive at once in an offscreen window. The 200 ms fade is stepped in 16 ms ticks
// by a hand-driven animation clock; for each tick it measures the tick itself (the new colours reach
// every binding, icons re-tint) and the frame after it (polish, sync, render), and the switch that
// starts the fade. Target: ≤ 4 ms a tick.
//
//   bench_theme_switch [--rows N] [--list] [--runs N] [--no-frames] [--no-gallery]
//   --list       puts the rows in a ListView (only the visible ones exist) instead of all at once
//   --no-frames  measures the ticks alone, the window not shown (for a profiler)
//   --no-gallery the rows alone

#include "app/ui_module.h"
#include "bench_options.h"
#include "ui/theme/sorel_theme.h"

#include <QAnimationDriver>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>
#include <cstdio>
#include <ctime>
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
    // Time since the animation system last started the driver: it adds this to its own clock.
    qint64 elapsed() const override { return _elapsed - _startedAt; }

protected:
    void start() override
    {
        _startedAt = _elapsed;
        QAnimationDriver::start();
    }

private:
    qint64 _elapsed = 0;
    qint64 _startedAt = 0;
};

QByteArray scene(int rows, bool list, bool gallery)
{
    const QByteArray row = "BenchRow { width: 560; number: index }";
    const QByteArray block = list
        ? "ListView { x: 0; y: gallery.height; width: 560; height: 780; model: " + QByteArray::number(rows)
            + "; delegate: " + row + " }"
        : "Column { y: gallery.height; Repeater { model: " + QByteArray::number(rows) + "; " + row + " } }";
    return QByteArray("import QtQuick\nimport Velmo\nimport VelmoBench\n"
                      "Item {\n  width: 1180; height: 780\n"
                      "  Item { id: gallery; width: 1180; height: childrenRect.height\n")
        + (gallery ? "    Gallery { width: 1180 }\n" : "") + "  }\n  " + block + "\n}\n";
}

// The thread's own CPU time: the machine may be busy with other work, which wall time would count.
double cpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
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
    bool frames = true;
    bool gallery = true;
    bench::Options("the theme cross-fade: CPU time per animation tick and per frame")
        .number("--rows", &rows, "message-like rows")
        .number("--runs", &runs, "runs")
        .toggle("--list", &list, "the rows in a ListView (only the visible ones exist)")
        .toggle("--no-frames", &frames, "the ticks alone, the window not shown (for a profiler)")
        .toggle("--no-gallery", &gallery, "the rows alone")
        .parse(app.arguments());

    QQmlEngine engine;
    velmo::useVelmoModule(engine);
    QQmlComponent component(&engine);
    // Placed beside the gallery, whose folder is then the scene's own import.
    component.setData(scene(rows, list, gallery),
                      QUrl::fromLocalFile(QStringLiteral(VELMO_SOURCE_DIR "/tests/ui/gallery/BenchScene.qml")));
    auto *root = qobject_cast<QQuickItem *>(component.create());
    if (!root) {
        std::fprintf(stderr, "bench_theme_switch: %s\n", qPrintable(component.errorString()));
        return 1;
    }
    QQuickWindow window;
    window.resize(1180, 780);
    root->setParentItem(window.contentItem());
    if (frames)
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
    std::vector<double> ticks, frameTimes, starts;
    for (int run = 0; run < runs * 2; ++run) {
        const double switched = cpuMs();
        theme->setMode(run % 2 == 0 ? 2 : 1);
        if (run >= 2)
            starts.push_back(cpuMs() - switched);
        for (int t = 0; t <= velmo::SorelTheme::kFadeMs + 16; t += 16) {
            // Animations started since the last tick register through a queued call.
            QCoreApplication::processEvents();
            const double start = cpuMs();
            clock.step(16);
            const double tick = cpuMs() - start;
            if (frames)
                window.grabWindow();
            const double frame = cpuMs() - start;
            // The first run warms caches (icon masks, glyphs); it is not counted.
            if (qEnvironmentVariableIsSet("BENCH_TRACE"))
                std::fprintf(stderr, "run %d t %d tick %.2f frame %.2f\n", run, t, tick, frame);
            if (run >= 2) {
                ticks.push_back(tick);
                frameTimes.push_back(frame);
            }
        }
        if (theme->animating())
            std::fprintf(stderr, "bench_theme_switch: the fade did not end in time\n");
    }
    clock.uninstall();

    const Figures t = figures(ticks);
    const Figures f = figures(frameTimes);
    std::printf("theme switch, %s%d rows (%s), %zu ticks of 16 ms, CPU time of the GUI thread\n",
                gallery ? "gallery + " : "", rows, list ? "in a ListView" : "all alive", ticks.size());
    std::printf("  tick:  mean %.2f ms, median %.2f ms, worst %.2f ms (target <= 4 ms)\n", t.mean, t.median, t.worst);
    const Figures s = figures(starts);
    std::printf("  start: mean %.2f ms, median %.2f ms, worst %.2f ms (the switch itself, before the first tick)\n",
                s.mean, s.median, s.worst);
    if (frames)
        std::printf("  frame: mean %.2f ms, median %.2f ms, worst %.2f ms (tick + polish, sync, software render)\n",
                    f.mean, f.median, f.worst);
    delete root;
    return 0;
}
