/*
 * Checks PushCipher against payloads sealed by a separate Python AES-GCM script, so both sides
 * must agree on layout, key and associated-data label. A payload is base64 of a 12-byte nonce, the
 * ciphertext and a 16-byte tag; open decrypts it, parses the plaintext as a JSON object and
 * returns its string-valued entries. The tests cover the good path, each error text, single-bit
 * tampering in every region, key-length checks, key generation and the exception's text. Each
 * sealed call starts python3, so the run needs python3 with the cryptography package.
 */
#include "quillbase/relay/push_cipher.h"

#include <QProcess>
#include <QTest>

#include <stdexcept>

using namespace velmo;

namespace {

// Fixed 32-byte key, written as 64 hex digits, shared by the helper script and the cipher so that
// sealed payloads open.
const QByteArray kKey = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

// Seals `plain` with python3-cryptography's AESGCM.
QString sealed(const QByteArray &plain, const QByteArray &key = kKey, const QString &aad = {})
{
    // The key goes to the script as hex. The label is passed only when aad is not null, so an
    // empty but non-null string sends an empty label while the default lets the script use its
    // own. The plaintext goes in on stdin, and closing the write channel marks its end. A failing
    // run, or one over 20 s, aborts the whole test binary through qFatal.
    QProcess p;
    QStringList args{QStringLiteral(VELMO_SOURCE_DIR "/tests/support/relay/seal_push.py"),
                     QString::fromLatin1(key.toHex())};
    if (!aad.isNull())
        args << aad;
    p.start(QStringLiteral("/usr/bin/python3"), args);
    p.write(plain);
    p.closeWriteChannel();
    if (!p.waitForFinished(20000) || p.exitCode() != 0)
        qFatal("seal_push.py failed: %s", p.readAllStandardError().constData());
    return QString::fromLatin1(p.readAllStandardOutput());
}

// Returns the exception text, or a marker when opening succeeds, so a row expecting an error fails
// visibly if its payload opens.
QString openError(const PushCipher &cipher, const QString &payload)
{
    try {
        cipher.open(payload);
    } catch (const PushCipherException &e) {
        return e.message();
    }
    return QStringLiteral("<opened>");
}

// Flips the lowest bit of one decoded byte and re-encodes; index must lie inside the decoded
// payload.
QString flipped(const QString &payload, int index)
{
    QByteArray bytes = QByteArray::fromBase64(payload.toLatin1());
    bytes[index] = char(bytes[index] ^ 0x01);
    return QString::fromLatin1(bytes.toBase64());
}

} // namespace

class TestPushCipher : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void opensSealedObject();
    void failures_data();
    void failures();
    void flippedByteAnywhere();
    void keyLength_data();
    void keyLength();
    void newKey();
    void exceptionText();
};

// Only string values survive: the number, boolean and null entries are dropped, the rest come back
// in document order, and an empty object gives no entries.
void TestPushCipher::opensSealedObject()
{
    const PushCipher cipher(kKey);
    const auto entries = cipher.open(
        sealed(R"({"title":"Новое письмо","uid":7,"body":"Код 123456","flag":true,"accountId":"a1","n":null})"));
    const PushCipher::Entries expected{{QStringLiteral("title"), QStringLiteral("Новое письмо")},
                                       {QStringLiteral("body"), QStringLiteral("Код 123456")},
                                       {QStringLiteral("accountId"), QStringLiteral("a1")}};
    QCOMPARE(entries, expected);
    QCOMPARE(cipher.open(sealed(R"({"title":"A","uid":7})")),
             (PushCipher::Entries{{QStringLiteral("title"), QStringLiteral("A")}}));
    QVERIFY(cipher.open(sealed("{}")).empty());
}

