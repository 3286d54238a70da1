// Conversion of the command-line arguments handed to the app: UTF-8 out, at most 32767 UTF-16 code
// units, and an empty text for anything that is not valid Unicode.

#include "platform/command_line.h"
#include "platform/console.h"
#include "utf_conversion.h"

#include <QTest>

#include <fcntl.h>
#include <unistd.h>

using namespace velmo;

// QTest data columns of these types need the metatype declarations.
Q_DECLARE_METATYPE(std::u16string)
Q_DECLARE_METATYPE(std::string)

namespace {

// Builds inputs sized around the 32767-unit limit from one repeated UTF-16 unit.
std::u16string repeat(char16_t unit, std::size_t count)
{
    return std::u16string(count, unit);
}

} // namespace

class CommandLineTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row pairs a zero-terminated UTF-16 input with the expected UTF-8. Any surrogate without
    // its partner empties the whole result rather than dropping one unit.
    void wideToUtf8_data()
    {
        QTest::addColumn<std::u16string>("input");
        QTest::addColumn<std::string>("expected");
        QTest::newRow("empty") << std::u16string() << std::string();
        QTest::newRow("letter") << std::u16string(u"a") << std::string("a");
        QTest::newRow("two words") << std::u16string(u"b c") << std::string("b c");
        QTest::newRow("cyrillic") << std::u16string(u"Привет")
                                  << std::string("\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82");
        QTest::newRow("three-byte form") << std::u16string(u"\u20ac") << std::string("\xe2\x82\xac");
        QTest::newRow("surrogate pair") << std::u16string(u"\U0001F600") << std::string("\xf0\x9f\x98\x80");
        QTest::newRow("unpaired high surrogate") << std::u16string{u'a', 0xD83D, u'b'} << std::string();
        QTest::newRow("high surrogate at the end") << std::u16string{u'a', 0xD83D} << std::string();
        QTest::newRow("unpaired low surrogate") << std::u16string{0xDE00, u'a'} << std::string();
        QTest::newRow("stops at the terminating zero") << std::u16string{u'a', u'b', 0, u'c'} << std::string("ab");
        // The limit counts UTF-16 input units: exactly 32767 passes whole.
        QTest::newRow("exactly 32767 units") << repeat(u'x', 32767) << std::string(32767, 'x');
        // One unit over the limit: the last x is dropped and the rest kept, not the whole text
        // rejected.
        QTest::newRow("32768 units are cut") << repeat(u'x', 32768) << std::string(32767, 'x');
        QTest::newRow("far too long") << repeat(u'x', 100000) << std::string(32767, 'x');
        // 32765 x's plus a two-unit pair end exactly at unit 32767, so the pair survives as its
        // four UTF-8 bytes.
        QTest::newRow("pair ending at the limit")
            << repeat(u'x', 32765) + u"\U0001F600" << std::string(32765, 'x') + "\xf0\x9f\x98\x80";
        // The cut falls between the two halves of a pair, leaving an unpaired surrogate.
        QTest::newRow("cut inside a pair") << repeat(u'x', 32766) + u"\U0001F600" << std::string();
        // 40000 one-unit letters are cut to 32767 letters of two bytes each, 65534 bytes of
        // output. This shows the cut is made in input units, not output bytes.
        QTest::newRow("cyrillic at the limit") << repeat(u'я', 40000) << [] {
            std::string s;
            for (int i = 0; i < 32767; ++i)
                s += "\xd1\x8f";
            return s;
        }();
    }

    // c_str() hands over a zero-terminated buffer, so the row with an embedded zero ends the text
    // there.
    void wideToUtf8()
    {
        QFETCH(std::u16string, input);
        QFETCH(std::string, expected);
        QCOMPARE(velmo::wideToUtf8(input.c_str()), expected);
    }

    // A null pointer gives an empty string.
    void noTextGivesEmpty() { QCOMPARE(velmo::wideToUtf8(nullptr), std::string()); }

    // Byte arguments must be valid UTF-8. Stray or cut sequences, overlong forms, encoded
    // surrogates, code points above U+10FFFF and byte FF each turn the whole argument into an
    // empty string.
    void nativeArgument_data()
    {
        QTest::addColumn<std::string>("argument");
        QTest::addColumn<std::string>("expected");
        QTest::newRow("ascii") << std::string("--flag=1") << std::string("--flag=1");
        QTest::newRow("empty") << std::string() << std::string();
        QTest::newRow("cyrillic") << std::string("\xd0\xbf\xd0\xb8\xd1\x81\xd1\x8c\xd0\xbc\xd0\xbe")
                                  << std::string("\xd0\xbf\xd0\xb8\xd1\x81\xd1\x8c\xd0\xbc\xd0\xbe");
        QTest::newRow("four-byte form") << std::string("\xf0\x9f\x98\x80") << std::string("\xf0\x9f\x98\x80");
        QTest::newRow("stray continuation byte") << std::string("a\x80") << std::string();
        QTest::newRow("latin-1 byte") << std::string("caf\xe9") << std::string();
        QTest::newRow("overlong slash") << std::string("\xc0\xaf") << std::string();
        QTest::newRow("overlong three-byte") << std::string("\xe0\x80\xaf") << std::string();
        QTest::newRow("encoded surrogate") << std::string("\xed\xa0\x80") << std::string();
        QTest::newRow("above U+10FFFF") << std::string("\xf4\x90\x80\x80") << std::string();
        QTest::newRow("cut sequence") << std::string("ab\xe2\x82") << std::string();
        QTest::newRow("byte FF") << std::string("\xff") << std::string();
        // 40000 one-byte letters become 40000 units and are cut to 32767, the same limit as the
        // wide path.
        QTest::newRow("40000 letters") << std::string(40000, 'q') << std::string(32767, 'q');
        // Two bytes of UTF-8 but one UTF-16 unit each: 20000 letters stay whole.
        QTest::newRow("20000 cyrillic letters") <<
            [] {
                std::string s;
                for (int i = 0; i < 20000; ++i)
                    s += "\xd0\xb6";
                return s;
            }()
                                                << [] {
                                                       std::string s;
                                                       for (int i = 0; i < 20000; ++i)
                                                           s += "\xd0\xb6";
                                                       return s;
                                                   }();
    }

    // Linux hands the arguments over as bytes; the same rules hold for them.
    void nativeArgument()
    {
        QFETCH(std::string, argument);
        QFETCH(std::string, expected);
        // argv[0] is the program name, which the function leaves out, so exactly one result is
        // expected.
        const char *argv[] = {"velmo", argument.c_str()};
        const std::vector<std::string> result = platform::commandLineArgumentsUtf8(2, argv);
        QCOMPARE(result.size(), std::size_t(1));
        QCOMPARE(result.front(), expected);
    }

    // The program name is left out; the rest keeps its order, empty arguments included.
    void argumentsAfterTheProgramName()
    {
        // The invalid byte becomes an empty string in its place rather than being dropped. Later
        // arguments keep their positions: five results from six entries.
        const char *argv[] = {"/opt/velmo/velmo", "a", "b c", "", "\xff", "z"};
        const std::vector<std::string> expected{"a", "b c", "", "", "z"};
        QCOMPARE(platform::commandLineArgumentsUtf8(6, argv), expected);
        // argc 1 (the name alone) and argc 0 with a null argv both give an empty list.
        QCOMPARE(platform::commandLineArgumentsUtf8(1, argv), std::vector<std::string>());
        QCOMPARE(platform::commandLineArgumentsUtf8(0, nullptr), std::vector<std::string>());
    }

    // A runner started without standard error keeps descriptor 2 on the null device, so that a
    // file opened later cannot take its number and receive log lines.
    void missingStandardErrorGoesToTheNullDevice()
    {
        // The real stderr is kept on another descriptor so it can be put back whatever the checks
        // find.
        const int saved = dup(STDERR_FILENO);
        QVERIFY(saved >= 0);
        // With descriptor 2 closed, the process looks like one started without standard error.
        close(STDERR_FILENO);
        const bool inherited = platform::attachParentConsole();
        char target[256] = {};
        // readlink does not write a terminating zero. The buffer starts zeroed with one byte kept
        // free, and a failed call returns -1, which is clamped to 0 below.
        const ssize_t n = readlink("/proc/self/fd/2", target, sizeof target - 1);
        // Restored before any check, so a failing QVERIFY still reports on the real stderr and the
        // descriptor copy is not leaked.
        dup2(saved, STDERR_FILENO);
        close(saved);
        QVERIFY(!inherited);
        QCOMPARE(QByteArray(target, int(qMax<ssize_t>(n, 0))), QByteArray("/dev/null"));
        // Once descriptor 2 is open again, the same call returns true.
        QVERIFY(platform::attachParentConsole());
    }
};

QTEST_GUILESS_MAIN(CommandLineTest)
#include "test_command_line.moc"
