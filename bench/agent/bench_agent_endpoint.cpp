// Latency of tools/call over loopback through the whole endpoint (HTTP parsing, checks, JSON-RPC,
// the tool, the answer): 1000 sequential calls, then 1000 calls from 8 concurrent clients. The
// clients run on their own threads with blocking sockets; the server on the main loop, as in the
// app. The tool is the real list_messages on 100,000 generated messages (--memory: a small
// in-memory list of 20 message-like records, which measures the endpoint alone).
#include "await.h"
#include "bench_options.h"
#include "core/container/service_container.h"
#include "core/settings/preferences_store.h"
#include "core/settings/secure_store.h"
#include "features/accounts/data/accounts_controller.h"
#include "features/agent/data/mail_tools.h"
#include "features/agent/data/mcp_server.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/mail_database.h"
#include "mail_fixture.h"
#include <QTemporaryDir>

#include <QCoreApplication>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace velmo;

namespace {
// Handed to McpServer and also sent in every request's Authorization header, so the server and the
// clients hold the same value.
const QString kToken = QStringLiteral("0123456789abcdefghijklmnopqrstuvwxyzABCDEFG");

// Builds the answer of the --memory tool: `limit` records under a "messages" key, each with a
// 140-character preview and unread set on even indices; with the 20 that main passes, the ids run
// from acc1/1000/INBOX to acc1/1019/INBOX.
Json fakeMessages(int limit)
{
    Json list = Json::array();
    for (int i = 0; i < limit; ++i) {
        Json m = Json::object();
        m["id"] = "acc1/" + std::to_string(1000 + i) + "/INBOX";
        m["account"] = "user@example.com";
        m["folder"] = "inbox";
        m["from"] = Json{{"email", "sender@example.com"}, {"name", "Отправитель"}};
        m["subject"] = "Тема письма номер " + std::to_string(i);
        m["date"] = "2024-05-01T12:00:00.000";
        m["preview"] = std::string(140, 'x');
        m["unread"] = i % 2 == 0;
        m["category"] = "important";
        list.push_back(std::move(m));
    }
    return Json{{"messages", std::move(list)}};
}

// One request on a fresh connection; milliseconds, or -1 on failure.
double oneCall(quint16 port, const std::string &request)
{
    // The clock starts before the socket is created, so each figure covers connect, send, the
    // server's work, reading the whole reply and close.
    const auto start = std::chrono::steady_clock::now();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A refused connection is returned as a failed call (-1), so the run goes on.
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    size_t sent = 0;
    // send may take only part of the buffer, so the loop resumes from `sent` until the whole
    // request is out; on an error or a closed socket it stops with the rest unsent.
    while (sent < request.size()) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, 0);
        if (n <= 0)
            break;
        sent += size_t(n);
    }
    std::string reply;
    char buf[16384];
    // The loop ends only when recv returns 0 or an error, so the end of the reply is the peer
    // closing the connection.
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        reply.append(buf, size_t(n));
    }
    ::close(fd);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // Only a reply that starts with "HTTP/1.1 200 " gives a time; any other status, an empty reply
    // or a short one gives -1. rfind at position 0 tests just the prefix.
    return reply.rfind("HTTP/1.1 200 ", 0) == 0 ? ms : -1;
}

