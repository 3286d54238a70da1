// The pattern builder: "\s" means every Unicode white space, while "\d", "\w" and "\b" keep their
// ASCII meaning.
#include "quillbase/text/compiled_pattern.h"

#include <QTest>

using namespace velmo;

// The data-driven slots pair a pattern, a text and whether it should match; everyUnicodeSpace
// checks \s against every BMP character.
class TestCompiledPattern : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void matches_data();
    void matches();
    void everyUnicodeSpace();
};

void TestCompiledPattern::matches_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("found");

    // ^ and $ force \s to take exactly the one character between a and b, so a row matches only if
    // that code point counts as space.
    QTest::newRow("\\s, no-break space") << "^a\\sb$" << QStringLiteral("a\u00A0b") << true;
    QTest::newRow("\\s, thin space") << "^a\\sb$" << QStringLiteral("a\u2009b") << true;
    QTest::newRow("\\s, narrow no-break space") << "^a\\sb$" << QStringLiteral("a\u202Fb") << true;
    QTest::newRow("\\s, ideographic space") << "^a\\sb$" << QStringLiteral("a\u3000b") << true;
    QTest::newRow("\\s, next line") << "^a\\sb$" << QStringLiteral("a\u0085b") << true;
    QTest::newRow("\\s, tab") << "^a\\sb$"
                              << "a\tb" << true;
    // Zero-width space is expected to fall outside \s.
    QTest::newRow("\\s, zero-width space is none") << "^a\\sb$" << QStringLiteral("a\u200Bb") << false;
    QTest::newRow("\\s, letter") << "^a\\sb$"
                                 << "axb" << false;
    QTest::newRow("\\s*, quantified") << "^a\\s*b$" << QStringLiteral("a \u2009\u00A0b") << true;
    QTest::newRow("\\s in a class") << "^a[x\\s]b$" << QStringLiteral("a\u202Fb") << true;
    // In a negated class the Unicode spaces must be excluded too, so no-break space does not match
    // [^\s].
    QTest::newRow("\\s in a negated class") << "^a[^\\s]b$" << QStringLiteral("a\u00A0b") << false;
    QTest::newRow("\\s in a negated class, letter") << "^a[^\\s]b$"
                                                    << "azb" << true;
    QTest::newRow("\\S") << "^a\\Sb$" << QStringLiteral("a\u2009b") << false;
    QTest::newRow("\\S, letter") << "^a\\Sb$"
                                 << "a-b" << true;
    // A "]" right after "[" is a literal, so the class goes on to the next "]"; the two rows cover
    // the space and the bracket.
    QTest::newRow("] first in a class") << "^a[]\\s]b$" << QStringLiteral("a\u2009b") << true;
    QTest::newRow("] first in a class, bracket") << "^a[]\\s]b$"
                                                 << "a]b" << true;
    QTest::newRow("POSIX class beside \\s") << "^a[[:digit:]\\s]b$" << QStringLiteral("a\u00A0b") << true;
    // In C++ this is the regex \\s: an escaped backslash followed by a plain s, which matches the
    // text backslash-s.
    QTest::newRow("escaped backslash then s") << "^a\\\\sb$"
                                              << "a\\sb" << true;
    // Between \Q and \E everything is literal, so \s there matches backslash-s.
    QTest::newRow("quoted \\s stays literal") << "^a\\Q\\s\\Eb$"
                                              << "a\\sb" << true;
    // Escaped brackets are literals, so the \s between them lies outside any class.
    QTest::newRow("escaped bracket is no class") << "^\\[\\s\\]$" << QStringLiteral("[\u2009]") << true;
    // The rest stays ASCII.
    QTest::newRow("\\d, Arabic-Indic digit") << "^\\d$" << QStringLiteral("\u0663") << false;
    QTest::newRow("\\w, Cyrillic letter") << "^\\w$" << QStringLiteral("ж") << false;
    // ж is not a word character for ASCII \w while z is, so a boundary lies between them.
    QTest::newRow("\\b, after a Cyrillic letter") << "ж\\bz" << QStringLiteral("жz") << true;
}

void TestCompiledPattern::matches()
{
    QFETCH(QString, pattern);
    QFETCH(QString, text);
    QFETCH(bool, found);
    // The valid check comes first, so a bad pattern reports its error text instead of a plain
    // mismatch.
    const QRegularExpression re = patterns::compiled(pattern);
    QVERIFY2(re.isValid(), qPrintable(re.pattern() + QStringLiteral(": ") + re.errorString()));
    QCOMPARE(re.match(text).hasMatch(), found);
}

void TestCompiledPattern::everyUnicodeSpace()
{
    // The spelled-out class is exactly the characters Qt takes for white space.
    const QRegularExpression re = patterns::compiled(QStringLiteral("^\\s$"));
    // Covers every code point up to FFFF; lone surrogates are skipped because a single one is not
    // a character.
    for (char32_t c = 0; c <= 0xFFFF; ++c) {
        if (QChar::isSurrogate(c))
            continue;
        const QString text{QChar(char16_t(c))};
        // The failure message gives the code point in hex.
        QVERIFY2(re.match(text).hasMatch() == QChar::isSpace(c), qPrintable(QString::number(uint(c), 16)));
    }
}

// Runs the tests without creating a GUI application.
QTEST_GUILESS_MAIN(TestCompiledPattern)
#include "test_compiled_pattern.moc"
