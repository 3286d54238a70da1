// The texts the settings, storage and agent pages make of their values: sizes and limits, the
// storage line, the version footer, and the agent set-ups with the key in them.

#include "core/json/json.h"
#include "features/accounts/data/relay_registrar.h"
#include "features/agent/presentation/agent_view_model.h"
#include "features/settings/presentation/settings_view_model.h"
#include "features/settings/presentation/storage_usage_value.h"

#include <QCoreApplication>
#include <QTest>

using namespace velmo;

// Registering the optional type lets the data columns hold an empty optional, the "not yet read"
// case, next to real usages.
Q_DECLARE_METATYPE(std::optional<velmo::StorageUsage>)

class TestSettingsTexts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void limits_data();
    void limits();
    void summary_data();
    void summary();
    void footerFollowsTheRelayVersion();
    void setUpsCarryTheKey();
};

// Below 1024 the limit stays in МБ; from 1024 it is whole gigabytes with the remainder dropped, so
// 1536 / 1024 gives "1 ГБ", not 1,5.
void TestSettingsTexts::limits_data()
{
    QTest::addColumn<int>("megabytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("100") << 100 << QStringLiteral("100 МБ");
    QTest::newRow("250") << 250 << QStringLiteral("250 МБ");
    QTest::newRow("500") << 500 << QStringLiteral("500 МБ");
    QTest::newRow("1023 stays in megabytes") << 1023 << QStringLiteral("1023 МБ");
    QTest::newRow("1024") << 1024 << QStringLiteral("1 ГБ");
    QTest::newRow("1536 drops the remainder") << 1536 << QStringLiteral("1 ГБ");
    QTest::newRow("2048") << 2048 << QStringLiteral("2 ГБ");
}

void TestSettingsTexts::limits()
{
    QFETCH(int, megabytes);
    QFETCH(QString, text);
    QCOMPARE(_megabytes(megabytes), text);
}

void TestSettingsTexts::summary_data()
{
    using Usage = std::optional<StorageUsage>;
    QTest::addColumn<Usage>("usage");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("text");
    // An empty optional stands for usage not read yet: the text ignores the limit and shows only
    // the counting placeholder.
    QTest::newRow("not yet read") << Usage() << 250 << QStringLiteral("Считаем…");
    QTest::newRow("nothing stored") << Usage(StorageUsage{}) << 250 << QStringLiteral("0 МБ из 250 МБ");
    // The three parts are summed: 1 MiB + 0.5 MiB + 0.5 MiB = 2 MiB, shown with one decimal and a
    // comma, while the 2048 limit becomes "2 ГБ".
    QTest::newRow("the three parts add up")
        << Usage(StorageUsage{1024 * 1024, 512 * 1024, 512 * 1024}) << 2048 << QStringLiteral("2,0 МБ из 2 ГБ");
    // Under a kilobyte the used part falls back to bytes while the limit stays in МБ.
    QTest::newRow("bytes") << Usage(StorageUsage{512, 0, 0}) << 100 << QStringLiteral("512 Б из 100 МБ");
    // Usage above the limit is shown as it is, not clamped to the limit.
    QTest::newRow("over the limit") << Usage(StorageUsage{0, 0, 180LL * 1024 * 1024}) << 100
                                    << QStringLiteral("180 МБ из 100 МБ");
}

void TestSettingsTexts::summary()
{
    QFETCH(std::optional<StorageUsage>, usage);
    QFETCH(int, limit);
    QFETCH(QString, text);
    QCOMPARE(storageSummary(usage, limit), text);
}

void TestSettingsTexts::footerFollowsTheRelayVersion()
{
    // A fixed application version makes the footer's number known; the build part comes from the
    // relay version after its last '+', and with no '+' lastIndexOf gives -1, so mid(0) keeps the
    // whole relay string.
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2.2"));
    const QString relay = relayAppVersion();
    const QString build = relay.mid(relay.lastIndexOf(u'+') + 1);
    QCOMPARE(appVersionFooter(), QStringLiteral("Velmo 1.2.2 (") + build + u')');
    // The version is reset so it does not carry over into anything that runs after this test.
    QCoreApplication::setApplicationVersion(QString());
}

void TestSettingsTexts::setUpsCarryTheKey()
{
    const QString key = QStringLiteral("k3y-ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn");
    // The key goes into the Authorization header, which is quoted as one argument.
    QCOMPARE(claudeCodeCommand(key),
             QStringLiteral("claude mcp add --transport http velmo http://127.0.0.1:47811/mcp --header "
                            "\"Authorization: Bearer ")
                 + key + u'"');
    const QString config = mcpJsonConfig(key);
    // Two spaces of indentation, keys in the written order (not sorted).
    QVERIFY2(config.startsWith(QStringLiteral("{\n  \"mcpServers\": {\n    \"velmo\": {\n      \"command\": \"npx\",")),
             qPrintable(config));
    const Json parsed = json::parse(config.toUtf8());
    // The args array must have five entries: index 2 is the endpoint URL and index 4 the full
    // header with the key.
    const Json &args = parsed["mcpServers"]["velmo"]["args"];
    QCOMPARE(args.size(), size_t(5));
    QCOMPARE(json::toQString(args[2]), QStringLiteral("http://127.0.0.1:47811/mcp"));
    QCOMPARE(json::toQString(args[4]), QStringLiteral("Authorization: Bearer ") + key);
    // maskedKey takes no key, so the mask is always 24 bullet characters whatever the key's
    // length.
    QCOMPARE(maskedKey(), QString(24, QChar(0x2022)));
}

// The texts need no widgets, so only a core application is created.
QTEST_GUILESS_MAIN(TestSettingsTexts)
#include "test_settings_texts.moc"
