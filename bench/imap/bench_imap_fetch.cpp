// Fetch speed of the IMAP client against the harness Dovecot: ENVELOPE, FLAGS and RFC822.SIZE of
// 10,000 messages in one UID FETCH, ours against python's imaplib in the same run, and the
// parser's throughput on the recorded response stream.
//   bench_imap_fetch [messages]
#include "await.h"
#include "harness.h"
#include "quillbase/connection/connect.h"
#include "quillbase/imap/imap_parser.h"

#include "core/async/completion.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QSslSocket>

#include <cstdio>

using namespace velmo;

namespace {
// The same item list goes to our client's UID FETCH, to the raw stream recorded for the parser and
// to the python reference, so all three ask the server for the same work.
const QByteArray kItems = "(UID ENVELOPE FLAGS RFC822.SIZE)";

// The fields vary with i so that the envelopes differ. For i = 7: the name is names[2], the
// subject is plain ASCII because 7 % 3 is 1, the body has 5 + 7 = 12 lines, and the Date minute is
// 10 + 7 = 17.
QByteArray makeMessage(int i)
{
    static const char *const names[] = {"Анна Петрова", "Bob Stone", "Служба поддержки", "Newsletter", "Мария"};
    const QByteArray name = names[i % 5];
    // Only when i is a multiple of 3 is the subject a base64 encoded word, so the parser sees both
    // plain and encoded subjects.
    const QByteArray subject = i % 3
        ? "Order " + QByteArray::number(i) + " has shipped"
        : "=?UTF-8?B?" + ("Счёт №" + QByteArray::number(i) + " за услуги").toBase64() + "?=";
    QByteArray body;
    // The body is between 5 and 24 lines long, so RFC822.SIZE differs from message to message.
    for (int k = 0; k < 5 + i % 20; ++k)
        body += "Line " + QByteArray::number(k) + " of the message body, some words to fill it.\r\n";
    // The minute 10 + i % 50 stays between 10 and 59, which always gives two digits. The sender
    // address cycles over 97 values.
    return "From: =?UTF-8?B?" + name.toBase64() + "?= <sender" + QByteArray::number(i % 97) + "@example.ru>\r\n"
        + "To: alice@velmo.test, \"Team\" <team@example.org>\r\nCc: carol@velmo.test\r\nSubject: " + subject
        + "\r\nDate: Mon, 1 Jan 2024 10:" + QByteArray::number(10 + i % 50) + ":00 +0300\r\nMessage-ID: <m"
        + QByteArray::number(i) + "@example.ru>\r\nIn-Reply-To: <p" + QByteArray::number(i)
        + "@example.ru>\r\nMIME-Version: 1.0\r\n" + "Content-Type: text/plain; charset=utf-8\r\n\r\n" + body;
}

// The raw bytes the server sends for the fetch (the parser's input).
QByteArray recordStream(const test::Dovecot &imap)
{
    // A blocking socket outside the client is used, so the bytes come back exactly as the server
    // wrote them. If TLS is not up within 10 s, the result is an empty stream.
    QSslSocket s;
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.addCaCertificates(imap.caCertificates());
    s.setSslConfiguration(conf);
    s.connectToHostEncrypted(imap.host(), imap.tlsPort());
    if (!s.waitForEncrypted(10000))
        return {};
    // Reads into a fresh buffer until it holds `end` or a read waits 10 s. On a timeout, it
    // returns whatever has arrived so far.
    auto until = [&](const QByteArray &end) {
        QByteArray all;
        while (!all.contains(end) && s.waitForReadyRead(10000))
            all += s.readAll();
        return all;
    };
    // Consumes the server greeting, so the later buffers start at the replies to our commands.
    until("\r\n");
    s.write("a LOGIN \"" + imap.user().toUtf8() + "\" \"" + imap.password().toUtf8() + "\"\r\n");
    until("a OK");
    s.write("b EXAMINE INBOX\r\n");
    until("b OK");
    s.write("c UID FETCH 1:* " + kItems + "\r\n");
    // The leading CRLF makes the match the tagged completion line, not "c OK" inside message data.
    // The returned bytes are the FETCH responses plus that line.
    return until("\r\nc OK");
}

// Feeds the stream in 64 KiB slices, the way socket reads arrive, so responses are cut across
// slice boundaries. Only FETCH responses that carry a UID are counted, and the time covers framing
// and parsing only.
double parseSeconds(const QByteArray &stream, qsizetype *responses)
{
    ImapResponseFramer framer;
    qsizetype count = 0;
    QElapsedTimer t;
    t.start();
    for (qsizetype off = 0; off < stream.size(); off += 65536) {
        // The last slice is whatever remains. A 100,000-byte stream goes in as 65,536 bytes and
        // then 34,464 bytes.
        framer.append(QByteArrayView(stream).sliced(off, std::min<qsizetype>(65536, stream.size() - off)));
        // All complete responses are drained after each append. An incomplete tail waits in the
        // framer for the next slice.
        while (auto r = framer.next()) {
            auto parsed = parseImapResponse(std::move(*r));
            if (auto f = ImapFetchResponse::from(std::move(parsed)))
                count += f->uid() ? 1 : 0;
        }
    }
    *responses = count;
    return t.nsecsElapsed() / 1e9;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A non-numeric argument makes atoi return 0, which appends no messages.
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    test::Dovecot imap;
    if (!imap.start()) {
        std::fprintf(stderr, "dovecot: %s\n", qPrintable(imap.error()));
        return 1;
    }
    MailConnectOptions options;
    options.tls.extraCaCertificates = imap.caCertificates();
    const ServerEndpoint endpoint{imap.host(), imap.tlsPort(), ConnectionSecurity::tls};
    try {
        auto client = test::await(connectImap(endpoint, PasswordCredentials(imap.user(), imap.password()), options));
        QElapsedTimer fill;
        fill.start();
        // Messages go up in multi-literal APPEND commands of at most 500 each. 10,000 messages
        // take 20 commands; 1,234 messages go as 500, 500 and 234.
        for (int i = 0; i < count;) {
            ImapCommand append("APPEND");
            append.mailbox(QStringLiteral("INBOX"));
            for (int k = 0; k < 500 && i < count; ++k, ++i) {
                // Every fourth message carries a \Seen flag list before its literal, so the
                // fetched FLAGS are not all alike.
                if (i % 4 == 0)
                    append.list({"\\Seen"});
                append.literal(makeMessage(i));
            }
            test::await(client->execute(std::move(append)));
        }
        std::printf("filled INBOX with %d messages in %.1f s\n", count, fill.nsecsElapsed() / 1e9);

        // Each round uses a fresh connection and only the fastest round is kept. `got` is the
        // message count of the last round.
        double best = 1e9;
        size_t got = 0;
        for (int round = 0; round < 3; ++round) {
            auto c = test::await(connectImap(endpoint, PasswordCredentials(imap.user(), imap.password()), options));
            test::await(c->examine(QStringLiteral("INBOX")));
            QElapsedTimer t;
            t.start();
            const auto msgs = test::await(c->uidFetch("1:*", kItems));
            best = std::min(best, t.nsecsElapsed() / 1e9);
            got = msgs.size();
            test::await(c->logout());
        }

        QProcess py;
        py.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(VELMO_BENCH_DIR "/reference_fetch.py"), imap.host(), QString::number(imap.tlsPort()),
                  imap.caFile(), imap.user(), imap.password(), QString::fromLatin1(kItems)});
        // Waits at most ten minutes. A run that failed or printed no JSON object leaves `ref`
        // empty, which ends the benchmark.
        py.waitForFinished(600000);
        const QJsonObject ref = QJsonDocument::fromJson(py.readAllStandardOutput()).object();
        if (ref.isEmpty()) {
            std::fprintf(stderr, "reference failed: %s\n", py.readAllStandardError().constData());
            return 1;
        }
        const double refSeconds = ref.value(QStringLiteral("seconds")).toDouble();
        std::printf("UID FETCH 1:* %s of %zu messages (best of 3):\n", kItems.constData(), got);
        std::printf("  velmo ImapClient (parsed tree): %8.3f s\n", best);
        std::printf("  python imaplib (lines only):    %8.3f s\n", refSeconds);
        std::printf("  ratio ours / reference:         %8.2f (target <= 1.2)\n", best / refSeconds);

        const QByteArray stream = recordStream(imap);
        qsizetype responses = 0;
        double total = 0;
        int rounds = 0;
        // Parsing repeats until at least 1 s has passed and at least three rounds have run. With a
        // 5,000,000-byte stream and 4 rounds in 1.2 s, the rate printed is 5e6 × 4 / 1.2 / 1e6 ≈
        // 16.7 MB/s.
        while (total < 1.0 || rounds < 3) {
            total += parseSeconds(stream, &responses);
            ++rounds;
        }
        const double mbps = stream.size() * double(rounds) / total / 1e6;
        std::printf("parser: %lld bytes, %lld FETCH responses, %d rounds: %.1f MB/s (target >= 50)\n",
                    qlonglong(stream.size()), qlonglong(responses), rounds, mbps);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
