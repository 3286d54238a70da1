// Names and subjects as the screens show them: bidirectional controls held in one isolate (and laid
// out so by Qt's own text engine), domains that mix scripts in their ACE form.
#include "quillbase/records/mail_summary.h"
#include "shared/domain/shown_text.h"

#include <QFont>
#include <QTest>
#include <QTextLayout>

using namespace velmo;

namespace {

// The text with its controls spelled out, for readable failures: "<RLO>", "<PDI>"…
QString spelled(const QString &text)
{
    // The table is indexed by code point minus 0x202A, so its order must follow U+202A to U+202E.
    // For example, U+202E is spelled "<RLO>" from names[4].
    static const char *const names[] = {"LRE", "RLE", "PDF", "LRO", "RLO"};
    // Indexed the same way from U+2066, so U+2069 is spelled "<PDI>" from isolates[3].
    static const char *const isolates[] = {"LRI", "RLI", "FSI", "PDI"};
    QString out;
    // The loop walks UTF-16 code units. All nine controls lie in the BMP, so they are always
    // single units, and surrogate halves are copied through unchanged.
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x202A && u <= 0x202E)
            out += QStringLiteral("<%1>").arg(QLatin1String(names[u - 0x202A]));
        else if (u >= 0x2066 && u <= 0x2069)
            out += QStringLiteral("<%1>").arg(QLatin1String(isolates[u - 0x2066]));
        else
            out += c;
    }
    return out;
}

// The spelled form back into text.
QString unspelled(QString text)
{
    // All nine names are five characters long, bracketed, and distinct, so none can match inside
    // another. The order of replacement therefore does not change the result.
    const std::pair<const char *, char16_t> marks[] = {{"<LRE>", 0x202A}, {"<RLE>", 0x202B}, {"<PDF>", 0x202C},
                                                       {"<LRO>", 0x202D}, {"<RLO>", 0x202E}, {"<LRI>", 0x2066},
                                                       {"<RLI>", 0x2067}, {"<FSI>", 0x2068}, {"<PDI>", 0x2069}};
    for (const auto &[name, code] : marks)
        text.replace(QLatin1String(name), QString(QChar(code)));
    return text;
}

// Whether the characters of text[from, to) are laid out left to right, one after another.
bool laidOutLeftToRight(const QString &text, qsizetype from, qsizetype to)
{
    QTextLayout layout(text, QFont());
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(100000);
    layout.endLayout();
    // Each adjacent pair of cursor positions in the range must grow in x. A range of zero or one
    // character passes. For the 19-character address used below, this makes 18 comparisons.
    for (qsizetype i = from; i + 1 < to; ++i) {
        // The negated less-than also fails when two positions are equal, not only when they are
        // reversed.
        if (!(line.cursorToX(int(i)) < line.cursorToX(int(i + 1))))
            return false;
    }
    return true;
}

} // namespace

// Checks the shown forms of text, domains, addresses and contact names against spelled
// expectations.
class TestShownText : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void isolated_data();
    void isolated();
    void isolatedKeepsWhatFollows();
    void withoutControls();
    void domains_data();
    void domains();
    void addressesAndNames();
};

// Both columns are spelled, and isolated() unspells the input and spells the output. Text with no
// control comes back unchanged, even with right-to-left letters. Text with any control is wrapped
// in FSI…PDI, with every opening still unclosed closed before the final PDI.
void TestShownText::isolated_data()
{
    QTest::addColumn<QString>("text"); // spelled
    QTest::addColumn<QString>("shown"); // spelled
    QTest::newRow("plain") << "Счёт за март"
                           << "Счёт за март";
    QTest::newRow("right-to-left letters alone") << "שלום עולם"
                                                 << "שלום עולם";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("override left open") << "invoice<RLO>fdp.exe"
                                        << "<FSI>invoice<RLO>fdp.exe<PDF><PDI>";
    QTest::newRow("balanced embedding") << "a<RLE>b<PDF>c"
                                        << "<FSI>a<RLE>b<PDF>c<PDI>";
    // Closers with nothing open to close are dropped, so only the letters remain inside the
    // wrapper.
    QTest::newRow("closing mark with nothing open") << "<PDF>a<PDI>b"
                                                    << "<FSI>ab<PDI>";
    // A leading PDI would end the wrapping isolate early, so it is dropped. The RLO then stays
    // inside and gets its PDF before the final PDI.
    QTest::newRow("PDI first, to end our isolate") << "<PDI><RLO>evil"
                                                   << "<FSI><RLO>evil<PDF><PDI>";
    // The PDI inside the RLI closes both the RLI and the RLE it holds. No PDF is added, and only
    // the wrapper's PDI follows.
    QTest::newRow("PDI closes what its isolate holds") << "<RLI>a<RLE>b<PDI>c"
                                                       << "<FSI><RLI>a<RLE>b<PDI>c<PDI>";
    // The PDF inside the RLI cannot close the RLE outside it, so it is dropped. The closers then
    // come innermost first: PDI, PDF, then the wrapper's PDI.
    QTest::newRow("PDF does not reach out of an isolate") << "<RLE>a<RLI>b<PDF>c"
                                                          << "<FSI><RLE>a<RLI>bc<PDI><PDF><PDI>";
    // Each open isolate gets its own PDI: two for the text's LRI and FSI, and one for the wrapper.
    QTest::newRow("isolates left open") << "<LRI>a<FSI>b"
                                        << "<FSI><LRI>a<FSI>b<PDI><PDI><PDI>";
}

