/*
 * Tests CallingMailRemote, which turns each mail operation into one call of an injected function
 * that takes an operation name and a JSON argument object, and then turns the JSON result back
 * into typed values. FakeRelay supplies that function: it records every operation name and the
 * serialized arguments, and it returns whatever result was set before the call. outcome() and
 * QCoro::waitFor drive each coroutine to its end synchronously. The tests pin the exact argument
 * JSON, check that empty inputs still reach the relay, and check that results of the wrong shape
 * throw FormatError instead of yielding a value.
 */
#include "quillbase/remote/mail_remote.h"

#include "core/errors/velmo_error.h"

#include <QCoroTask>
#include <QTest>

using namespace velmo;

namespace {
// Answers every call with a fixed result and remembers what was asked.
struct FakeRelay {
    // Read when each call runs, not when call() is made, so a test can change it between calls on
    // the same remote.
    Json result;
    QStringList ops;
    // Arguments are kept as dumped JSON text so that comparisons also fix key order, escaping and
    // number formatting.
    QList<QByteArray> args;
    CallingMailRemote::Call call()
    {
        // The lambda captures this, so the relay must outlive every CallingMailRemote built from
        // the returned Call.
        return [this](QString op, Json a) -> QCoro::Task<Json> {
            ops << op;
            args << json::dump(a);
            co_return result;
        };
    }
};

// Runs a task to its end; a failure becomes the type name of the exception.
template<typename T>
QString outcome(QCoro::Task<T> task)
{
    // Stays empty when the task finishes normally, so QString() in a comparison means "no
    // exception".
    QString failure;
    // The wrapper coroutine takes the task by value and awaits it inside waitFor, which blocks
    // until it completes; the exception is caught there, because waitFor runs the wrapper and not
    // the task directly.
    QCoro::waitFor([](QCoro::Task<T> t, QString *f) -> QCoro::Task<> {
        try {
            co_await std::move(t);
        } catch (const FormatError &) {
            *f = QStringLiteral("FormatError");
        } catch (...) {
            *f = QStringLiteral("other");
        }
    }(std::move(task), &failure));
    return failure;
}
} // namespace

class TestCallingMailRemote : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void argumentsInOrder();
    void emptyUidListStillCalls();
    void flagsResult();
    void malformedResultsFail_data();
    void malformedResultsFail();
    void attachmentBase64();
    void containsOnlyLiteralTrue();
};

void TestCallingMailRemote::argumentsInOrder()
{
    FakeRelay relay;
    CallingMailRemote remote(relay.call());
    relay.result = Json::array();
    // The query reaches the relay as given: leading and trailing spaces, Cyrillic letters and
    // quotes are kept, and only the JSON escaping changes.
    QCOMPARE(outcome(remote.searchText(QStringLiteral("INBOX"), QStringLiteral("  счёт \"1\" "))), QString());
    QCOMPARE(relay.args.last(), QByteArray(R"({"path":"INBOX","query":"  счёт \"1\" "})"));
    // A null result is what setFlag, append and the like get back, and it must not count as
    // malformed.
    relay.result = nullptr;
    QCOMPARE(outcome(remote.setFlag(QStringLiteral("INBOX"), {3, 4}, MailFlag::flagged, false)), QString());
    QCOMPARE(relay.ops.last(), QStringLiteral("setFlag"));
    QCOMPARE(relay.args.last(), QByteArray(R"({"path":"INBOX","uids":[3,4],"flag":"flagged","value":false})"));
    QCOMPARE(outcome(remote.append(QStringLiteral("Sent"), QByteArray("Subject: x\r\n\r\nhi"))), QString());
    // The raw message travels base64-encoded under "message", and "seen":true is added although
    // append was given no flag.
    QCOMPARE(relay.args.last(), QByteArray(R"({"path":"Sent","message":"U3ViamVjdDogeA0KDQpoaQ==","seen":true})"));
    relay.result = Json::object();
    QCOMPARE(outcome(remote.body(QStringLiteral("INBOX"), 9, 0)), QString());
    // A size of 0 is passed on unchanged and is not treated as "unknown" on this side.
    QCOMPARE(relay.args.last(), QByteArray(R"({"path":"INBOX","uid":9,"size":0})"));
    relay.result = Json::array();
    QCOMPARE(outcome(remote.folders()), QString());
    // folders() takes no arguments and still sends an empty object rather than null.
    QCOMPARE(relay.args.last(), QByteArray("{}"));
}

void TestCallingMailRemote::emptyUidListStillCalls()
{
    FakeRelay relay;
    CallingMailRemote remote(relay.call());
    relay.result = Json::array();
    QCOMPARE(outcome(remote.summaries(QStringLiteral("INBOX"), {})), QString());
    // An empty UID list is not answered locally: exactly one "summaries" call is made.
    QCOMPARE(relay.ops, QStringList{QStringLiteral("summaries")});
    QCOMPARE(relay.args.last(), QByteArray(R"({"path":"INBOX","uids":[]})"));
}

