// The compose screen's costs:
// - the recipient suggestion query (MailCache.suggestContacts) over 20,000 contacts, for typed
//   texts of two to five letters (median and worst; target: median at most 10 ms);
// - the compose page answering a message that quotes 1 MB of text: from creating the page to its
//   first frame (target: at most 300 ms; the median of several pages, with the spread and the UI
//   thread's CPU time, which the machine's load barely moves), then keystroke-to-frame while typing
//   at the start of the text (median; target: at most 16 ms). A blank page is shown and closed first (its first frame
//   printed too), as a reply comes from a window that has loaded the types and fonts already.
// Mail database and preferences in a temporary folder; the page on a real (offscreen) window.
//
//   bench_compose [--contacts N] [--quote-bytes N] [--keys N] [--runs N]

#include "app/ui_module.h"
#include "await.h"
#include "bench_options.h"
#include "core/container/service_container.h"
#include "core/platform/app_paths.h"
#include "core/settings/preferences_store.h"
#include "core/settings/secure_store.h"
#include "features/accounts/data/account_repository.h"
#include "features/accounts/data/accounts_controller.h"
#include "features/compose/domain/outgoing_message.h"
#include "features/mail/data/cache_revision.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/mail_database.h"
#include "ui/navigation/route_extra.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace velmo;
using velmo::test::await;

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

const QStringList kFirst{QStringLiteral("Анна"),   QStringLiteral("Борис"),   QStringLiteral("Виктор"),
                         QStringLiteral("Галина"), QStringLiteral("Дмитрий"), QStringLiteral("Елена"),
                         QStringLiteral("Жанна"),  QStringLiteral("Игорь"),   QStringLiteral("Ксения"),
                         QStringLiteral("Леонид"), QStringLiteral("Мария"),   QStringLiteral("Никита")};
const QStringList kLast{QStringLiteral("Смирнов"), QStringLiteral("Иванов"),   QStringLiteral("Кузнецов"),
                        QStringLiteral("Попов"),   QStringLiteral("Васильев"), QStringLiteral("Петров"),
                        QStringLiteral("Соколов"), QStringLiteral("Михайлов")};

