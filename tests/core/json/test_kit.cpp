/*
 * Gathers the kit's checks into one test class: the strict JSON readers and the ordered writer,
 * the service container's single creation, kept failure and override, the protocol-line redaction,
 * and the error types with their user texts. Each data-driven slot pairs with a _data slot whose
 * rows give an input and the expected outcome, and QtTest runs the pair once per row. Every slot
 * builds its own objects, so no slot depends on another.
 */
#include "core/container/service_container.h"
#include "core/errors/velmo_error.h"
#include "core/json/json.h"
#include "core/logging/log.h"

#include <QTest>

using namespace velmo;

class TestKit : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void strictReaders_data();
    void strictReaders();
    void integerRange_data();
    void integerRange();
    void orderedDump();
    void containerCreatesOnceAndKeepsFailure();
    void containerOverride();
    void redaction_data();
    void redaction();
    void errorTypes();
};

// The rows cover a complete document, a missing or null string, values of the wrong JSON type, a
// fraction, a whole double read as 5, and an array root.
void TestKit::strictReaders_data()
{
    QTest::addColumn<QByteArray>("doc");
    QTest::addColumn<bool>("ok");
    QTest::newRow("present") << QByteArray(R"({"s":"x","n":5,"b":true})") << true;
    QTest::newRow("missing string") << QByteArray(R"({"n":5,"b":true})") << false;
    QTest::newRow("null string") << QByteArray(R"({"s":null,"n":5,"b":true})") << false;
    QTest::newRow("string as number") << QByteArray(R"({"s":1,"n":5,"b":true})") << false;
    QTest::newRow("number as string") << QByteArray(R"({"s":"x","n":"5","b":true})") << false;
    QTest::newRow("fraction") << QByteArray(R"({"s":"x","n":5.5,"b":true})") << false;
    QTest::newRow("whole double") << QByteArray(R"({"s":"x","n":5.0,"b":true})") << true;
    QTest::newRow("bool as int") << QByteArray(R"({"s":"x","n":5,"b":1})") << false;
    QTest::newRow("array root") << QByteArray(R"([1])") << false;
}

void TestKit::strictReaders()
{
    QFETCH(QByteArray, doc);
    QFETCH(bool, ok);
    bool read = false;
    // Success means all three readers return. A FormatError from any of them leaves read false,
    // and read must match the row's ok.
    try {
        const Json j = json::parse(doc);
        json::requireString(j, "s");
        QCOMPARE(json::requireInt64(j, "n"), 5);
        json::requireBool(j, "b");
        read = true;
    } catch (const FormatError &) {
    }
    QCOMPARE(read, ok);
}

// Bounds 1 and 65535 apply: 0, 65536 and -1 are outside, and a huge double and a value above int64
// are refused as well.
void TestKit::integerRange_data()
{
    QTest::addColumn<QByteArray>("doc");
    QTest::addColumn<bool>("ok");
    QTest::newRow("port 993") << QByteArray(R"({"p":993})") << true;
    QTest::newRow("port 0") << QByteArray(R"({"p":0})") << false;
    QTest::newRow("port 65536") << QByteArray(R"({"p":65536})") << false;
    QTest::newRow("huge double") << QByteArray(R"({"p":1e300})") << false;
    QTest::newRow("unsigned beyond int64") << QByteArray(R"({"p":18446744073709551615})") << false;
    QTest::newRow("negative") << QByteArray(R"({"p":-1})") << false;
}

void TestKit::integerRange()
{
    QFETCH(QByteArray, doc);
    QFETCH(bool, ok);
    bool read = false;
    try {
        json::requireInt64(json::parse(doc), "p", 1, 65535);
        read = true;
    } catch (const FormatError &) {
    }
    QCOMPARE(read, ok);
}

