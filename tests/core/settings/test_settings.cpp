/*
 * Tests the JSON preferences store and the settings controllers built on it. init gives each test
 * a new temporary folder and points AppPaths at it, so both openAt(file()) and open() start from a
 * file no other test touched. Values are set through awaited setters and then checked by opening
 * the file again with a new store, which separates what reached disk from what is only held in
 * memory. Controllers read one key with a default, fall back to that default on a wrong type or an
 * unaccepted value, and emit changed before the write. The last test covers the container
 * providers that must be overridden.
 */
#include "await.h"
#include "core/container/service_container.h"
#include "core/platform/app_paths.h"
#include "core/settings/preferences_store.h"
#include "core/settings/settings_controllers.h"
#include "core/storage/storage_errors.h"
#include "features/mail/data/mail_database.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace velmo;

namespace {
// On a failed open, QVERIFY records the failure and returns from this helper only; the calling
// test goes on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}
// Returns an empty array for a missing or unopenable file, so callers' contains() checks read it
// as absent instead of failing.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

class TestSettings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void valuesSurviveReopen();
    void otherTypeReadsAsAbsent_data();
    void otherTypeReadsAsAbsent();
    void removeAndOverwrite();
    void unreadableFileIsKeptAside();
    void failedWriteKeepsValueInMemory();
    void storeLivesInSupportFolder();
    void storageLimit_data();
    void storageLimit();
    void themeMode_data();
    void themeMode();
    void booleanDefaults();
    void stateChangesBeforeTheWrite();
    void setterStoresUncheckedLimit();
    void unreplacedProvidersFail();

private:
    // Replaced in every init. Resetting the unique_ptr deletes the previous QTemporaryDir, which
    // removes its folder by default.
    std::unique_ptr<QTemporaryDir> _dir;
    QString file() const { return _dir->filePath(QStringLiteral("preferences.json")); }
};

void TestSettings::init()
{
    _dir = std::make_unique<QTemporaryDir>();
    QVERIFY(_dir->isValid());
    // Without this, open() and supportDir() would resolve to a location outside the temporary
    // folder.
    AppPaths::setRoot(_dir->path());
}

void TestSettings::valuesSurviveReopen()
{
    {
        auto p = PreferencesStore::openAt(file());
        // The string mixes JSON-looking text with non-ASCII characters, so it must be stored as an
        // opaque string, not parsed.
        test::await(p->setString(QStringLiteral("accounts"), QStringLiteral("[{\"id\":\"a1\"}] «Анна»")));
        test::await(p->setBool(QStringLiteral("push_permission_asked"), true));
        test::await(p->setInt(QStringLiteral("big"), Q_INT64_C(9007199254740993)));
        test::await(p->setInt(QStringLiteral("negative"), -5));
        test::await(p->setStringList(QStringLiteral("notified_categories"),
                                     {QStringLiteral("important"), QStringLiteral("codes")}));
        // An empty list must come back as an empty list, not as absent.
        test::await(p->setStringList(QStringLiteral("empty"), {}));
    }
    // The first store was destroyed at the closing brace above. This new one can only see what
    // reached the file.
    auto p = PreferencesStore::openAt(file());
    QCOMPARE(p->getString(QStringLiteral("accounts")), QStringLiteral("[{\"id\":\"a1\"}] «Анна»"));
    QCOMPARE(p->getBool(QStringLiteral("push_permission_asked")), true);
    QCOMPARE(p->getInt(QStringLiteral("big")), Q_INT64_C(9007199254740993));
    QCOMPARE(p->getInt(QStringLiteral("negative")), -5);
    QCOMPARE(p->getStringList(QStringLiteral("notified_categories")),
             (QStringList{QStringLiteral("important"), QStringLiteral("codes")}));
    QCOMPARE(p->getStringList(QStringLiteral("empty")), QStringList());
    QCOMPARE(p->getString(QStringLiteral("missing")), std::nullopt);
    // Nothing but the file itself is left in the folder (no temporary copies).
    QCOMPARE(QDir(_dir->path()).entryList(QStringList{QStringLiteral("preferences*")}, QDir::Files),
             QStringList{QStringLiteral("preferences.json")});
}

