/*
 * Checks MailPush parsing, serialization, type getters and the asynchronous decode of its "enc"
 * field. `fromData` reads the plain data map leniently, and `toData` writes everything back as
 * text for a round trip. Sealed payloads are made by an external Python script with a given key.
 * Decoding opens them with the key from a KeySource, lets the opened fields replace the plain
 * ones, and falls back to fixed texts per push type when opening fails.
 */
#include "features/notifications/domain/mail_push.h"
#include "quillbase/relay/push_cipher.h"

#include <QCoroTask>
#include <QProcess>
#include <QTest>

#include <stdexcept>

using namespace velmo;

namespace {

// The 32-byte key (64 hex digits) used for sealing and opening, unless a test passes another.
const QByteArray kKey = QByteArray::fromHex("8f1e2d3c4b5a69788796a5b4c3d2e1f00112233445566778899aabbccddeeff0");

// Seals `plain` by running seal_push.py with the key in hex as its argument and the plaintext on
// stdin, and returns the script's stdout. A failure or a 20-second timeout stops the whole run
// with qFatal.
QString sealed(const QByteArray &plain, const QByteArray &key = kKey)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral(VELMO_SOURCE_DIR "/tests/support/relay/seal_push.py"), QString::fromLatin1(key.toHex())});
    p.write(plain);
    p.closeWriteChannel();
    if (!p.waitForFinished(20000) || p.exitCode() != 0)
        qFatal("seal_push.py failed: %s", p.readAllStandardError().constData());
    return QString::fromLatin1(p.readAllStandardOutput());
}

// Makes a KeySource that yields `key`. When `asked` is given, it counts each time decode asks for
// the key.
MailPush::KeySource keyOf(std::optional<QByteArray> key, int *asked = nullptr)
{
    return [key, asked]() -> QCoro::Task<std::optional<QByteArray>> {
        if (asked)
            ++*asked;
        co_return key;
    };
}

// Runs the asynchronous decode to completion and returns its result.
MailPush decoded(QVariantMap data, std::optional<QString> title, std::optional<QString> body,
                 MailPush::KeySource source)
{
    return QCoro::waitFor(MailPush::decode(std::move(data), std::move(title), std::move(body), std::move(source)));
}

} // namespace

class TestMailPush : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fromData_data();
    void fromData();
    void toData();
    void getters();
    void decodePlain();
    void decodeSealed();
    void decodeFallbacks_data();
    void decodeFallbacks();
    void decodeBadKeyPasses();
};

void TestMailPush::fromData_data()
{
    QTest::addColumn<QVariantMap>("data");
    QTest::addColumn<std::optional<qint64>>("uid");
    QTest::addColumn<std::optional<QString>>("category");
    QTest::addColumn<std::optional<QString>>("code");
    using U = std::optional<qint64>;
    using S = std::optional<QString>;
    // A uid can be a number or decimal text; "4294967295" still fits because uid is a qint64.
    // Anything that is not a whole number, or is null, gives no uid.
    QTest::newRow("uid number") << QVariantMap{{"uid", 42}} << U(42) << S() << S();
    QTest::newRow("uid text") << QVariantMap{{"uid", "42"}} << U(42) << S() << S();
    QTest::newRow("uid big") << QVariantMap{{"uid", "4294967295"}} << U(4294967295) << S() << S();
    QTest::newRow("uid not a number") << QVariantMap{{"uid", "abc"}} << U() << S() << S();
    QTest::newRow("uid fraction") << QVariantMap{{"uid", "4.5"}} << U() << S() << S();
    QTest::newRow("uid null") << QVariantMap{{"uid", QVariant()}} << U() << S() << S();
    QTest::newRow("category") << QVariantMap{{"category", "spam"}} << U() << S("spam") << S();
    // Categories accept only exact lowercase wire names.
    QTest::newRow("category capitalised") << QVariantMap{{"category", "Spam"}} << U() << S() << S();
    QTest::newRow("category unknown") << QVariantMap{{"category", "promo"}} << U() << S() << S();
    // A numeric code is turned into its text. A null code gives none.
    QTest::newRow("code as number") << QVariantMap{{"code", 123456}} << U() << S() << S("123456");
    QTest::newRow("code null") << QVariantMap{{"code", QVariant::fromValue(nullptr)}} << U() << S() << S();
}

