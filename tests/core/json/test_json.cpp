// The kit's strict JSON readers and its ordered writer.

#include "core/errors/velmo_error.h"
#include "core/json/json.h"

#include <QTest>

using namespace velmo;

class TestJson : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void strictReaders_data();
    void strictReaders();
    void integerRange_data();
    void integerRange();
    void orderedDump();
};

// Each row is one document read through all three readers, and ok says whether every read
// succeeds. The rows cover absence, null and wrong JSON types. 5.0 passes as the integer 5 while
// 5.5 does not, and 1 is not accepted as a bool.
void TestJson::strictReaders_data()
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

// Any reader failure must be a FormatError, which leaves read false. An exception of another type
// escapes the catch and fails the row.
void TestJson::strictReaders()
{
    QFETCH(QByteArray, doc);
    QFETCH(bool, ok);
    bool read = false;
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

// requireInt64 is called with bounds 1 and 65535. 0 and 65536 fall outside, -1 is below the lower
// bound, and 1e300 and a value above int64 are refused as well.
void TestJson::integerRange_data()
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

void TestJson::integerRange()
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

// dump keeps keys in insertion order, zeta before alpha, and its second argument indents by that
// many spaces. A string holding an invalid UTF-8 byte still dumps to some text rather than
// throwing. Malformed input to parse throws FormatError.
void TestJson::orderedDump()
{
    Json j;
    j["zeta"] = 1;
    j["alpha"] = "Привет";
    QCOMPARE(json::dump(j), QByteArray(R"({"zeta":1,"alpha":"Привет"})"));
    QCOMPARE(json::dump(j, 2), QByteArray("{\n  \"zeta\": 1,\n  \"alpha\": \"Привет\"\n}"));
    Json bad = std::string("\xff");
    QVERIFY(!json::dump(bad).isEmpty());
    QVERIFY_THROWS_EXCEPTION(FormatError, json::parse("{not json"));
}

QTEST_GUILESS_MAIN(TestJson)
#include "test_json.moc"