// Each row gives a raw JSON value, the getter used, and whether a value is expected. Getters are
// strict: 1 is not a bool, 250.0 is not an int, and a list with a non-string element is not a
// string list.
void TestSettings::otherTypeReadsAsAbsent_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("reader");
    QTest::addColumn<bool>("present");
    QTest::newRow("bool as bool") << QByteArray("true") << "bool" << true;
    QTest::newRow("int as bool") << QByteArray("1") << "bool" << false;
    QTest::newRow("string as bool") << QByteArray("\"true\"") << "bool" << false;
    QTest::newRow("int as int") << QByteArray("250") << "int" << true;
    QTest::newRow("real as int") << QByteArray("250.5") << "int" << false;
    QTest::newRow("whole real as int") << QByteArray("250.0") << "int" << false;
    QTest::newRow("string as int") << QByteArray("\"250\"") << "int" << false;
    QTest::newRow("bool as int") << QByteArray("true") << "int" << false;
    QTest::newRow("huge unsigned as int") << QByteArray("18446744073709551615") << "int" << false;
    QTest::newRow("string as string") << QByteArray("\"dark\"") << "string" << true;
    QTest::newRow("list as string") << QByteArray("[\"dark\"]") << "string" << false;
    QTest::newRow("null as string") << QByteArray("null") << "string" << false;
    QTest::newRow("list as list") << QByteArray("[\"a\",\"b\"]") << "list" << true;
    QTest::newRow("mixed list as list") << QByteArray("[\"a\",1]") << "list" << false;
    QTest::newRow("string as list") << QByteArray("\"a\"") << "list" << false;
}

void TestSettings::otherTypeReadsAsAbsent()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, reader);
    QFETCH(bool, present);
    // For the "real as int" row this writes {"k": 250.5}.
    writeFile(file(), "{\"k\": " + stored + "}");
    auto p = PreferencesStore::openAt(file());
    bool found = false;
    if (reader == QLatin1String("bool"))
        found = p->getBool(QStringLiteral("k")).has_value();
    else if (reader == QLatin1String("int"))
        found = p->getInt(QStringLiteral("k")).has_value();
    else if (reader == QLatin1String("string"))
        found = p->getString(QStringLiteral("k")).has_value();
    else
        found = p->getStringList(QStringLiteral("k")).has_value();
    QCOMPARE(found, present);
}

void TestSettings::removeAndOverwrite()
{
    auto p = PreferencesStore::openAt(file());
    test::await(p->setInt(QStringLiteral("k"), 1));
    test::await(p->setString(QStringLiteral("k"), QStringLiteral("now text")));
    // Overwriting with text replaces the int. A key holds one type at a time, and getInt on text
    // reads as absent.
    QCOMPARE(p->getInt(QStringLiteral("k")), std::nullopt);
    test::await(p->setBool(QStringLiteral("other"), false));
    test::await(p->remove(QStringLiteral("k")));
    auto reopened = PreferencesStore::openAt(file());
    // Checked on a reopened store, so the remove reached the file while the unrelated key "other"
    // survived.
    QVERIFY(!reopened->contains(QStringLiteral("k")));
    QCOMPARE(reopened->getBool(QStringLiteral("other")), false);
}

void TestSettings::unreadableFileIsKeptAside()
{
    // Truncated JSON that cannot be parsed.
    writeFile(file(), "{\"theme_mode\": \"dark\", broken");
    auto p = PreferencesStore::openAt(file());
    // The store starts empty instead of throwing.
    QVERIFY(p->keys().isEmpty());
    // The suffix after broken- is not fixed, so the copy is found by pattern. Exactly one copy
    // must exist, holding the original bytes.
    const QStringList aside = QDir(_dir->path()).entryList(QStringList{QStringLiteral("preferences.json.broken-*")});
    QCOMPARE(aside.size(), 1);
    QCOMPARE(readFile(_dir->filePath(aside[0])), QByteArray("{\"theme_mode\": \"dark\", broken"));
    // The store works from an empty start.
    test::await(p->setString(QStringLiteral("theme_mode"), QStringLiteral("light")));
    // The next write replaces preferences.json with valid JSON.
    QCOMPARE(PreferencesStore::openAt(file())->getString(QStringLiteral("theme_mode")), QStringLiteral("light"));
}