void TestMailPush::fromData()
{
    QFETCH(QVariantMap, data);
    QFETCH(std::optional<qint64>, uid);
    QFETCH(std::optional<QString>, category);
    QFETCH(std::optional<QString>, code);
    // `fromData` takes the given title as-is and leaves the body empty when none is passed.
    const MailPush p = MailPush::fromData(data, QStringLiteral("T"), std::nullopt);
    QCOMPARE(p.uid, uid);
    QCOMPARE(p.category ? std::optional(wireName(*p.category)) : std::nullopt, category);
    QCOMPARE(p.code, code);
    QCOMPARE(p.title, std::optional(QStringLiteral("T")));
    QVERIFY(!p.body);
}

void TestMailPush::toData()
{
    MailPush p;
    p.type = QStringLiteral("mail");
    p.accountId = QStringLiteral("a1");
    p.uid = 42;
    p.category = MailCategory::codes;
    p.title = QStringLiteral("not in data");
    // `toData` writes the uid as text and leaves out the title, so the map holds only the four set
    // fields.
    const MailPush::Data expected{{QStringLiteral("type"), QStringLiteral("mail")},
                                  {QStringLiteral("accountId"), QStringLiteral("a1")},
                                  {QStringLiteral("uid"), QStringLiteral("42")},
                                  {QStringLiteral("category"), QStringLiteral("codes")}};
    QCOMPARE(p.toData(), expected);
    // A default MailPush has no set fields and so produces an empty map.
    QVERIFY(MailPush{}.toData().empty());

    // Round trip through the data map.
    p.mailbox = QStringLiteral("INBOX");
    // A code with leading zeros must survive the round trip, which it does because it travels as
    // text.
    p.code = QStringLiteral("0042");
    QVariantMap data;
    // Copies the Data pairs into the QVariantMap that `fromData` takes.
    for (const auto &[k, v] : p.toData())
        data.insert(k, v);
    QCOMPARE(MailPush::fromData(data, p.title, p.body), p);
}

void TestMailPush::getters()
{
    // `hasMessage` needs the mail type, an account, a mailbox and a uid; removing the uid keeps
    // `isNewMail` but loses `hasMessage`.
    MailPush p = MailPush::fromData({{"type", "mail"}, {"accountId", "a1"}, {"mailbox", "INBOX"}, {"uid", 7}}, {}, {});
    QVERIFY(p.isNewMail() && p.hasMessage() && !p.isBrowser() && !p.isReauth());
    p.uid.reset();
    QVERIFY(p.isNewMail() && !p.hasMessage());
    QVERIFY(MailPush::fromData({{"type", "browser"}}, {}, {}).isBrowser());
    QVERIFY(MailPush::fromData({{"type", "reauth"}, {"accountId", "a1"}}, {}, {}).isReauth());
    // Type names are matched case-sensitively, so "Mail" is not new mail.
    QVERIFY(!MailPush::fromData({{"type", "Mail"}, {"accountId", "a1"}, {"mailbox", "I"}, {"uid", 1}}, {}, {})
                 .hasMessage());
}

void TestMailPush::decodePlain()
{
    int asked = 0;
    const MailPush p = decoded({{"type", "mail"}, {"uid", "5"}, {"enc", 5}}, QStringLiteral("Анна"),
                               QStringLiteral("Привет"), keyOf(kKey, &asked));
    // `enc` is only opened when it is text; an integer leaves the key source unasked and the outer
    // texts in place.
    QCOMPARE(asked, 0); // "enc" is not text: nothing to open
    QCOMPARE(p.title, std::optional(QStringLiteral("Анна")));
    QCOMPARE(p.body, std::optional(QStringLiteral("Привет")));
    QCOMPARE(p.uid, std::optional<qint64>(5));
}