void TestCallingMailRemote::flagsResult()
{
    FakeRelay relay;
    // The keys of the flags result are UIDs written as decimal strings, and the flags missing from
    // an entry default to false.
    relay.result = json::parse(R"({"12":{"seen":true}})");
    CallingMailRemote remote(relay.call());
    QMap<qint64, FlagState> flags;
    QCoro::waitFor([](CallingMailRemote &r, QMap<qint64, FlagState> *out) -> QCoro::Task<> {
        *out = co_await r.flags(QStringLiteral("INBOX"), 1);
    }(remote, &flags));
    QCOMPARE(flags.size(), 1);
    // Only "seen" was present, so only the first FlagState field is true.
    QCOMPARE(flags.value(12), (FlagState{true, false, false}));
}

void TestCallingMailRemote::malformedResultsFail_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QByteArray>("result");
    // Each row pairs an operation with a result whose shape that operation must reject.
    QTest::newRow("uids none") << QStringLiteral("latestUids") << QByteArray("null");
    QTest::newRow("uids object") << QStringLiteral("latestUids") << QByteArray("{}");
    QTest::newRow("uids text element") << QStringLiteral("uidsSince") << QByteArray(R"(["5"])");
    QTest::newRow("folders missing name") << QStringLiteral("folders") << QByteArray(R"([{"path":"INBOX"}])");
    QTest::newRow("folders none") << QStringLiteral("folders") << QByteArray("null");
    // A key with a letter fails, and so does "+12" in the next row: only plain decimal digits are
    // read as a UID.
    QTest::newRow("flags key not decimal") << QStringLiteral("flags") << QByteArray(R"({"x1":{"seen":true}})");
    QTest::newRow("flags signed key") << QStringLiteral("flags") << QByteArray(R"({"+12":{"seen":true}})");
    QTest::newRow("flags array") << QStringLiteral("flags") << QByteArray("[]");
    QTest::newRow("status none") << QStringLiteral("status") << QByteArray("null");
    QTest::newRow("summaries none") << QStringLiteral("summaries") << QByteArray("null");
    QTest::newRow("recipients object") << QStringLiteral("recentRecipients") << QByteArray("{}");
}

void TestCallingMailRemote::malformedResultsFail()
{
    QFETCH(QString, op);
    QFETCH(QByteArray, result);
    FakeRelay relay;
    relay.result = json::parse(result);
    CallingMailRemote remote(relay.call());
    const QString path = QStringLiteral("INBOX");
    QString failure;
    // The op column picks the method, and any name not matched falls through to recentRecipients.
    if (op == QLatin1String("latestUids"))
        failure = outcome(remote.latestUids(path, 10));
    else if (op == QLatin1String("uidsSince"))
        failure = outcome(remote.uidsSince(path, 1));
    else if (op == QLatin1String("folders"))
        failure = outcome(remote.folders());
    else if (op == QLatin1String("flags"))
        failure = outcome(remote.flags(path, 1));
    else if (op == QLatin1String("status"))
        failure = outcome(remote.status(path));
    else if (op == QLatin1String("summaries"))
        failure = outcome(remote.summaries(path, {1}));
    else
        failure = outcome(remote.recentRecipients(path, 200));
    QCOMPARE(failure, QStringLiteral("FormatError"));
}

void TestCallingMailRemote::attachmentBase64()
{
    FakeRelay relay;
    CallingMailRemote remote(relay.call());
    // The attachment result is a base64 string that is decoded to raw bytes.
    relay.result = "AAEC/w==";
    QByteArray bytes;
    QCoro::waitFor([](CallingMailRemote &r, QByteArray *out) -> QCoro::Task<> {
        *out = co_await r.attachment(QStringLiteral("INBOX"), 1, QStringLiteral("2"));
    }(remote, &bytes));
    QCOMPARE(bytes, QByteArray::fromHex("000102ff"));
    // Text that is not valid base64 throws FormatError instead of returning partly decoded bytes.
    relay.result = "not base64!";
    QCOMPARE(outcome(remote.attachment(QStringLiteral("INBOX"), 1, QStringLiteral("2"))),
             QStringLiteral("FormatError"));
    // The arguments were still recorded, because the relay is called before its result is decoded.
    QCOMPARE(relay.args.last(), QByteArray(R"({"path":"INBOX","uid":1,"fetchId":"2"})"));
}

void TestCallingMailRemote::containsOnlyLiteralTrue()
{
    FakeRelay relay;
    CallingMailRemote remote(relay.call());
    // Only the JSON literal true means found; the number 1, the string "true" and null all give
    // false.
    for (const char *doc : {"1", "\"true\"", "null", "true"}) {
        relay.result = json::parse(doc);
        bool found = false;
        QCoro::waitFor([](CallingMailRemote &r, bool *out) -> QCoro::Task<> {
            *out = co_await r.containsMessageId(QStringLiteral("Sent"), QStringLiteral("<a@b>"));
        }(remote, &found));
        QCOMPARE(found, QByteArray(doc) == "true");
    }
}

QTEST_GUILESS_MAIN(TestCallingMailRemote)
#include "test_calling_mail_remote.moc"
