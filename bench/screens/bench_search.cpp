// The search and folder screens' models over a generated mail.db (default 100,000 messages, 3
// accounts), with every service of the app opened as the app opens them and the app's clock a fake
// one, so that the debounce fires when the benchmark says:
//  - the debounce firing until the result rows are applied: two Cyrillic words that match, a
//    query without a match;
//  - the longest stall of the UI thread while a query is typed key by key and its results come in
//    (the query itself runs on the database worker);
//  - a folder page step the cache can serve (100 → 150 rows) until the rows are applied.
//
//   bench_search [--messages N] [--runs N]

#include "app/app_services.h"
#include "await.h"
#include "bench_options.h"
#include "core/async/clock.h"
#include "core/container/service_container.h"
#include "core/platform/app_paths.h"
#include "features/mail/presentation/folder_view_model.h"
#include "features/mail/presentation/message_list_model.h"
#include "features/mail/presentation/search_view_model.h"
#include "mail_fixture.h"
#include "profile_fixture.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace velmo;

namespace {

constexpr double kRowsMs = 80;
constexpr double kStallMs = 2;
constexpr double kStepMs = 16;

struct Options {
    int messages = 100000;
    int runs = 21;
};

Options parse(const QStringList &args)
{
    Options o;
    bench::Options("the search and folder screens' models over generated messages")
        .number("--messages", &o.messages, "generated messages")
        .number("--runs", &o.runs, "runs (at least 3)", 3)
        .parse(args);
    return o;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

const char *verdict(bool ok)
{
    return ok ? "ok" : "OVER";
}

// Sleeps in the event loop until `until` holds. The timed form of processEvents never waits (it
// drops WaitForMoreEvents): its busy loop would take a core from the database thread.
void spin(const std::function<bool()> &until)
{
    QElapsedTimer t;
    t.start();
    QTimer wake;
    wake.start(5);
    while (!until()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (t.elapsed() > 120'000) {
            std::fprintf(stderr, "gave up waiting\n");
            std::exit(2);
        }
    }
}

// The longest gap between turns of the UI thread's event loop while it runs: a zero timer that
// notes how long since it last ran.
class StallMeter {
public:
    StallMeter()
    {
        _timer.setInterval(0);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            const double now = double(_clock.nsecsElapsed()) / 1e6;
            _longest = std::max(_longest, now - _last);
            _last = now;
        });
    }
    void start()
    {
        _longest = 0;
        _clock.start();
        _last = 0;
        _timer.start();
    }
    double stop()
    {
        _timer.stop();
        return _longest;
    }

private:
    QTimer _timer;
    QElapsedTimer _clock;
    double _last = 0;
    double _longest = 0;
};

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmo-bench-bus");
    QGuiApplication app(argc, argv);
    const Options o = parse(app.arguments());
    QTemporaryDir temp;
    AppPaths::setRoot(temp.path());
    test::GeneratorOptions g;
    g.messages = o.messages;
    g.nowMs = QDateTime::currentMSecsSinceEpoch() - 3'600'000;
    const double seconds = test::fillProfile(AppPaths::supportDir(), g);
    std::printf("filled mail.db with %d messages, %d accounts in %.1f s\n", g.messages, g.accounts, seconds);

    auto container = std::make_unique<ServiceContainer>();
    registerAppServices(*container);
    runToEnd(openAppStores(*container));
    auto fake = std::make_shared<FakeClock>(QDateTime::currentMSecsSinceEpoch());
    container->override<Clock>(fake);
    ServiceContainer::ScopedInstance scoped(*container);
    int failures = 0;

    // ---- debounce to rows ----
    std::printf("\nsearch: the debounce firing until the result rows are applied, median of %d\n", o.runs);
    const auto toRows = [&](const QString &query, bool matches) {
        std::vector<double> samples;
        for (int i = -1; i < o.runs; ++i) {
            SearchViewModel vm; // a fresh value each run: nothing is cached between runs
            vm.setText(query);
            QElapsedTimer t;
            t.start();
            fake->advance(SearchViewModel::kDebounceMs);
            spin([&] { return matches ? vm.rows()->count() > 0 : vm.noResults(); });
            if (i >= 0)
                samples.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        const double m = median(samples);
        failures += m <= kRowsMs ? 0 : 1;
        std::printf("  %-40s %6.2f ms (max %6.2f)  target %.0f ms  %s\n",
                    qPrintable(QStringLiteral("\"%1\"").arg(query)), m,
                    *std::max_element(samples.begin(), samples.end()), kRowsMs, verdict(m <= kRowsMs));
    };
    toRows(QStringLiteral("заказ доставка"), true);
    toRows(QStringLiteral("zzqx нетакогослова"), false);

    // ---- the UI thread while typing ----
    {
        const QString typed = QStringLiteral("заказ доставка");
        std::vector<double> stalls;
        for (int i = 0; i < o.runs; ++i) {
            SearchViewModel vm;
            StallMeter meter;
            meter.start();
            for (int k = 1; k <= typed.size(); ++k) {
                vm.setText(typed.left(k));
                // 60 ms between keys; each pause lets the debounce of the text so far fire.
                fake->advance(k % 4 == 0 ? SearchViewModel::kDebounceMs : 60);
                QElapsedTimer pause;
                pause.start();
                spin([&] { return pause.elapsed() >= 20; });
            }
            fake->advance(SearchViewModel::kDebounceMs);
            spin([&] { return vm.rows()->count() > 0 && !vm.results()->value()->computing(); });
            stalls.push_back(meter.stop());
        }
        const double worst = *std::max_element(stalls.begin(), stalls.end());
        const double m = median(stalls);
        failures += m <= kStallMs ? 0 : 1;
        std::printf(
            "\nlongest UI-thread stall while typing \"%s\": median %.2f ms (worst run %.2f)  target %.0f ms  %s\n",
            qPrintable(typed), m, worst, kStallMs, verdict(m <= kStallMs));
    }

    // ---- a folder page step from the cache ----
    {
        std::vector<double> samples;
        for (int i = -1; i < o.runs; ++i) {
            FolderViewModel vm;
            vm.setAccountId(QStringLiteral("account-1"));
            vm.setPath(QStringLiteral("INBOX"));
            spin([&] { return vm.loaded(); });
            if (vm.count() < FolderViewModel::kFirstLimit) {
                std::fprintf(stderr, "the folder has only %d messages\n", vm.count());
                return 2;
            }
            QElapsedTimer t;
            t.start();
            vm.loadMore();
            spin([&] {
                return !vm.stepping()
                    && vm.rows()->messageCount() == FolderViewModel::kFirstLimit + FolderViewModel::kStep;
            });
            if (i >= 0)
                samples.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        const double m = median(samples);
        failures += m <= kStepMs ? 0 : 1;
        std::printf(
            "\nfolder page step from the cache (100 -> 150 rows): median %.2f ms (max %.2f)  target %.0f ms  %s\n", m,
            *std::max_element(samples.begin(), samples.end()), kStepMs, verdict(m <= kStepMs));
    }

    std::printf("%s\n", failures ? "SOME TARGETS MISSED" : "all targets met");
    return failures ? 1 : 0;
}