void TestMailPush::decodeSealed()
{
    const QString enc = sealed(
        R"({"accountId":"a1","mailbox":"INBOX","uid":"9","category":"codes","code":"123456","title":"Банк","body":"Код 123456","n":1})");
    const MailPush p = decoded({{"type", "mail"}, {"uid", "1"}, {"enc", enc}}, QStringLiteral("outer"),
                               QStringLiteral("outer"), keyOf(kKey));
    QCOMPARE(p.type, std::optional(QStringLiteral("mail")));
    QCOMPARE(p.accountId, std::optional(QStringLiteral("a1")));
    // Every field of the opened object replaces the plain one, so uid 1 becomes 9 and the outer
    // title and body give way to the sealed ones.
    QCOMPARE(p.uid, std::optional<qint64>(9)); // the opened entry replaces the plain one
    QCOMPARE(p.category, std::optional(MailCategory::codes));
    QCOMPARE(p.code, std::optional(QStringLiteral("123456")));
    QCOMPARE(p.title, std::optional(QStringLiteral("Банк")));
    QCOMPARE(p.body, std::optional(QStringLiteral("Код 123456")));
    QVERIFY(p.hasMessage());

    // The outer texts are not used once something was opened, even when the sealed object has none.
    const MailPush bare = decoded({{"type", "mail"}, {"enc", sealed(R"({"uid":"3"})")}}, QStringLiteral("outer"),
                                  QStringLiteral("outer"), keyOf(kKey));
    QVERIFY(!bare.title && !bare.body);
}

void TestMailPush::decodeFallbacks_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("enc");
    QTest::addColumn<bool>("withKey");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("body");
    // The same plaintext sealed with the test key and with a different 32-byte key. Opening the
    // second with kKey must fail.
    const QString good = sealed(R"({"title":"secret"})");
    const QString otherKey = sealed(R"({"title":"secret"})", QByteArray(32, 'z'));
    // Each row fails to open for a different reason: no key, a wrong key, bad base64, too short,
    // or a sealed array or non-JSON text. The fixed texts depend only on the type: browser and
    // reauth share one body, while mail and unknown types share another title and body.
    QTest::newRow("browser, no key") << "browser" << good << false << "Почта открыта в браузере"
                                     << "Откройте Velmo";
    QTest::newRow("reauth, no key") << "reauth" << good << false << "Войдите в ящик снова"
                                    << "Откройте Velmo";
    QTest::newRow("mail, no key") << "mail" << good << false << "Velmo"
                                  << "Новое письмо";
    QTest::newRow("mail, replaced key") << "mail" << otherKey << true << "Velmo"
                                        << "Новое письмо";
    QTest::newRow("reauth, damaged") << "reauth" << QStringLiteral("not*base64") << true << "Войдите в ящик снова"
                                     << "Откройте Velmo";
    QTest::newRow("browser, short") << "browser" << QStringLiteral("AAAA") << true << "Почта открыта в браузере"
                                    << "Откройте Velmo";
    QTest::newRow("unknown type, sealed array") << "x" << sealed("[1]") << true << "Velmo"
                                                << "Новое письмо";
    QTest::newRow("mail, sealed not JSON") << "mail" << sealed("hello") << true << "Velmo"
                                           << "Новое письмо";
}

void TestMailPush::decodeFallbacks()
{
    QFETCH(QString, type);
    QFETCH(QString, enc);
    QFETCH(bool, withKey);
    QFETCH(QString, title);
    QFETCH(QString, body);
    // The outer title and body passed here never appear in the results; on failure only the fixed
    // texts are used.
    const MailPush p = decoded({{"type", type}, {"accountId", "a1"}, {"enc", enc}}, QStringLiteral("outer"),
                               QStringLiteral("outer"), keyOf(withKey ? std::optional(kKey) : std::nullopt));
    QCOMPARE(p.title, std::optional(title));
    QCOMPARE(p.body, std::optional(body));
    // Type and account still come from the plain data when nothing could be opened.
    QCOMPARE(p.type, std::optional(type));
    QCOMPARE(p.accountId, std::optional(QStringLiteral("a1")));
}

void TestMailPush::decodeBadKeyPasses()
{
    // A key of the wrong length is a fault of the caller, not a damaged payload. (The wrapper catches:
    // QCoro::waitFor never returns for a task that failed before it was awaited.)
    bool threw = false;
    // The wrapper coroutine catches only std::invalid_argument from the 16-byte key and records it
    // through `out`; any other outcome leaves `threw` false.
    [](QCoro::Task<MailPush> t, bool *out) -> QCoro::Task<> {
        try {
            co_await std::move(t);
        } catch (const std::invalid_argument &) {
            *out = true;
        }
    }(MailPush::decode({{"type", "mail"}, {"enc", sealed("{}")}}, {}, {}, keyOf(QByteArray(16, 'k'))), &threw);
    QVERIFY(threw);
}

// Runs without a GUI application object; the QProcess calls and coroutines need no widgets.
QTEST_GUILESS_MAIN(TestMailPush)
#include "test_mail_push.moc"