// Takes the times by value, so sorting here leaves the caller's vector as it was.
void report(const char *what, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    // Failures are -1 and sort to the front. They are counted, then removed, so the median, p99
    // and max cover successful calls only.
    const auto failed = std::count(ms.begin(), ms.end(), -1.0);
    ms.erase(std::remove(ms.begin(), ms.end(), -1.0), ms.end());
    if (ms.empty()) {
        std::printf("%s: all calls failed\n", what);
        return;
    }
    // With 1000 successes this is ms[500], the upper of the two middle values.
    const double median = ms[ms.size() / 2];
    // The index is floor(n × 0.99) capped at n - 1: n = 1000 gives 990, and n = 950 gives 940.
    const double p99 = ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.99))];
    // ms.back() is the slowest success because the vector is sorted.
    std::printf("%-28s calls %4zu  failed %3ld  median %6.3f ms  p99 %6.3f ms  max %6.3f ms\n", what, ms.size(),
                long(failed), median, p99, ms.back());
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The in-memory table is used only with --memory. Its handler ignores its arguments and always
    // returns 20 records.
    McpToolTable table;
    table.add({QStringLiteral("list_messages"), QStringLiteral("Письма"), QStringLiteral("Последние письма."),
               McpToolTable::objectSchema(), [](Json) -> QCoro::Task<Json> { co_return fakeMessages(20); }, true,
               false});
    // The real list_messages on 100,000 generated messages; the in-memory list with --memory.
    bool memory = false;
    bench::Options("tools/call over loopback through the whole endpoint, sequential and concurrent")
        .toggle("--memory", &memory, "a small in-memory list in place of list_messages over the cache")
        .parse(app.arguments());
    // Holds the database and preferences files. QTemporaryDir removes it when main returns.
    QTemporaryDir dir;
    ServiceContainer c;
    if (!memory) {
        // test::await runs the coroutine to completion before the next line.
        auto db =
            test::await(MailDatabase::openWith(databaseLocation().first, dir.filePath(QStringLiteral("mail.db"))));
        auto cache = std::make_shared<MailCache>(db, [] {});
        // The cache and the accounts go into the container before provideMailTools(c) is given
        // that same container.
        c.override<MailCache>(cache);
        auto accounts = std::make_shared<AccountsController>(std::make_shared<AccountRepository>(
            PreferencesStore::openAt(dir.filePath(QStringLiteral("preferences.json"))),
            std::make_shared<SecureStore>()));
        c.override<AccountsController>(accounts);
        test::GeneratorOptions g;
        // Each generated chunk is awaited in turn, so every message is stored before the tools are
        // provided and before timing begins.
        test::generateMail(g, [&](test::GeneratedFolder &&chunk) {
            test::await(cache->upsertMessages(chunk.accountId, chunk.path, std::move(chunk.messages), chunk.role, 1));
        });
        provideMailTools(c);
        std::printf("database: %d generated messages\n", g.messages);
    }
    // The --memory provider holds its own copy of the table. The real path swaps in one that asks
    // the container's McpToolSource on each call; it captures c by reference, and c lives until
    // main returns.
    McpProtocol::ToolList provider = [table] { return table.tools(false); };
    if (!memory)
        provider = [&c] { return c.get<McpToolSource>()->tools(false); };
    auto protocol = std::make_shared<McpProtocol>(provider, QStringLiteral("bench"));
    // Port 0 is passed in; the port actually used is read from server.port() after start.
    McpServer server(protocol, kToken, 0);
    bool started = false;
    // A QCoro task starts eagerly and runs until it first suspends. `started` is true by the check
    // below only if start() finished before the call returned.
    [](McpServer &s, bool *ok) -> QCoro::Task<> {
        co_await s.start();
        *ok = true;
    }(server, &started);
    if (!started) {
        std::fprintf(stderr, "server did not start\n");
        return 1;
    }
    const quint16 port = server.port();
    const std::string body =
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_messages","arguments":{"limit":20}}})";
    // Built once, with the real port in Host, the bearer token, and a Content-Length equal to the
    // body's byte count.
    const std::string request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port)
        + "\r\nAuthorization: Bearer " + kToken.toStdString()
        + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;

    // The clients run off the main thread because the server is served by app.exec() below. The
    // driver posts the quit once it has finished.
    std::thread driver([&] {
        // Warm-up results are thrown away.
        for (int i = 0; i < 50; ++i) // warm-up
            oneCall(port, request);
        std::vector<double> sequential;
        for (int i = 0; i < 1000; ++i)
            sequential.push_back(oneCall(port, request));
        report("sequential", sequential);

        std::vector<double> concurrent;
        std::mutex lock;
        // A shared ticket counter: each client takes the next number and stops once it reaches
        // 1000. fetch_add returns 0 through 999 to exactly 1000 calls across the 8 clients.
        std::atomic<int> next{0};
        std::vector<std::thread> clients;
        for (int c = 0; c < 8; ++c) {
            clients.emplace_back([&] {
                while (next.fetch_add(1) < 1000) {
                    const double ms = oneCall(port, request);
                    // The lock covers only the push_back. The calls themselves run unlocked, so
                    // the clients overlap.
                    std::lock_guard<std::mutex> g(lock);
                    concurrent.push_back(ms);
                }
            });
        }
        for (auto &t : clients)
            t.join();
        report("concurrent (8 clients)", concurrent);
        // Queued, so quit runs on the main thread's event loop.
        QMetaObject::invokeMethod(
            &app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    app.exec();
    // The quit is the last thing the driver does, so this join returns as soon as its lambda ends.
    driver.join();
    return 0;
}
