// Fills a profile's support folder for the runner's memory benchmark (bench_runner_memory.py):
// mail.db with N generated messages (through the cache's own writer, as bench_startup fills its
// own) of one account whose server is down, and that account in preferences.json.
//
//   bench_fill_profile --messages N --dir SUPPORT_DIR

#include "await.h"
#include "features/mail/data/mail_database.h"
#include "mail_fixture.h"
#include "profile_fixture.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>

#include <cstdio>

using namespace velmo;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int messages = 100000;
    QString dir;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--messages"))
            messages = args[++i].toInt();
        else if (args[i] == QLatin1String("--dir"))
            dir = args[++i];
    }
    if (dir.isEmpty() || messages <= 0) {
        std::fprintf(stderr, "usage: bench_fill_profile --messages N --dir SUPPORT_DIR\n");
        return 2;
    }
    QDir().mkpath(dir);
    test::GeneratorOptions g;
    g.messages = messages;
    g.accounts = 1;
    g.nowMs = QDateTime::currentMSecsSinceEpoch();
    const double seconds = test::fillProfile(dir, g);
    const QString path = dir + u'/' + MailDatabase::kFileName;
    std::printf("filled mail.db with %d messages in %.1f s (%.1f MB)\n", messages, seconds,
                double(QFile(path).size()) / 1e6);
    return 0;
}