void TestSettings::failedWriteKeepsValueInMemory()
{
    // The folder is created so opening succeeds, then deleted so the next write has nowhere to go.
    const QString folder = _dir->filePath(QStringLiteral("gone"));
    QVERIFY(QDir().mkpath(folder));
    auto p = PreferencesStore::openAt(folder + QStringLiteral("/preferences.json"));
    QVERIFY(QDir(folder).removeRecursively());
    QVERIFY_THROWS_EXCEPTION(PreferencesError, test::await(p->setBool(QStringLiteral("k"), true)));
    // The setter threw, yet the new value stays readable from memory.
    QCOMPARE(p->getBool(QStringLiteral("k")), true);

    // A settings controller keeps its new state too, and the failure reaches its caller.
    RemoteImagesController images(p);
    QVERIFY_THROWS_EXCEPTION(PreferencesError, test::await(images.set(false)));
    // The controller updates its state before the failing write, and the PreferencesError still
    // reaches the caller of set().
    QCOMPARE(images.state(), false);
}

void TestSettings::storeLivesInSupportFolder()
{
    auto p = test::await(PreferencesStore::open());
    // open() places the file in AppPaths::supportDir().
    QCOMPARE(p->path(), AppPaths::supportDir() + QStringLiteral("/preferences.json"));
    test::await(p->setBool(QStringLiteral("k"), true));
    QVERIFY(QFile::exists(p->path()));
    // The masked permissions must be empty, meaning neither group nor others may read the file.
    QCOMPARE(QFile::permissions(p->path()) & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
}

void TestSettings::storageLimit_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<int>("expected");
    // Only 100, 1024 and 2048 survive here. Absent, 300, text and the wrapped value fall back to
    // 250. Truncating 4294969344 to 32 bits would give 2048, so the fallback shows the full value
    // is checked.
    QTest::newRow("absent") << QByteArray() << 250;
    QTest::newRow("300") << QByteArray("300") << 250;
    QTest::newRow("2048") << QByteArray("2048") << 2048;
    QTest::newRow("100") << QByteArray("100") << 100;
    QTest::newRow("1024") << QByteArray("1024") << 1024;
    QTest::newRow("text 500") << QByteArray("\"500\"") << 250;
    QTest::newRow("wrapped 2048") << QByteArray("4294969344") << 250; // 2048 + 2^32
}

void TestSettings::storageLimit()
{
    QFETCH(QByteArray, stored);
    QFETCH(int, expected);
    if (!stored.isEmpty())
        writeFile(file(), "{\"offline_storage_limit_mb\": " + stored + "}");
    OfflineStorageLimitController limit(PreferencesStore::openAt(file()));
    // The fallback is computed on read only; the check below confirms the stored bytes are left in
    // the file.
    QCOMPARE(limit.state(), expected);
    // An invalid stored value is ignored, not rewritten.
    if (!stored.isEmpty())
        QVERIFY(readFile(file()).contains(stored));
}

void TestSettings::themeMode_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<ThemeMode>("expected");
    QTest::newRow("absent") << QByteArray() << ThemeMode::system;
    QTest::newRow("dark") << QByteArray("\"dark\"") << ThemeMode::dark;
    QTest::newRow("light") << QByteArray("\"light\"") << ThemeMode::light;
    // Matching is case-sensitive: "Dark" is not dark.
    QTest::newRow("capital") << QByteArray("\"Dark\"") << ThemeMode::system;
    QTest::newRow("other text") << QByteArray("\"night\"") << ThemeMode::system;
    QTest::newRow("number") << QByteArray("2") << ThemeMode::system;
}

