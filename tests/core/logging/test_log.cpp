// What the protocol log leaves out of a line: passwords and tokens.

#include "core/logging/log.h"

#include <QTest>

using namespace velmo;

class TestLog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void redaction_data();
    void redaction();
};

// Each row is a raw protocol line and what the log must show. For IMAP LOGIN the user and the
// password together become one ***, and for XOAUTH2 and AUTH PLAIN the encoded payload does. A
// line with nothing after the mechanism, or with no credentials, passes unchanged.
void TestLog::redaction_data()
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

// The lines are compared byte for byte, so the spacing around *** counts.
void TestLog::redaction()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, logged);
    QCOMPARE(redactProtocolLine(line), logged);
}

QTEST_GUILESS_MAIN(TestLog)
#include "test_log.moc"
