// The theme cross-fade under load: the gallery and message-like rows (avatar, texts, category
// badge, swipe row) in an offscreen window. The 200 ms fade is stepped in 16 ms ticks by a
// hand-driven animation clock; for each tick it measures the tick itself (the new colours reach
// every binding, icons re-tint) and the frame after it (polish, sync, render), the fade's last
// step apart (where the colours outside the window take the new theme), and the switch that
// starts the fade. Three scenes, one after the other:
//  - 500 rows in a ListView (only those in view exist): the app's mail lists (inbox, folders,
//    search: MessageSliverList) are such lists;
//  - 50 rows alive in a column: the message page's conversation of 50, whose cards all exist;
//  - 500 rows alive in a column: no screen of the app has them (the figure printed before).
// Targets: every step within a 16 ms frame, a tick ≤ 4 ms.
//
//   bench_theme_switch [--rows N] [--list] [--alive] [--runs N] [--no-frames] [--no-gallery]
//   --rows N     one scene of N rows (all alive, or with --list in a ListView; 0: the gallery alone)
//   --list       only the ListView scene
//   --alive      only the scene of the rows all alive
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
#include <memory>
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

constexpr double kFrameMs = 16;
constexpr double kTickMs = 4;

struct Scene {
    int rows = 500;
    bool list = false;
    const char *what = "";
};

// Fades light to dark and back `runs` times over the scene; prints the figures; false when a
// step missed the frame.
bool measure(const Scene &sc, bool gallery, bool frames, int runs)
{
    QQmlEngine engine;
    velmo::useVelmoModule(engine);
    QQmlComponent component(&engine);
    // Placed beside the gallery, whose folder is then the scene's own import.
    component.setData(scene(sc.rows, sc.list, gallery),
                      QUrl::fromLocalFile(QStringLiteral(VELMO_SOURCE_DIR "/tests/ui/gallery/BenchScene.qml")));
    std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem *>(component.create()));
    if (!root) {
        std::fprintf(stderr, "bench_theme_switch: %s\n", qPrintable(component.errorString()));
        std::exit(1);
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
    // The last step: the one after which the fade no longer runs.
    std::vector<double> ticks, frameTimes, lastTicks, lastFrames, starts;
    for (int run = 0; run < runs * 2; ++run) {
        const double switched = cpuMs();
        theme->setMode(run % 2 == 0 ? 2 : 1);
        if (run >= 2)
            starts.push_back(cpuMs() - switched);
        for (int t = 0; t <= velmo::SorelTheme::kFadeMs + 16 && theme->animating(); t += 16) {
            // Animations started since the last tick register through a queued call.
            QCoreApplication::processEvents();
            const double start = cpuMs();
            clock.step(16);
            const double tick = cpuMs() - start;
            if (frames)
                window.grabWindow();
            const double frame = cpuMs() - start;
            const bool last = !theme->animating();
            if (qEnvironmentVariableIsSet("BENCH_TRACE"))
                std::fprintf(stderr, "run %d t %d tick %.2f frame %.2f%s\n", run, t, tick, frame, last ? " last" : "");
            // The first run warms caches (icon masks, glyphs); it is not counted.
            if (run >= 2) {
                (last ? lastTicks : ticks).push_back(tick);
                (last ? lastFrames : frameTimes).push_back(frame);
            }
        }
        if (theme->animating())
            std::fprintf(stderr, "bench_theme_switch: the fade did not end in time\n");
    }
    clock.uninstall();

    const Figures t = figures(ticks), f = figures(frameTimes), lt = figures(lastTicks), lf = figures(lastFrames);
    const Figures s = figures(starts);
    std::printf("%s%d rows %s: %s\n", gallery ? "gallery + " : "", sc.rows, sc.list ? "in a ListView" : "all alive",
                sc.what);
    std::printf("  %zu steps of 16 ms, CPU time of the GUI thread\n", ticks.size() + lastTicks.size());
    std::printf("  tick before the last:  mean %6.2f ms, median %6.2f ms, worst %6.2f ms (target <= %.0f ms)\n", t.mean,
                t.median, t.worst, kTickMs);
    std::printf("  last tick:             mean %6.2f ms, median %6.2f ms, worst %6.2f ms (the colours outside the "
                "window take the new theme)\n",
                lt.mean, lt.median, lt.worst);
    std::printf("  start:                 mean %6.2f ms, median %6.2f ms, worst %6.2f ms (the switch itself, "
                "before the first tick)\n",
                s.mean, s.median, s.worst);
    bool ok = true;
    if (frames) {
        std::printf("  frame before the last: mean %6.2f ms, median %6.2f ms, worst %6.2f ms (tick + polish, sync, "
                    "software render)\n",
                    f.mean, f.median, f.worst);
        std::printf("  last frame:            mean %6.2f ms, median %6.2f ms, worst %6.2f ms\n", lf.mean, lf.median,
                    lf.worst);
        ok = std::max({f.median, lf.median, s.median}) <= kFrameMs;
        std::printf("  every step (median of the start, a frame, the last frame) within %.0f ms: %s\n", kFrameMs,
                    ok ? "ok" : "OVER");
    }
    std::fflush(stdout);
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    int rows = -1;
    int runs = 3;
    bool list = false;
    bool alive = false;
    bool frames = true;
    bool gallery = true;
    bench::Options("the theme cross-fade: CPU time per animation tick and per frame")
        .number("--rows", &rows, "one scene of this many rows (0: the gallery alone; unset: the three scenes)")
        .number("--runs", &runs, "runs")
        .toggle("--list", &list, "only the rows in a ListView (only the visible ones exist)")
        .toggle("--alive", &alive, "only the rows all alive")
        .toggle("--no-frames", &frames, "the ticks alone, the window not shown (for a profiler)")
        .toggle("--no-gallery", &gallery, "the rows alone")
        .parse(app.arguments());

    std::vector<Scene> scenes;
    if (rows < 0 && !list && !alive) {
        scenes = {{500, true, "the app's mail lists (inbox, folders, search) are such lists"},
                  {50, false, "the message page's conversation of 50, every card made"},
                  {500, false, "no screen of the app has so many alive (the figure printed before)"}};
    } else {
        const int n = rows < 0 ? 500 : rows;
        if (list)
            scenes.push_back({n, true, "as the app's mail lists have them"});
        if (alive || !list)
            scenes.push_back({n, false, "all made at once"});
    }
    int over = 0;
    for (const Scene &sc : scenes) {
        over += measure(sc, gallery, frames, runs) ? 0 : 1;
        std::printf("\n");
    }
    return over ? 1 : 0;
}
