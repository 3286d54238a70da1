// fetchSummaries for 1,000 messages with previews from the harness Dovecot, ours against a
// reference (Python's imaplib fetching the same items, the first 2048 bytes of body section 1 included, in
// one UID FETCH). Prints both medians and their ratio; the target is a ratio of at most 1.3.
#include "await.h"
#include "harness.h"

#include "core/async/clock.h"
#include "quillbase/imap/imap_client.h"
#include "quillbase/imap/imap_sequence_set.h"
#include "quillbase/remote/summary_fetch.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <exception>

using namespace velmo;

namespace {

// Message i is appended to a freshly created folder; the UID lists further down take it to have
// UID i + 1.
constexpr int kMessages = 1000;
// VELMO_BENCH_RUNS raises the count, for profiling.
const int kRuns = qEnvironmentVariableIntValue("VELMO_BENCH_RUNS") > 0
    ? qEnvironmentVariableIntValue("VELMO_BENCH_RUNS")
    : 5;
// Created by main and passed to the reference as --folder, so both sides read the same mailbox.
const QString kFolder = QStringLiteral("Bench");

// A mailbox like a real inbox: plain letters, alternatives, HTML newsletters with a style sheet,
// letters with an attachment.
QByteArray message(int i)
{
    const QByteArray n = QByteArray::number(i);
    QByteArray head = "From: =?UTF-8?B?0JzQsNCz0LDQt9C40L0=?= <shop" + n
        + "@shop.test>\r\nTo: alice@velmo.test\r\n"
          "Date: Tue, 02 Apr 2024 10:00:00 +0300\r\nMessage-ID: <"
        + n
        + "@shop.test>\r\n"
          "Subject: =?UTF-8?B?"
        + QStringLiteral("Письмо номер %1").arg(i).toUtf8().toBase64()
        + "?=\r\n"
          "MIME-Version: 1.0\r\n";
    // Every third message gets list headers, as a bulk newsletter would.
    if (i % 3 == 0)
        head += "List-Unsubscribe: <mailto:u@shop.test>\r\nList-ID: <news.shop.test>\r\nPrecedence: bulk\r\n";
    QByteArray text;
    for (int k = 0; k < 12; ++k)
        text += QStringLiteral("Строка %1 письма %2: немного обычного текста, чтобы было что показать.\r\n")
                    .arg(k)
                    .arg(i)
                    .toUtf8();
    // i % 4 picks the body shape. 0 is plain 8-bit text. 1 is multipart/alternative with a base64
    // text part and an HTML part. 2 is a single HTML part with a style sheet. 3 is multipart/mixed
    // with text and an attachment. For i = 6, the message gets list headers (6 % 3 == 0) and the
    // HTML shape (6 % 4 == 2).
    switch (i % 4) {
    case 0:
        return head + "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + text;
    case 1:
        return head
            + "Content-Type: multipart/alternative; boundary=a\r\n\r\n--a\r\nContent-Type: text/plain; "
              "charset=utf-8\r\n"
              "Content-Transfer-Encoding: base64\r\n\r\n"
            + text.toBase64() + "\r\n--a\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>" + text
            + "</p>\r\n--a--\r\n";
    case 2: {
        QByteArray style;
        // Sixty style rules come before the text in part 1. For these messages, the reference that
        // mirrors our requests reads 16,384 bytes of part 1 instead of 2,048.
        for (int k = 0; k < 60; ++k)
            style += ".c" + QByteArray::number(k) + "{color:#333;margin:0 auto;padding:4px}\r\n";
        return head + "Content-Type: text/html; charset=utf-8\r\n\r\n<html><head><style>" + style
            + "</style></head><body><p>" + text + "</p></body></html>\r\n";
    }
    // The 6,000-byte attachment becomes 8,000 base64 characters on a single line.
    default:
        return head
            + "Content-Type: multipart/mixed; boundary=m\r\n\r\n--m\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
            + text
            + "--m\r\nContent-Type: application/pdf; name=\"a.pdf\"\r\nContent-Disposition: attachment; "
              "filename=\"a.pdf\"\r\n"
              "Content-Transfer-Encoding: base64\r\n\r\n"
            + QByteArray(6000, 'A').toBase64() + "\r\n--m--\r\n";
    }
}

// User plus system CPU of the whole process, all threads included (RUSAGE_SELF), in milliseconds.
double cpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// Runs the imaplib reference over the given (UID set, items) commands; the time of each run, the
// first (warming) run left out. Empty on failure.
std::vector<double> reference(const test::Dovecot &imap, const std::vector<std::pair<QByteArray, QByteArray>> &fetches)
{
    // The script is asked for kRuns + 1 runs because the first one is dropped as warming.
    QStringList args{QStringLiteral(BENCH_DIR "/reference_fetch.py"),
                     QStringLiteral("--host"),
                     imap.host(),
                     QStringLiteral("--port"),
                     QString::number(imap.tlsPort()),
                     QStringLiteral("--ca"),
                     imap.caFile(),
                     QStringLiteral("--user"),
                     imap.user(),
                     QStringLiteral("--password"),
                     imap.password(),
                     QStringLiteral("--folder"),
                     kFolder,
                     QStringLiteral("--runs"),
                     QString::number(kRuns + 1)};
    // Each (set, items) pair becomes one --fetch with two values. The script times all of them
    // together as one run.
    for (const auto &[set, items] : fetches)
        args << QStringLiteral("--fetch") << QString::fromLatin1(set) << QString::fromLatin1(items);
    QProcess python;
    python.start(test::pythonPath(), args);
    // A run that takes over five minutes or exits with a non-zero code gives an empty result, and
    // main then stops with exit code 1.
    if (!python.waitForFinished(300000) || python.exitCode() != 0) {
        std::fprintf(stderr, "reference failed: %s\n", python.readAllStandardError().constData());
        return {};
    }
    const QJsonArray ms =
        QJsonDocument::fromJson(python.readAllStandardOutput()).object().value(QStringLiteral("ms")).toArray();
    std::vector<double> out;
    // Starting at index 1 drops the warming run, so kRuns + 1 entries give kRuns times. A missing
    // "ms" array gives none.
    for (qsizetype i = 1; i < ms.size(); ++i)
        out.push_back(ms[i].toDouble());
    return out;
}

// Returns the element at index size / 2 after sorting: index 2 of 5, and the upper of the two
// middle values for 4. Callers pass non-empty vectors; main checks the reference results first.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    test::Dovecot imap;
    if (!imap.start()) {
        std::fprintf(stderr, "Dovecot: %s\n", qPrintable(imap.error()));
        return 1;
    }
    ImapClientOptions options;
    options.tls.extraCaCertificates = imap.caCertificates();
    ImapClient client(Clock::system(), options);
    try {
        test::await(client.connectToServer(imap.host(), imap.tlsPort(), true));
        test::await(client.login(imap.user(), imap.password()));
        test::await(client.execute(ImapCommand("CREATE").mailbox(kFolder)));
        // Each append is awaited before the next one, so the messages get their UIDs in the order
        // of i.
        for (int i = 0; i < kMessages; ++i)
            test::await(client.append(kFolder, message(i)));
        test::await(client.select(kFolder));

        // Warm the server's caches, then time.
        QList<MailSummary> summaries = test::await(fetchSummaries(client, "1:*", false));
        // Each run records both wall time and process CPU. `summaries` keeps the last run's
        // result, which is used for the preview count.
        std::vector<double> ours, oursCpu;
        for (int r = 0; r < kRuns; ++r) {
            QElapsedTimer t;
            t.start();
            const double cpu = cpuMs();
            summaries = test::await(fetchSummaries(client, "1:*", false));
            ours.push_back(double(t.nsecsElapsed()) / 1e6);
            oursCpu.push_back(cpuMs() - cpu);
        }
        // Where the time goes: the first fetch alone, and reading its answers.
        std::vector<double> fetchOnly, reading;
        // The summary fetch alone is timed, then the conversion of its responses. A warning is
        // printed if any response fails to convert.
        for (int r = 0; r < kRuns; ++r) {
            QElapsedTimer t;
            t.start();
            const auto responses = test::await(client.uidFetch("1:*", summaryFetchSpec(false)));
            fetchOnly.push_back(double(t.nsecsElapsed()) / 1e6);
            t.restart();
            int n = 0;
            for (const ImapFetchResponse &f : responses)
                n += FetchedMessage::from(f) ? 1 : 0;
            reading.push_back(double(t.nsecsElapsed()) / 1e6);
            if (n != int(responses.size()))
                qWarning("bench_remote_summaries: %d of %d answers read", n, int(responses.size()));
        }
        // The same answers parsed and read again from their bytes, without the network: the part
        // of the time that is ours alone.
        std::vector<QByteArray> lines;
        {
            // One more fetch is written back out as untagged "* n FETCH (...)" lines, so parsing
            // can be timed without the network.
            const auto responses = test::await(client.uidFetch("1:*", summaryFetchSpec(false)));
            for (const ImapFetchResponse &f : responses) {
                QByteArray line = "* " + QByteArray::number(f.sequence) + " FETCH (";
                for (size_t i = 0; i < f.items.size(); ++i)
                    line += (i ? " " : "") + f.items[i].first + ' ' + f.items[i].second.toWire();
                lines.push_back(line + ")\r\n");
            }
        }
        std::vector<double> parsing;
        // Thirty rounds are run and only the fastest is printed. Summing the UIDs keeps the result
        // in use; a sum of zero means nothing was read, and the benchmark exits with code 1.
        for (int r = 0; r < 30; ++r) {
            QElapsedTimer t;
            t.start();
            qint64 n = 0;
            for (const QByteArray &line : lines) {
                if (auto f = ImapFetchResponse::from(parseImapResponse(line))) {
                    if (auto m = FetchedMessage::from(*f))
                        n += MailSummary::fromMimeMessage(*m, QString(), 0).uid;
                }
            }
            parsing.push_back(double(t.nsecsElapsed()) / 1e6);
            if (n == 0)
                return 1;
        }
        std::vector<double> previewFetch;
        for (int r = 0; r < kRuns; ++r) {
            QElapsedTimer t;
            t.start();
            test::await(client.uidFetch("1:*", "(UID BODY.PEEK[1]<0.2048>)"));
            previewFetch.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        int withPreview = 0;
        // Counts the summaries from the last timed run that have a non-empty preview.
        for (const MailSummary &s : summaries)
            withPreview += s.preview.isEmpty() ? 0 : 1;

        // Reference 1: everything in one UID FETCH. Reference 2: the same requests as ours.
        QByteArray items = summaryFetchSpec(false);
        // Dropping the closing parenthesis puts the preview item inside the list, e.g. "(UID
        // FLAGS)" becomes "(UID FLAGS BODY.PEEK[1]<0.2048>)". The spec must end with ')'.
        items.chop(1);
        items += " BODY.PEEK[1]<0.2048>)";
        std::vector<qint64> plainUids, htmlUids;
        for (int i = 0; i < kMessages; ++i)
            (i % 4 == 2 ? htmlUids : plainUids).push_back(i + 1);
        const std::vector<double> theirs = reference(imap, {{"1:*", items}});
        const std::vector<double> same = reference(imap,
                                                   {{"1:*", summaryFetchSpec(false)},
                                                    {imapSequenceSet(plainUids), "(UID BODY.PEEK[1]<0.2048>)"},
                                                    {imapSequenceSet(htmlUids), "(UID BODY.PEEK[1]<0.16384>)"}});
        if (theirs.empty() || same.empty())
            return 1;

        // a / b below 1 means our fetch was faster. The second ratio compares against the
        // reference making the same three requests.
        const double a = median(ours), b = median(theirs);
        std::printf(
            "fetchSummaries, %d messages (%d with a preview): %.1f ms (median of %d), %.1f ms of it on our CPU\n",
            int(summaries.size()), withPreview, a, kRuns, median(oursCpu));
        std::printf("reference imaplib, one UID FETCH of the same items: %.1f ms (median of %d)\n", b,
                    int(theirs.size()));
        std::printf("reference imaplib, the same three requests as ours: %.1f ms\n", median(same));
        std::printf("  of which: summary UID FETCH %.1f ms, reading its answers %.1f ms; one preview UID FETCH of all "
                    "messages %.1f ms\n",
                    median(fetchOnly), median(reading), median(previewFetch));
        std::printf("  parsing the summary answers from their bytes and making the summaries, no network: %.1f ms "
                    "(fastest of %d)\n",
                    *std::min_element(parsing.begin(), parsing.end()), int(parsing.size()));
        std::printf("ratio ours/reference: %.2f (target <= 1.30); against the same requests: %.2f\n", a / b,
                    a / median(same));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
