// The message page's cost, for a 20 KB and a 1 MB text with links every ~500 bytes and a quote, in
// a conversation of 50 of the harness Dovecot's mail:
//  - the first open of a message from the list: the page made until its first frame showing the
//    text, with nothing of the message computed before (its cached item and conversation read,
//    its body fetched from the server), each run another message of the conversation;
//  - a second view (the message, its body and its conversation already computed and kept alive by
//    a view still open: the figure this benchmark printed before);
// and splitQuote plus link finding of the 1 MB text alone. Medians of several runs with their
// spread, and the UI thread's CPU time for the frame (the machine's load barely moves it; the wall
// time it does). Targets for the first open: ≤ 50 ms (20 KB), ≤ 300 ms (1 MB); ≤ 30 ms (split and
// links of 1 MB).
//
//   bench_message_screen [--runs N] [--no-large]   (offscreen, software rendering unless
//                                                  QT_QPA_PLATFORM and QT_QUICK_BACKEND say
//                                                  otherwise; --no-large: the 20 KB page alone)

#include "bench_options.h"
#include "features/mail/presentation/message_screen_model.h"
#include "features/mail/presentation/plain_message_text.h"
#include "qml_window.h"
#include "screens_world.h"
#include "sync_support.h"

#include <QElapsedTimer>
#include <QGuiApplication>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace velmo;
using velmo::test::spinUntil;