void TestShownText::isolated()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    // The round trip unspells, isolates and spells again, so failures print named controls instead
    // of invisible characters.
    QCOMPARE(spelled(isolatedText(unspelled(text))), shown);
}

// What stands after an isolated name keeps its order, whatever the name holds; without the isolate
// the override would turn it around.
void TestShownText::isolatedKeepsWhatFollows()
{
    // The cases are an override inside Cyrillic text, a lone RLO, a PDI aimed at the wrapper,
    // nested isolates with a second override, and 200 overrides. The last goes past the embedding
    // depth of the Unicode bidi algorithm.
    const QStringList names{unspelled("Служба<RLO>поддержки"), unspelled("<RLO>"), unspelled("<PDI><RLO>x"),
                            unspelled("<RLI><RLO>a<PDI><PDI><RLO>b"), QString(200, QChar(0x202E)) + u'z'};
    const QString address = QStringLiteral(" <bank@example.org>");
    for (const QString &name : names) {
        const QString bare = name + address;
        // This first proves that each bare name really turns the address around. Without it, the
        // isolated check below could pass for a name that has no effect on layout.
        QVERIFY2(!laidOutLeftToRight(bare, bare.size() - address.size(), bare.size()), qPrintable(spelled(name)));
        const QString shown = isolatedText(name) + address;
        QVERIFY2(laidOutLeftToRight(shown, shown.size() - address.size(), shown.size()), qPrintable(spelled(name)));
    }
}

void TestShownText::withoutControls()
{
    QCOMPARE(withoutBidiControls(unspelled("invoice<RLO>fdp.exe")), QStringLiteral("invoicefdp.exe"));
    // All nine explicit embedding, override and isolate controls are removed, leaving an empty
    // string.
    QCOMPARE(withoutBidiControls(unspelled("<LRE><RLE><PDF><LRO><RLO><LRI><RLI><FSI><PDI>")), QString());
    // Marks that only give neutral characters a direction stay.
    const QString marks = QStringLiteral("a\u200Eb\u200Fc\u061Cd");
    QCOMPARE(withoutBidiControls(marks), marks);
}

// The expected shown forms are as follows. A label mixing Latin with Cyrillic or Greek, or
// Cyrillic with Greek, turns into its ACE form. Single-script labels, accented Latin, labels with
// digits or hyphens, and Latin with Japanese stay as typed.
void TestShownText::domains_data()
{
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QString>("shown");
    QTest::newRow("Latin") << "example.org"
                           << "example.org";
    QTest::newRow("Cyrillic a in a Latin name") << "\u0430pple.com"
                                                << "xn--pple-43d.com";
    QTest::newRow("Cyrillic a inside") << "p\u0430ypal.com"
                                       << "xn--pypal-4ve.com";
    // Only the mixed label is converted, while "mail" and "com" are kept as they are.
    QTest::newRow("mixed label below a sound one") << "mail.p\u0430ypal.com"
                                                   << "mail.xn--pypal-4ve.com";
    QTest::newRow("all Cyrillic") << "почта.рф"
                                  << "почта.рф";
    QTest::newRow("Cyrillic label, Latin zone") << "пример.com"
                                                << "пример.com";
    QTest::newRow("Latin with accents") << "bücher.de"
                                        << "bücher.de";
    QTest::newRow("digits and hyphens are no script") << "почта-24.рф"
                                                      << "почта-24.рф";
    QTest::newRow("Latin and Japanese") << "abcカタカナ漢字.jp"
                                        << "abcカタカナ漢字.jp";
    QTest::newRow("Latin and Greek") << "\u03BFpenai.com"
                                     << "xn--penai-qce.com";
    QTest::newRow("Cyrillic and Greek") << "\u03B1бв.com"
                                        << "xn--mxa0xd.com";
    // A domain already in ACE form passes through unchanged.
    QTest::newRow("already ACE") << "xn--pple-43d.com"
                                 << "xn--pple-43d.com";
}

void TestShownText::domains()
{
    QFETCH(QString, domain);
    QFETCH(QString, shown);
    QCOMPARE(shownDomain(domain), shown);
}

void TestShownText::addressesAndNames()
{
    // An address's domain follows shownDomain, so a mixed label turns into ACE.
    QCOMPARE(shownAddress(QStringLiteral("support@p\u0430ypal.com")), QStringLiteral("support@xn--pypal-4ve.com"));
    QCOMPARE(shownAddress(QStringLiteral("ivan@почта.рф")), QStringLiteral("ivan@почта.рф"));
    // An address holding a control is isolated as a whole, domain included.
    QCOMPARE(spelled(shownAddress(unspelled("a<RLO>b@example.org"))),
             QStringLiteral("<FSI>a<RLO>b@example.org<PDF><PDI>"));
    QCOMPARE(spelled(shownName(MailContact(QStringLiteral("x@y.org"), unspelled("Банк<RLO>")))),
             QStringLiteral("<FSI>Банк<RLO><PDF><PDI>"));
    // Without a name, the address's local part.
    QCOMPARE(shownName(MailContact(QStringLiteral("ivan@p\u0430ypal.com"))), QStringLiteral("ivan"));
}

// The test class is declared in this .cpp file, so its moc output is included at the end.
QTEST_MAIN(TestShownText)
#include "test_shown_text.moc"
