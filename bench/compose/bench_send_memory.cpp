// The memory a large attachment costs on its way out: a message with one file (30 MB by default,
// random bytes) built by the MIME writer, its size after encoding found, then written into DATA
// to the harness SMTP server piece by piece, as the app sends. Printed: the process's resident
// memory before, its peak while sending over that, and the message's size after encoding (target:
// the peak at most 1.5 times the encoded size; the message held more than once would pass 2).
//
//   bench_send_memory [--megabytes N]
// Under the sanitizers: ASAN_OPTIONS=quarantine_size_mb=0 (the quarantine keeps freed memory).

#include "await.h"
#include "bench_options.h"
#include "harness.h"
#include "quillbase/connection/connect.h"
#include "quillbase/mime/mime_writer.h"

#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>

using namespace velmo;

namespace {

// A field of /proc/self/status in MB ("VmRSS", "VmHWM").
double statusMb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toDouble() / 1024;
    }
    return -1;
}

// Peak resident memory counts from now on.
void resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int megabytes = 30;
    bench::Options("the memory a large attachment costs on its way out")
        .number("--megabytes", &megabytes, "the attachment's size in MB", 1)
        .parse(app.arguments());

    test::SmtpServer smtp;
    test::SmtpOptions options;
    options.sizeLimit = qint64(megabytes) * 2 * 1024 * 1024;
    if (!smtp.start(options)) {
        std::fprintf(stderr, "%s\n", qPrintable(smtp.error()));
        return 1;
    }
    setTestTrustAnchors(smtp.caCertificates());

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.bin"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        QByteArray chunk(1024 * 1024, Qt::Uninitialized);
        for (int i = 0; i < megabytes; ++i) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
            file.write(chunk);
        }
    }

    MimeDraft draft;
    draft.from = MailContact(smtp.user(), QStringLiteral("Алиса"));
    draft.to = {MailContact(QStringLiteral("bob@velmo.test"))};
    draft.subject = QStringLiteral("Большой файл");
    draft.text = QStringLiteral("Файл во вложении.");
    draft.attachments = {{path, QStringLiteral("архив.bin"), QStringLiteral("application/octet-stream")}};

    std::unique_ptr<SmtpClient> client =
        test::await(connectSmtp(ServerEndpoint{smtp.host(), smtp.port(), ConnectionSecurity::starttls},
                                PasswordCredentials(smtp.user(), smtp.password())),
                    60000);
    const double before = statusMb("VmRSS");
    resetPeak();
    const OutgoingMime mime = OutgoingMime::build(draft, 1'700'000'000'000);
    const OutgoingMime::Transfer transfer = OutgoingMime::Transfer::eightBit;
    const qint64 size = mime.renderedSize(transfer);
    client->checkSize(size);
    qint64 encoded = 0;
    {
        const RenderedMime data = mime.renderHeld(transfer, false, size);
        encoded = data.size();
        SmtpClient::Reader reader = [data](qint64 offset, qint64 length) { return data.mid(offset, length); };
        test::await(client->sendMail(mime.sender(), mime.recipients(), data.size(), std::move(reader)), 120000);
    }
    const double peak = statusMb("VmHWM");
    if (!smtp.waitForMessages(1, 60000) || smtp.messages().first().data.size() < encoded - 1024) {
        std::fprintf(stderr, "the server did not get the message\n");
        return 1;
    }
    const double encodedMb = double(encoded) / (1024 * 1024);
    std::printf("sending a %d MB attachment: %.1f MB resident before, peak +%.1f MB while sending; the message is "
                "%.1f MB encoded (peak %.2f× of it; target: at most 1.5×)\n",
                megabytes, before, peak - before, encodedMb, (peak - before) / encodedMb);
    return 0;
}