namespace {

// `bytes` of text, a link about every 500 bytes (2,000 in 1 MB), then a quote.
QString bodyText(int bytes)
{
    QString text = QStringLiteral("Здравствуйте!\n\n");
    int n = 0;
    while (text.toUtf8().size() < bytes - 400) {
        QString para;
        for (int i = 0; i < 5; ++i)
            para += QStringLiteral("Строка письма номер %1 с обычными словами и цифрами. ").arg(++n);
        para += (n % 2 ? QStringLiteral("Подробнее: https://example.com/p/%1?ref=mail.\n")
                       : QStringLiteral("Пишите: user%1@example.org\n"))
                    .arg(n);
        text += para;
    }
    text += QStringLiteral("\nПн, 1 янв. 2024 г., Иван написал(а):\n> первая строка цитаты\n> вторая строка цитаты\n");
    return text;
}

QByteArray raw(const QString &subject, const QString &id, const QString &root, int minute, const QString &text)
{
    QByteArray r = "From: Anna <anna@example.org>\r\nTo: alice@velmo.test\r\nSubject: " + subject.toUtf8()
        + "\r\nDate: Mon, 01 Jan 2024 " + QByteArray::number(10 + minute / 60) + ":"
        + QByteArray::number(minute % 60).rightJustified(2, '0') + ":00 +0000\r\nMessage-ID: <" + id.toUtf8()
        + "@velmo.test>\r\n";
    if (!root.isEmpty())
        r += "References: <" + root.toUtf8() + "@velmo.test>\r\n";
    return r + "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
        + text.toUtf8().replace("\n", "\r\n");
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The calling thread's CPU time in milliseconds.
double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct Frame {
    double wallMs = 0;
    double cpuMs = 0;
    int cards = 0; // thread cards made for the frame
    int blocks = 0; // blocks of the opened message's text laid out for it
};

int countNamed(QQuickItem *item, const QString &name)
{
    int n = item->objectName() == name ? 1 : 0;
    for (QQuickItem *child : item->childItems())
        n += countNamed(child, name);
    return n;
}

QByteArray host(const MessageRef &ref)
{
    return "import QtQuick\nimport Velmo\nMessageScreen { accountId: \"" + ref.accountId.toUtf8() + "\"; mailbox: \""
        + ref.mailbox.toUtf8() + "\"; uid: " + QByteArray::number(ref.uid) + " }\n";
}

// Loads the page in a fresh window and waits for its first frame showing the text.
Frame firstFrame(const MessageRef &ref)
{
    test::QmlWindow window;
    bool swapped = false;
    double cpuAtFrame = 0;
    double wallAtFrame = 0;
    int cards = 0;
    int blocks = 0;
    QElapsedTimer timer;
    const double cpu = threadCpuMs();
    timer.start();
    // Watched from before the window shows: the message may be read while it is being exposed.
    const auto watch = [&](QQuickWindow *shown) {
        QObject::connect(shown, &QQuickWindow::frameSwapped, shown, [&] {
            auto *model = window.root()->property("model").value<MessageScreenModel *>();
            if (swapped || !model || model->pageState() != MessageScreenModel::PageState::Content || !model->body())
                return;
            wallAtFrame = timer.nsecsElapsed() / 1e6;
            cpuAtFrame = threadCpuMs() - cpu;
            cards = countNamed(window.window()->contentItem(), QStringLiteral("threadCard"));
            if (QQuickItem *body = window.find(QStringLiteral("messageBody")))
                if (auto *view = body->findChild<QQuickItem *>(QStringLiteral("plainMessageView")))
                    blocks = view->property("laidOutBlocks").toInt();
            swapped = true;
        });
    };
    if (!window.load(host(ref), QSize(1180, 780), watch))
        qFatal("%s", qPrintable(window.error()));
    window.window()->update();
    if (!spinUntil([&] { return swapped; }, 60000))
        qFatal("no frame");
    return {wallAtFrame, cpuAtFrame, cards, blocks};
}

} // namespace

int main(int argc, char **argv)
{
    // Runs without a display, and measures the same renderer on every machine.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    int runs = 7;
    bool large = true;
    bench::Options("quote splitting and links over 1 MB, the message page's first frame")
        .number("--runs", &runs, "runs")
        .toggle("--no-large", &large, "leave out the 1 MB page")
        .parse(app.arguments());

    const QString big = bodyText(1 << 20);
    {
        std::vector<double> ms, splitMs, blockMs;
        int links = 0;
        int blocks = 0;
        for (int r = 0; r < runs; ++r) {
            QElapsedTimer t;
            t.start();
            const QuoteSplit split = splitQuote(big);
            splitMs.push_back(t.nsecsElapsed() / 1e6);
            const QList<MessageLink> bodyLinks = findLinks(split.body);
            links = int(bodyLinks.size() + findLinks(split.quote).size());
            ms.push_back(t.nsecsElapsed() / 1e6);
            t.restart();
            blocks = int(splitBlocks(split.body, bodyLinks).size());
            blockMs.push_back(t.nsecsElapsed() / 1e6);
        }
        std::printf(
            "splitQuote + links, %lld bytes, %d links: median %.1f ms (target ≤ 30 ms; splitQuote alone %.1f ms)\n",
            qlonglong(big.toUtf8().size()), links, median(ms), median(splitMs));
        std::printf("cutting the body into %d blocks: median %.1f ms\n", blocks, median(blockMs));
        std::fflush(stdout);
    }

    test::Dovecot imap;
    if (!imap.start())
        qFatal("%s", qPrintable(imap.error()));
    for (int size : {20 * 1024, 1 << 20}) {
        if (size > 100 * 1024 && !large)
            break;
        test::ScreensWorld f(imap);
        f.world.saveFolders();
        const QString root = QStringLiteral("root-%1").arg(size);
        // Messages 18 on are opened once each; the 26th also for the second view, as before.
        const int firstOpens = std::min(runs, 30);
        QList<MessageRef> fresh;
        MessageRef opened;
        for (int i = 0; i < 50; ++i) {
            const bool big = (i >= 18 && i < 18 + firstOpens) || i == 25;
            const MessageItem m = f.world.deliver(
                QStringLiteral("INBOX"),
                raw(QStringLiteral("Тема %1").arg(i), i == 0 ? root : QStringLiteral("m%1-%2").arg(size).arg(i),
                    i == 0 ? QString() : root, i, big ? bodyText(size) : QStringLiteral("Коротко %1\n").arg(i)));
            if (i >= 18 && i < 18 + firstOpens && i != 25)
                fresh << m.ref;
            if (i == 25)
                opened = m.ref;
        }
        const auto print = [&](const char *what, const std::vector<double> &ms, const std::vector<double> &cpu,
                               int cards, int blocks, const char *target) {
            std::printf("%s, %d KB text, conversation of 50: median %.1f ms (%.1f–%.1f), UI thread CPU median %.1f ms "
                        "(%.1f–%.1f), %d of 49 thread cards made, %d text blocks laid out %s\n",
                        what, size / 1024, median(ms), *std::min_element(ms.begin(), ms.end()),
                        *std::max_element(ms.begin(), ms.end()), median(cpu), *std::min_element(cpu.begin(), cpu.end()),
                        *std::max_element(cpu.begin(), cpu.end()), cards, blocks, target);
            std::fflush(stdout);
        };
        const int target = size > 100 * 1024 ? 300 : 50;
        {
            std::vector<double> ms, cpu;
            int cards = 0;
            int blocks = 0;
            for (const MessageRef &ref : std::as_const(fresh)) {
                const Frame frame = firstFrame(ref);
                ms.push_back(frame.wallMs);
                cpu.push_back(frame.cpuMs);
                cards = frame.cards;
                blocks = frame.blocks;
            }
            const QByteArray verdict = QStringLiteral("(target ≤ %1 ms  %2)")
                                           .arg(target)
                                           .arg(median(ms) <= target ? QStringLiteral("ok") : QStringLiteral("OVER"))
                                           .toUtf8();
            print("first open from the list", ms, cpu, cards, blocks, verdict.constData());
        }
        // A first view computes the message, body and conversation and keeps them alive.
        test::QmlWindow warm;
        if (!warm.load(host(opened), QSize(1180, 780)))
            qFatal("%s", qPrintable(warm.error()));
        auto *model = warm.root()->property("model").value<MessageScreenModel *>();
        if (!spinUntil([&] { return model->body().has_value() && model->later()->count() == 24; }, 120000))
            qFatal("the first view did not load");
        std::vector<double> ms, cpu;
        int cards = 0;
        int blocks = 0;
        for (int r = 0; r < runs; ++r) {
            const Frame frame = firstFrame(opened);
            ms.push_back(frame.wallMs);
            cpu.push_back(frame.cpuMs);
            cards = frame.cards;
            blocks = frame.blocks;
        }
        print("second view, all computed (the figure printed before)", ms, cpu, cards, blocks, "");
    }
    return 0;
}
