// A preferences write cut short by a kill: the writer is a child process (this program again) that
// the kernel stops with SIGXFSZ at a chosen byte of the new file (its file-size limit), the way a
// crash or a kill stops the app mid-write. What is on disk afterwards is the old file, whole.

#include "await.h"
#include "core/settings/preferences_store.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace velmo;

namespace {

const QString kAccounts = QStringLiteral("accounts");
const QString kTheme = QStringLiteral("theme_mode");
const QString kOldAccounts = QStringLiteral(R"([{"id":"a1","email":"anna@velmo.test"}])");

// The new account list: long enough that the file goes out in several writes.
QString newAccounts()
{
    QString list = QStringLiteral("[");
    for (int i = 0; i < 2000; ++i)
        list += QStringLiteral(R"({"id":"a%1","email":"почта%1@velmo.test"},)").arg(i);
    list.chop(1);
    return list + QLatin1Char(']');
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The child's side: writes the new list into the store at `path`, its files limited to `limit` bytes.
int writeLimited(const char *path, const char *limit)
{
    const rlim_t bytes = std::strcmp(limit, "none") == 0 ? RLIM_INFINITY : rlim_t(std::strtoull(limit, nullptr, 10));
    const rlimit size{bytes, bytes};
    if (setrlimit(RLIMIT_FSIZE, &size) != 0)
        return 3;
    std::signal(SIGXFSZ, SIG_DFL);
    auto store = PreferencesStore::openAt(QString::fromLocal8Bit(path));
    test::await(store->setString(kAccounts, newAccounts()));
    return 0;
}

struct Ended {
    bool signalled = false;
    int code = -1; // the exit code, or the signal
};

Ended runWriter(const QString &path, const QByteArray &limit)
{
    const QByteArray file = QFile::encodeName(path);
    const char *argv[] = {"test_preferences_killed", "--write", file.constData(), limit.constData(), nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
        execv("/proc/self/exe", const_cast<char *const *>(argv));
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return {};
    if (WIFSIGNALED(status))
        return {true, WTERMSIG(status)};
    return {false, WEXITSTATUS(status)};
}

} // namespace

class PreferencesKilledTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void killedMidWriteLeavesTheOldFile_data()
    {
        // The child's file-size limit: where in the new file it is stopped.
        QTest::addColumn<double>("at");
        QTest::newRow("before the first byte") << 0.0;
        QTest::newRow("after the first byte") << 1e-9;
        QTest::newRow("halfway") << 0.5;
        QTest::newRow("one byte short") << 1.0;
    }

    void killedMidWriteLeavesTheOldFile()
    {
        QFETCH(double, at);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(PreferencesStore::kFileName);
        {
            auto store = PreferencesStore::openAt(path);
            test::await(store->setString(kTheme, QStringLiteral("dark")));
            test::await(store->setString(kAccounts, kOldAccounts));
        }
        const QByteArray old = readFile(path);
        QVERIFY(!old.isEmpty());

        // How long the new file is, written whole elsewhere.
        QTemporaryDir scratch;
        QVERIFY(QFile::copy(path, scratch.filePath(PreferencesStore::kFileName)));
        const Ended whole = runWriter(scratch.filePath(PreferencesStore::kFileName), "none");
        QVERIFY(!whole.signalled && whole.code == 0);
        const qint64 size = readFile(scratch.filePath(PreferencesStore::kFileName)).size();
        QVERIFY(size > 64 * 1024);
        const qint64 limit = at >= 1.0 ? size - 1 : at > 0 ? qMax<qint64>(1, qint64(double(size) * at)) : 0;

        const Ended ended = runWriter(path, QByteArray::number(limit));
        QVERIFY(ended.signalled);
        QCOMPARE(ended.code, int(SIGXFSZ));
        // Stopped by the kernel as it wrote past `limit` bytes of the new file (an unnamed temporary
        // one, so the folder keeps nothing of it).
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{PreferencesStore::kFileName});
        QCOMPARE(readFile(path), old);
        auto reopened = PreferencesStore::openAt(path);
        QCOMPARE(reopened->getString(kTheme), QStringLiteral("dark"));
        QCOMPARE(reopened->getString(kAccounts), kOldAccounts);
        // Read as it was: nothing was set aside as unreadable.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{PreferencesStore::kFileName});
    }

    // Unhindered, the same child writes the new file whole.
    void unhinderedWriteReplacesTheFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(PreferencesStore::kFileName);
        {
            auto store = PreferencesStore::openAt(path);
            test::await(store->setString(kTheme, QStringLiteral("dark")));
        }
        const Ended ended = runWriter(path, "none");
        QVERIFY(!ended.signalled);
        QCOMPARE(ended.code, 0);
        auto reopened = PreferencesStore::openAt(path);
        QCOMPARE(reopened->getString(kTheme), QStringLiteral("dark"));
        QCOMPARE(reopened->getString(kAccounts), newAccounts());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{PreferencesStore::kFileName});
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], "--write") == 0)
        return writeLimited(argv[2], argv[3]);
    PreferencesKilledTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_preferences_killed.moc"