// The calling thread's CPU time in milliseconds.
double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Waits for the window's next frame after `action`; the milliseconds it took.
template<typename F>
double toFrame(QQuickWindow &window, F action)
{
    bool swapped = false;
    const auto c = QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] { swapped = true; });
    QElapsedTimer t;
    t.start();
    action();
    window.update();
    while (!swapped && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QObject::disconnect(c);
    return double(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    int contacts = 20000, quoteBytes = 1 << 20, keys = 40, runs = 5;
    bench::Options("recipient suggestions, and the compose page replying with a long quote")
        .number("--contacts", &contacts, "stored contacts")
        .number("--quote-bytes", &quoteBytes, "bytes of the quoted text")
        .number("--keys", &keys, "keystrokes typed")
        .number("--runs", &runs, "runs (at least 1)", 1)
        .parse(app.arguments());

    QTemporaryDir dir;
    AppPaths::setRoot(dir.path());
    ServiceContainer container;
    ServiceContainer::ScopedInstance scoped(container);
    auto db = await(MailDatabase::openWith(databaseLocation().first, dir.filePath(QStringLiteral("mail.db"))));
    auto revision = std::make_shared<CacheRevision>();
    auto cache = std::make_shared<MailCache>(db, [revision] { revision->bump(); });
    container.override<Database>(db);
    container.override<MailCache>(cache);
    auto preferences = PreferencesStore::openAt(dir.filePath(QStringLiteral("preferences.json")));
    auto accounts = std::make_shared<AccountsController>(
        std::make_shared<AccountRepository>(preferences, std::make_shared<SecureStore>()));
    container.override<AccountsController>(accounts);
    EmailAccount account;
    account.id = QStringLiteral("a1");
    account.email = QStringLiteral("alice@velmo.test");
    account.senderName = QStringLiteral("Алиса");
    await(accounts->add(account));

    // ---- suggestions ----
    QList<MailContact> batch;
    for (int i = 0; i < contacts; ++i) {
        const QString name = kFirst[i % kFirst.size()] + QLatin1Char(' ') + kLast[(i / kFirst.size()) % kLast.size()];
        batch << MailContact(QStringLiteral("user%1@domain%2.ru").arg(i).arg(i % 97), name + QString::number(i));
        if (batch.size() == 1000 || i == contacts - 1) {
            await(cache->recordSentTo(batch, 1'700'000'000'000 + i));
            batch.clear();
        }
    }
    const QStringList texts{QStringLiteral("ан"),      QStringLiteral("сми"), QStringLiteral("user1"),
                            QStringLiteral("domain5"), QStringLiteral("zz"),  QStringLiteral("ксен"),
                            QStringLiteral("петров"),  QStringLiteral("ле")};
    std::vector<double> query;
    for (int run = 0; run < 11; ++run) {
        for (const QString &text : texts) {
            QElapsedTimer t;
            t.start();
            const QList<MailContact> found = await(cache->suggestContacts(text));
            query.push_back(double(t.nsecsElapsed()) / 1e6);
            Q_UNUSED(found);
        }
    }
    std::printf("suggestions over %d contacts: median %.2f ms, worst %.2f ms (%zu queries)\n", contacts, median(query),
                *std::max_element(query.begin(), query.end()), query.size());

    // ---- the page ----
    QString quoted;
    quoted.reserve(quoteBytes);
    for (int line = 0; quoted.toUtf8().size() < quoteBytes; ++line) {
        const QString l =
            QStringLiteral("Строка %1 письма, которое цитируют целиком, чтобы ответ был длинным.\n").arg(line);
        for (int k = 0; k < 200 && quoted.size() < quoteBytes; ++k)
            quoted += l;
    }
    ComposeRequest request;
    request.mode = ComposeMode::reply;
    MessageItem original;
    original.ref = MessageRef(QStringLiteral("a1"), QStringLiteral("INBOX"), 1);
    original.summary.from = MailContact(QStringLiteral("boris@example.org"), QStringLiteral("Борис"));
    original.summary.subject = QStringLiteral("Длинное письмо");
    original.summary.date = 1'765'000'000'000;
    request.original = original;
    request.originalText = quoted;
    request.accountId = QStringLiteral("a1");

    QQmlEngine engine;
    useVelmoModule(engine);
    QQuickWindow window;
    window.resize(1180, 780);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        qWarning("bench_compose: the window was not exposed");
    QQuickItem *page = nullptr;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Velmo\nComposeScreen {}", QUrl(QStringLiteral("qrc:/bench/Page.qml")));
    // A reply is written from a running window: the types, fonts and glyphs are loaded by then. A
    // blank page first, measured on its own, pays for that.
    const double cold = toFrame(window, [&] {
        page = qobject_cast<QQuickItem *>(component.create());
        if (!page) {
            std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
            std::exit(1);
        }
        page->setParentItem(window.contentItem());
        page->setSize(window.size());
    });
    std::printf("blank page, first in the process: first frame %.1f ms\n", cold);
    delete page;
    page = nullptr;
    QCoreApplication::processEvents();
    std::vector<double> first, firstCpu;
    for (int run = 0; run < runs; ++run) {
        if (page) {
            delete page;
            page = nullptr;
            QCoreApplication::processEvents();
        }
        const double cpu = threadCpuMs();
        first.push_back(toFrame(window, [&] {
            page = qobject_cast<QQuickItem *>(
                component.createWithInitialProperties({{QStringLiteral("request"), QVariant::fromValue(request)}}));
            if (!page) {
                std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
                std::exit(1);
            }
            page->setParentItem(window.contentItem());
            page->setSize(window.size());
        }));
        firstCpu.push_back(threadCpuMs() - cpu);
    }
    std::printf("reply quoting %d bytes: first frame median %.1f ms (%.1f–%.1f), UI thread CPU median %.1f ms "
                "(%.1f–%.1f), %d pages\n",
                quoteBytes, median(first), *std::min_element(first.begin(), first.end()),
                *std::max_element(first.begin(), first.end()), median(firstCpu),
                *std::min_element(firstCpu.begin(), firstCpu.end()),
                *std::max_element(firstCpu.begin(), firstCpu.end()), runs);
    std::fflush(stdout);

    QQuickItem *body = nullptr;
    for (QQuickItem *item : page->findChildren<QQuickItem *>()) {
        if (item->objectName() == QLatin1String("bodyField"))
            body = item->property("editor").value<QQuickItem *>();
    }
    if (!body) {
        std::fprintf(stderr, "no text field\n");
        return 1;
    }
    body->forceActiveFocus();
    QCoreApplication::processEvents();
    std::vector<double> typing;
    for (int i = 0; i < keys; ++i) {
        const QString ch(QChar(u'а' + i % 32));
        typing.push_back(
            toFrame(window, [&] { QTest::sendKeyEvent(QTest::Click, &window, Qt::Key_unknown, ch, Qt::NoModifier); }));
    }
    std::printf("keystroke to frame in it: median %.1f ms, worst %.1f ms (%d keys)\n", median(typing),
                *std::max_element(typing.begin(), typing.end()), keys);
    delete page;
    AppPaths::setRoot({});
    return 0;
}
