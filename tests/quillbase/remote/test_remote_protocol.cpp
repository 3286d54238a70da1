/*
 * Checks that the remote protocol types read from and write to JSON as expected. Each case parses
 * a document with json::parse and checks the fields read. Where a type writes back, json::dump of
 * toJson is compared byte for byte, which also fixes key order and which keys are left out. Wrong
 * value types and missing required keys must throw FormatError.
 */
#include "quillbase/remote/remote_protocol.h"

#include "core/errors/velmo_error.h"

#include <QTest>

using namespace velmo;

class TestRemoteProtocol : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void folderStatus_data();
    void folderStatus();
    void folderStatusRoundTripKeepsMissingUidNext();
    void remoteFolder();
    void flagStateOnlyLiteralTrue();
    void bodyAndAttachments();
    void sentEnvelope();
};

void TestRemoteProtocol::folderStatus_data()
{
    QTest::addColumn<QByteArray>("doc");
    QTest::addColumn<qint64>("validity");
    QTest::addColumn<qint64>("next"); // -1: none
    QTest::addColumn<qint64>("exists");
    QTest::newRow("full") << QByteArray(R"({"uidValidity":7,"uidNext":12,"exists":3})") << 7LL << 12LL << 3LL;
    // Absent fields read as 0, and uidNext as no value.
    QTest::newRow("empty") << QByteArray("{}") << 0LL << -1LL << 0LL;
    // Fractions are cut toward zero: 7.9 gives 7, 12.5 gives 12, -2.7 gives -2.
    QTest::newRow("truncated") << QByteArray(R"({"uidValidity":7.9,"uidNext":12.5,"exists":-2.7})") << 7LL << 12LL
                               << -2LL;
    QTest::newRow("null next") << QByteArray(R"({"uidValidity":1,"uidNext":null,"exists":1})") << 1LL << -1LL << 1LL;
}

void TestRemoteProtocol::folderStatus()
{
    QFETCH(QByteArray, doc);
    QFETCH(qint64, validity);
    QFETCH(qint64, next);
    QFETCH(qint64, exists);
    const auto s = FolderStatus::fromJson(json::parse(doc));
    QCOMPARE(s.uidValidity, validity);
    // value_or(-1) maps an absent uidNext to the rows' -1.
    QCOMPARE(s.uidNext.value_or(-1), next);
    QCOMPARE(s.exists, exists);
}

void TestRemoteProtocol::folderStatusRoundTripKeepsMissingUidNext()
{
    const auto s = FolderStatus::fromJson(json::parse(R"({"uidValidity":5,"exists":2})"));
    // An absent uidNext stays absent when written, neither null nor 0.
    QCOMPARE(json::dump(s.toJson()), QByteArray(R"({"uidValidity":5,"exists":2})"));
    // A number given as a string fails.
    QVERIFY_THROWS_EXCEPTION(FormatError, FolderStatus::fromJson(json::parse(R"({"exists":"2"})")));
}

void TestRemoteProtocol::remoteFolder()
{
    const auto f = RemoteFolder::fromJson(json::parse(R"({"path":"INBOX/Счета","name":"Счета","role":"bogus"})"));
    // An unknown role reads as other and is written back as "other".
    QCOMPARE(f.role, MailboxRole::other);
    QCOMPARE(json::dump(f.toJson()), QByteArray(R"({"path":"INBOX/Счета","name":"Счета","role":"other"})"));
    QVERIFY_THROWS_EXCEPTION(FormatError, RemoteFolder::fromJson(json::parse(R"({"path":"x"})")));
}

void TestRemoteProtocol::flagStateOnlyLiteralTrue()
{
    const auto f = FlagState::fromJson(json::parse(R"({"seen":1,"flagged":"true","answered":true})"));
    // Only JSON true sets a flag; 1 and the string "true" read as false.
    QCOMPARE(f, (FlagState{false, false, true}));
}

void TestRemoteProtocol::bodyAndAttachments()
{
    const auto b = MailBody::fromJson(json::parse(
        R"({"plain":"hi","attachments":[{"fetchId":"1.2","fileName":"a.pdf","mediaType":"application/pdf","size":10.9}]})"));
    QVERIFY(!b.html);
    QCOMPARE(b.attachments.size(), 1);
    // The size 10.9 is cut to 10 on reading and written back as 10.
    QCOMPARE(b.attachments[0].size.value_or(0), 10);
    QCOMPARE(
        json::dump(b.toJson()),
        QByteArray(
            R"({"plain":"hi","attachments":[{"fetchId":"1.2","fileName":"a.pdf","mediaType":"application/pdf","size":10}]})"));
    QVERIFY(MailBody::fromJson(json::parse("{}")).attachments.isEmpty());
    // One incomplete attachment fails the whole body.
    QVERIFY_THROWS_EXCEPTION(FormatError, MailBody::fromJson(json::parse(R"({"attachments":[{"fetchId":"1"}]})")));
}

void TestRemoteProtocol::sentEnvelope()
{
    const auto e =
        SentEnvelope::fromJson(json::parse(R"({"recipients":[{"email":"a@b.ru","name":"А"}],"date":1700000000000})"));
    QCOMPARE(e.recipients.size(), 1);
    QCOMPARE(e.date, 1700000000000LL);
    // A missing date fails, while missing recipients read as an empty list.
    QVERIFY_THROWS_EXCEPTION(FormatError, SentEnvelope::fromJson(json::parse(R"({"recipients":[]})")));
    QVERIFY(SentEnvelope::fromJson(json::parse(R"({"date":1})")).recipients.isEmpty());
}

QTEST_GUILESS_MAIN(TestRemoteProtocol)
#include "test_remote_protocol.moc"