// The rows show the order of checks: strict base64 first (no URL alphabet, inner blanks, padding
// in the middle, lone character or non-ASCII), then length, then authentication, then JSON
// parsing, then the object check. 27 bytes is one short of nonce plus tag and fails as too short,
// while 28 arbitrary bytes pass the length check and fail authentication. Sealing under another
// label, an empty label or another key all fail authentication, and invalid UTF-8 in an authentic
// plaintext fails as JSON.
void TestPushCipher::failures_data()
{
    QTest::addColumn<QString>("payload");
    QTest::addColumn<QString>("error");
    const QString kBase64 = QStringLiteral("не base64");
    const QString kShort = QStringLiteral("слишком коротко");
    const QString kAuth = QStringLiteral("не тот ключ или данные испорчены");
    const QString kJson = QStringLiteral("внутри не JSON");
    const QString kObject = QStringLiteral("внутри не объект");

    QTest::newRow("empty plaintext") << sealed("") << kJson;
    QTest::newRow("not json") << sealed("hello") << kJson;
    QTest::newRow("truncated json") << sealed(R"({"title":)") << kJson;
    QTest::newRow("invalid utf-8") << sealed("{\"t\":\"\xff\xfe\"}") << kJson;
    QTest::newRow("array") << sealed(R"(["title","A"])") << kObject;
    QTest::newRow("string") << sealed(R"("A")") << kObject;
    QTest::newRow("number") << sealed("42") << kObject;
    QTest::newRow("other label") << sealed(R"({"a":"b"})", kKey, QStringLiteral("velmo-push-v2")) << kAuth;
    QTest::newRow("no label") << sealed(R"({"a":"b"})", kKey, QStringLiteral("")) << kAuth;
    QTest::newRow("other key") << sealed(R"({"a":"b"})", QByteArray(32, 'k')) << kAuth;
    QTest::newRow("27 bytes") << QString::fromLatin1(QByteArray(27, 'x').toBase64()) << kShort;
    QTest::newRow("28 random bytes") << QString::fromLatin1(QByteArray(28, 'x').toBase64()) << kAuth;
    QTest::newRow("empty payload") << QString() << kShort;
    QTest::newRow("bad character") << QStringLiteral("AAAA*AAA") << kBase64;
    QTest::newRow("url alphabet") << QStringLiteral("AA-_") << kBase64;
    QTest::newRow("inner blank") << QStringLiteral("AAAA AAAA") << kBase64;
    QTest::newRow("padding in the middle") << QStringLiteral("AA==AAAA") << kBase64;
    QTest::newRow("lone character") << QStringLiteral("A") << kBase64;
    QTest::newRow("cyrillic") << QStringLiteral("АААА") << kBase64;
}

void TestPushCipher::failures()
{
    QFETCH(QString, payload);
    QFETCH(QString, error);
    QCOMPARE(openError(PushCipher(kKey), payload), error);
}

void TestPushCipher::flippedByteAnywhere()
{
    const PushCipher cipher(kKey);
    const QString good = sealed(R"({"type":"mail"})");
    const int length = int(QByteArray::fromBase64(good.toLatin1()).size());
    // The 15-byte plaintext gives 12 + 15 + 16 = 43 bytes.
    QCOMPARE(length, 12 + 15 + 16);
    // With length 43, the indices hit the nonce's ends (0, 11), the ciphertext's start, middle and
    // last byte (12, 20, 26) and the tag's first and last bytes (27, 42).
    for (int i : {0, 11, 12, 20, length - 17, length - 16, length - 1})
        QCOMPARE(openError(cipher, flipped(good, i)), QStringLiteral("не тот ключ или данные испорчены"));
    // One byte cut off the tag.
    const QByteArray cut = QByteArray::fromBase64(good.toLatin1()).chopped(1);
    QCOMPARE(openError(cipher, QString::fromLatin1(cut.toBase64())),
             QStringLiteral("не тот ключ или данные испорчены"));
    // The untouched payload still opens, so the failures above come from the changes alone.
    QCOMPARE(cipher.open(good).size(), size_t(1));
}

void TestPushCipher::keyLength_data()
{
    QTest::addColumn<int>("length");
    QTest::newRow("0") << 0;
    QTest::newRow("16") << 16;
    QTest::newRow("31") << 31;
    QTest::newRow("33") << 33;
}

// The constructor must throw std::invalid_argument naming the given length; QFAIL runs only if no
// exception came.
void TestPushCipher::keyLength()
{
    QFETCH(int, length);
    try {
        PushCipher cipher(QByteArray(length, 'k'));
        QFAIL("a key of the wrong length was taken");
    } catch (const std::invalid_argument &e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Ключ пуша — 32 байта, а не %1").arg(length));
    }
}

// Two fresh keys are each 32 bytes and differ, and a fresh key also works with the Python sealer.
void TestPushCipher::newKey()
{
    const QByteArray a = PushCipher::newKey();
    const QByteArray b = PushCipher::newKey();
    QCOMPARE(a.size(), 32);
    QVERIFY(a != b);
    // A fresh key opens what the independent implementation sealed with it.
    QCOMPARE(PushCipher(a).open(sealed(R"({"k":"v"})", a)).front().second, QStringLiteral("v"));
}

// toString puts the class name before the message.
void TestPushCipher::exceptionText()
{
    QCOMPARE(PushCipherException(QStringLiteral("слишком коротко")).toString(),
             QStringLiteral("PushCipherException: слишком коротко"));
}

QTEST_GUILESS_MAIN(TestPushCipher)
#include "test_push_cipher.moc"