void TestSettings::themeMode()
{
    QFETCH(QByteArray, stored);
    QFETCH(ThemeMode, expected);
    if (!stored.isEmpty())
        writeFile(file(), "{\"theme_mode\": " + stored + "}");
    auto prefs = PreferencesStore::openAt(file());
    ThemeModeController theme(prefs);
    QCOMPARE(theme.state(), expected);
    // Whatever the starting state, set() must write the lowercase name "light" to the file.
    test::await(theme.set(ThemeMode::light));
    QCOMPARE(PreferencesStore::openAt(file())->getString(QStringLiteral("theme_mode")), QStringLiteral("light"));
}

void TestSettings::booleanDefaults()
{
    auto prefs = PreferencesStore::openAt(file());
    // With nothing stored, both boolean controllers default to true.
    QCOMPARE(RemoteImagesController(prefs).state(), true);
    QCOMPARE(OfflineStorageEnabledController(prefs).state(), true);
    test::await(prefs->setBool(QStringLiteral("load_remote_images"), false));
    // An int under a bool key counts as absent, so the controller keeps its default of true
    // instead of reading 0 as false.
    test::await(prefs->setInt(QStringLiteral("offline_storage_enabled"), 0)); // wrong type: default
    auto reopened = PreferencesStore::openAt(file());
    QCOMPARE(RemoteImagesController(reopened).state(), false);
    QCOMPARE(OfflineStorageEnabledController(reopened).state(), true);
}

void TestSettings::stateChangesBeforeTheWrite()
{
    auto prefs = PreferencesStore::openAt(file());
    RemoteImagesController images(prefs);
    bool stateAtSignal = true;
    QByteArray fileAtSignal;
    // The lambda captures by reference and records both the controller's state and the file's
    // contents at the moment changed fires.
    connect(&images, &RemoteImagesController::changed, this, [&] {
        stateAtSignal = images.state();
        fileAtSignal = readFile(file());
    });
    test::await(images.set(false));
    QCOMPARE(stateAtSignal, false);
    // The file did not yet contain the key when watchers ran, so the signal comes before the
    // write.
    QVERIFY(!fileAtSignal.contains("load_remote_images")); // not yet written when watchers ran
    QCOMPARE(PreferencesStore::openAt(file())->getBool(QStringLiteral("load_remote_images")), false);
}

void TestSettings::setterStoresUncheckedLimit()
{
    auto prefs = PreferencesStore::openAt(file());
    OfflineStorageLimitController limit(prefs);
    QSignalSpy spy(&limit, &OfflineStorageLimitController::changed);
    // The setter stores 300 without validating it and emits changed once. A new controller reading
    // the same file still falls back to 250.
    test::await(limit.set(300));
    QCOMPARE(limit.state(), 300);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(PreferencesStore::openAt(file())->getInt(QStringLiteral("offline_storage_limit_mb")), 300);
    QCOMPARE(OfflineStorageLimitController(PreferencesStore::openAt(file())).state(), 250);
}

void TestSettings::unreplacedProvidersFail()
{
    ServiceContainer c;
    // The providers are registered unreplaced, so resolving them throws UnimplementedError with a
    // message naming the provider.
    providePreferences(c);
    provideDatabase(c);
    provideSettingsControllers(c);
    try {
        c.get<PreferencesStore>();
        QFAIL("no failure");
    } catch (const UnimplementedError &e) {
        QCOMPARE(e.message(), QStringLiteral("sharedPreferencesProvider должен быть переопределён"));
    }
    try {
        c.get<Database>();
        QFAIL("no failure");
    } catch (const UnimplementedError &e) {
        QCOMPARE(e.message(), QStringLiteral("databaseProvider должен быть переопределён"));
    }
    // A second container with preferences overridden by a real store. ThemeModeController resolves
    // here without provideDatabase being called.
    ServiceContainer replaced;
    providePreferences(replaced);
    provideSettingsControllers(replaced);
    replaced.override<PreferencesStore>(PreferencesStore::openAt(file()));
    QCOMPARE(replaced.get<ThemeModeController>()->state(), ThemeMode::system);
}

QTEST_GUILESS_MAIN(TestSettings)
#include "test_settings.moc"
