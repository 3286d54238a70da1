// The secure store with no keyring reachable: every call fails with a clear error and the secret is
// written nowhere (no plaintext fallback). Runs as its own process, once with a session bus that
// has no Secret Service and once ("--no-bus") with no session bus at all, because the bus address
// is read once per process.

#include "await.h"
#include "core/settings/secure_store.h"
#include "harness.h"

#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace velmo;

namespace {
QTemporaryDir *home()
{
    static QTemporaryDir dir;
    return &dir;
}
const QString kSecret = QStringLiteral("pa55-Секрет-0xC0FFEE");
} // namespace

class TestSecureStoreUnreachable : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void writeFailsAndLeavesNoPlaintext();
    void readAndRemoveFail();
};

void TestSecureStoreUnreachable::writeFailsAndLeavesNoPlaintext()
{
    SecureStore store;
    try {
        test::await(store.write(QStringLiteral("account_secret.a1"), kSecret));
        QFAIL("write succeeded without a keyring");
    } catch (const SecureStoreError &e) {
        QCOMPARE(e.kind(), SecureStoreError::Kind::Unavailable);
        QVERIFY(e.message().contains(QStringLiteral("Хранилище паролей")));
        QVERIFY(!e.detail().contains(kSecret));
    }
    // No file anywhere under the process's home and config folders holds the secret.
    QDirIterator it(home()->path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        QVERIFY2(!bytes.contains(kSecret.toUtf8()), qPrintable(f.fileName()));
    }
}

void TestSecureStoreUnreachable::readAndRemoveFail()
{
    SecureStore store;
    QVERIFY_THROWS_EXCEPTION(SecureStoreError, test::await(store.read(QStringLiteral("account_secret.a1"))));
    QVERIFY_THROWS_EXCEPTION(SecureStoreError, test::await(store.remove(QStringLiteral("account_secret.a1"))));
}

int main(int argc, char **argv)
{
    // Everything the keychain library could fall back to lives in a folder of ours.
    const QByteArray root = home()->path().toUtf8();
    qputenv("HOME", root);
    qputenv("XDG_CONFIG_HOME", root + "/config");
    qputenv("XDG_DATA_HOME", root + "/data");
    qputenv("XDG_RUNTIME_DIR", root);
    qunsetenv("XDG_CURRENT_DESKTOP");
    qunsetenv("DISPLAY");
    std::vector<char *> args(argv, argv + argc);
    const bool noBus = std::erase_if(args, [](char *a) { return qstrcmp(a, "--no-bus") == 0; }) > 0;
    argc = int(args.size());
    QCoreApplication app(argc, args.data());
    test::SessionBus bus;
    if (noBus) {
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    } else if (!bus.start(/*keyring*/ false, /*notifications*/ false)) {
        qCritical("session bus: %s", qPrintable(bus.error()));
        return 1;
    }
    app.setOrganizationName(QStringLiteral("Velmo"));
    app.setApplicationName(QStringLiteral("velmo"));
    TestSecureStoreUnreachable test;
    return QTest::qExec(&test, argc, args.data());
}

#include "test_secure_store_unreachable.moc"