void TestKit::orderedDump()
{
    // Keys come back in the order they were set, not sorted, and indent 2 puts each member on its
    // own line.
    Json j;
    j["zeta"] = 1;
    j["alpha"] = "Привет";
    QCOMPARE(json::dump(j), QByteArray(R"({"zeta":1,"alpha":"Привет"})"));
    QCOMPARE(json::dump(j, 2), QByteArray("{\n  \"zeta\": 1,\n  \"alpha\": \"Привет\"\n}"));
    // A lone 0xFF byte is not valid UTF-8, yet dump still returns text instead of throwing.
    Json bad = std::string("\xff");
    QVERIFY(!json::dump(bad).isEmpty());
    QVERIFY_THROWS_EXCEPTION(FormatError, json::parse("{not json"));
}

namespace {
struct Service {
    int value = 0;
};
struct Other {};
} // namespace

// One factory call for two gets means the instance is cached. The throwing factory also runs only
// once, and its SocketError is thrown again on the second get.
void TestKit::containerCreatesOnceAndKeepsFailure()
{
    ServiceContainer c;
    int made = 0;
    c.provide<Service>([&](ServiceContainer &) {
        ++made;
        return std::make_shared<Service>();
    });
    auto a = c.get<Service>();
    auto b = c.get<Service>();
    QCOMPARE(a.get(), b.get());
    QCOMPARE(made, 1);

    int tries = 0;
    c.provide<Other>([&](ServiceContainer &) -> std::shared_ptr<Other> {
        ++tries;
        throw SocketError(QStringLiteral("no store"));
    });
    QVERIFY_THROWS_EXCEPTION(SocketError, c.get<Other>());
    QVERIFY_THROWS_EXCEPTION(SocketError, c.get<Other>());
    QCOMPARE(tries, 1);
}

void TestKit::containerOverride()
{
    ServiceContainer c;
    c.provide<Service>([](ServiceContainer &) { return std::make_shared<Service>(); });
    auto fake = std::make_shared<Service>();
    fake->value = 42;
    // The override replaces what the provided factory would make. Other has nothing registered
    // here, so get throws VelmoError.
    c.override<Service>(fake);
    QCOMPARE(c.get<Service>()->value, 42);
    QVERIFY_THROWS_EXCEPTION(VelmoError, c.get<Other>());
}

// The tag and command words stay, and the arguments after them become ***. AUTH LOGIN carries no
// argument and stays whole, as does SELECT.
void TestKit::redaction_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("logged");
    QTest::newRow("imap login") << QByteArray("a1 LOGIN user@x.ru s3cret") << QByteArray("a1 LOGIN ***");
    QTest::newRow("imap xoauth2") << QByteArray("a2 AUTHENTICATE XOAUTH2 dXNlcj1")
                                  << QByteArray("a2 AUTHENTICATE XOAUTH2 ***");
    QTest::newRow("smtp plain") << QByteArray("AUTH PLAIN AHVzZXIAcGFzcw==") << QByteArray("AUTH PLAIN ***");
    QTest::newRow("smtp login") << QByteArray("AUTH LOGIN") << QByteArray("AUTH LOGIN");
    QTest::newRow("other") << QByteArray("a3 SELECT INBOX") << QByteArray("a3 SELECT INBOX");
}

void TestKit::redaction()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, logged);
    QCOMPARE(redactProtocolLine(line), logged);
}

// Catching by SocketError shows that HostNotFoundError derives from it. With an empty server text,
// message() gives the generic retry text.
void TestKit::errorTypes()
{
    try {
        throw HostNotFoundError(QStringLiteral("imap.nowhere.invalid"));
    } catch (const SocketError &e) {
        QCOMPARE(e.message(), QStringLiteral("Сервер не найден. Проверьте адрес сервера."));
        QVERIFY(QByteArray(e.what()).contains("imap.nowhere.invalid"));
    }
    const ServerResponseError no(ServerProtocol::Imap, "NO", QStringLiteral("Mailbox is full"));
    QCOMPARE(no.message(), QStringLiteral("Почтовый сервер ответил ошибкой: Mailbox is full"));
    const ServerResponseError bare(ServerProtocol::Imap, "NO", {});
    QCOMPARE(bare.message(), QStringLiteral("Что-то пошло не так. Попробуйте ещё раз."));
}

QTEST_GUILESS_MAIN(TestKit)
#include "test_kit.moc"
