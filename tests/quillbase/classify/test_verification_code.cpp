/*
 * Tests the verification-code extractor. `findCode` is checked on a table of single texts, and
 * `extractVerificationCode` on subject and preview pairs. `keywordSpans` and `distanceToKeyword`
 * are checked directly, and a random comparison runs `findCode` against a simple reference search.
 * The reference search finds every keyword span, measures every numeric match of the second
 * registered pattern against every span, and skips years. Only when no numeric match qualifies
 * does it take the first letter-and-digit match of the third pattern within 20 units that the
 * first pattern does not reject.
 */
#include "quillbase/classify/verification_code.h"
#include "quillbase/text/pattern_registry.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

using namespace velmo;
using namespace velmo::codeextraction;

using OptString = std::optional<QString>;
using OptSize = std::optional<qsizetype>;
// Registering the optional types lets `QTest::addColumn` and `QFETCH` carry "no code" and "no
// distance" as disengaged values.
Q_DECLARE_METATYPE(OptString)
Q_DECLARE_METATYPE(OptSize)

namespace {
const OptString none = std::nullopt;
// Builds the engaged expected value from a UTF-8 literal, so Cyrillic rows compare as the same
// `QString` that `findCode` returns.
OptString code(const char *s)
{
    return QString::fromUtf8(s);
}
} // namespace

class TestVerificationCode : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void patternsAreValid();
    void findCode_data();
    void findCode();
    void subjectThenPreview_data();
    void subjectThenPreview();
    void keywordSpans_data();
    void keywordSpans();
    void distance_data();
    void distance();
    void offsetsAreUtf16();
    void sameAsTheStraightforwardSearch();
};

void TestVerificationCode::patternsAreValid()
{
    // The three expressions are looked up by name, and their order matters to the reference
    // search. Index 0 rejects letter-and-digit tokens, index 1 finds numeric candidates with the
    // digits in capture 2, and index 2 finds letter-and-digit candidates in capture 1.
    const auto all = registeredPatterns(QStringLiteral("verification code"));
    QCOMPARE(all.size(), 3);
    for (const QRegularExpression *re : all)
        QVERIFY2(re->isValid(), qPrintable(re->pattern() + QStringLiteral(": ") + re->errorString()));
}

void TestVerificationCode::findCode_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<OptString>("expected");

    // Grouped digits come back as one run.
    QTest::newRow("grouped 3+3") << "Ваш код: 123 456" << code("123456");
    QTest::newRow("grouped 2+2+2") << "Код подтверждения — 12-34-56" << code("123456");
    QTest::newRow("hyphen 3+3") << "Код: 482-193" << code("482193");
    QTest::newRow("no-break space group") << "Ваш код:\u00A0123\u00A0456" << code("123456");
    QTest::newRow("thin space group") << "Ваш код: 123\u2009456" << code("123456");

    // Stopped keywords.
    QTest::newRow("promo code prefix") << "Промокод 2024SALE" << none;
    QTest::newRow("promo code digits") << "Промокод 482193 действует до 31 мая" << none;
    QTest::newRow("promo hyphen") << "Ваш промо-код 55123 на скидку" << none;
    QTest::newRow("track code") << "Трек-код 12345678" << none;
    QTest::newRow("bar code") << "Штрих-код 46001234" << none;
    QTest::newRow("qr code") << "QR-код 778812 для прохода" << none;
    QTest::newRow("english promo code") << "Use promo code 4821 at checkout" << none;
    QTest::newRow("tracking code") << "Order shipped, tracking code 94055118" << none;
    QTest::newRow("order code suffix") << "Код заказа 1234567" << none;
    QTest::newRow("goods code suffix") << "Код товара: 55012345" << none;
    // The digits 4821 sit next to an unstopped keyword, while "Номер заказа" does not make 1234567
    // a code.
    QTest::newRow("code then order number") << "Код 4821 для входа. Номер заказа 1234567" << code("4821");
    QTest::newRow("promo plus real code") << "Промокод SALE20 и код подтверждения 5591" << code("5591");

    // Years.
    QTest::newRow("year far from keyword") << "Код действителен до 2025 года" << none;
    // A year is kept only when it starts within 3 units of a keyword's end. Here "Код" ends at 3
    // and the number follows ": ".
    QTest::newRow("year right after keyword") << "Код: 2025" << code("2025");
    QTest::newRow("year then real code") << "Итоги 2024 года: ваш код 5591" << code("5591");
    // 2150 lies outside 1900–2099, so the year rule does not apply and it stays a candidate.
    QTest::newRow("non-year 4 digits") << "Код действителен, номер 2150" << code("2150");

    // Amounts, sizes, numbers with marks.
    QTest::newRow("roubles word") << "код 1500 руб." << none;
    QTest::newRow("rouble sign") << "код 1500₽" << none;
    QTest::newRow("percent") << "код 1500 %" << none;
    QTest::newRow("megabytes") << "Код обновления 1500 МБ" << none;
    QTest::newRow("number sign") << "код № 123456" << none;
    QTest::newRow("hash") << "код # 4455" << none;
    QTest::newRow("No.") << "code No. 123456" << none;
    QTest::newRow("decimal part") << "код 1234,56" << none;
    // A second digit group right after the number rules the first one out.
    QTest::newRow("further group") << "код 1234 5678" << none;
    QTest::newRow("inside word") << "код abc12345def" << none;
    QTest::newRow("inside address") << "код user12345@mail.ru" << none;
    QTest::newRow("inside path") << "код /files/123456/" << none;
    QTest::newRow("date") << "Код действителен до 12.05.2025" << none;
    QTest::newRow("date after code") << "Код подтверждения 4821 действителен до 31.12.2025" << code("4821");
    QTest::newRow("phone only") << "Позвоните 8 800 555-35-35, чтобы узнать код" << none;
    QTest::newRow("code and phone") << "Код: 4821. Вопросы: +7 (495) 123-45-67" << code("4821");
    QTest::newRow("order number beside") << "Ваш заказ 12345678 будет доставлен. Код для получения: 5512"
                                         << code("5512");
    QTest::newRow("order with number sign") << "Заказ №12345678 оформлен, код получения 4821" << code("4821");
    // Thin and narrow no-break spaces are blanks to the stop rules.
    QTest::newRow("number sign, thin space") << "код №\u2009123456" << none;
    QTest::newRow("further group, narrow no-break space") << "код 1234\u202F5678" << none;
    QTest::newRow("price, thin space") << "Введите код из SMS для оплаты 1500\u2009₽" << none;
    QTest::newRow("order code, thin space") << "Код\u2009заказа 1234567" << none;
    QTest::newRow("order code, line separator") << "Код\u2028заказа 1234567" << none;

    // Distances.
    QTest::newRow("30 before keyword") << "4821" + QString(30, QLatin1Char('x')).replace(0, 1, " ") + "код"
                                       << code("4821");
    // The keyword starts at 51, so the gap from the digits is more than the 40 units allowed
    // before a keyword.
    QTest::newRow("50 before keyword") << "4821 " + QString(45, QLatin1Char('x')) + " код" << none;
    // The keyword ends at 3 and the digits start at 64, which is 61 units after and one past the
    // 60-unit limit. The next row, with one filler fewer, gives exactly 60 and is accepted.
    QTest::newRow("61 after keyword") << "код " + QString(59, QLatin1Char('x')) + " 4821" << none;
    QTest::newRow("60 after keyword") << "код " + QString(58, QLatin1Char('x')) + " 4821" << code("4821");
    // Both numbers have a keyword in range, but 5591 follows "code: " by two units while 482193 is
    // 15 units before the first "code", so the smaller distance wins.
    QTest::newRow("nearest wins") << "482193 is yours here code ... " + QString(30, QLatin1Char('.')) + " code: 5591"
                                  << code("5591");
    // Both numbers are 1 unit from "код" (1111 ends at 4 and "код" starts at 5; "код" ends at 8
    // and 2222 starts at 9). The comparison is strict, so the earlier match keeps its place.
    QTest::newRow("earlier among equals") << "1111 код 2222" << code("1111");

    // English and Russian mail.
    QTest::newRow("english verification") << "Your verification code is 583920" << code("583920");
    QTest::newRow("prefixed code") << "G-123456 is your Google verification code" << code("123456");
    QTest::newRow("passcode") << "Your one-time passcode: 739201" << code("739201");
    QTest::newRow("otp") << "Your OTP is 448812" << code("448812");
    QTest::newRow("pin") << "Your PIN 9921 was set" << code("9921");
    QTest::newRow("expires minutes") << "Your code is 4821 (expires in 10 minutes)" << code("4821");
    // Without a keyword span nothing is returned, even for a number shaped like a code.
    QTest::newRow("sign in without keyword") << "Use 123456 to sign in" << none;
    QTest::newRow("gosuslugi") << "Код для входа в Госуслуги: 4821. Никому не сообщайте" << code("4821");
    QTest::newRow("password") << "Одноразовый пароль: 77 12 90" << code("771290");

    // Letter-and-digit codes.
    QTest::newRow("alnum") << "Введите код AB12CD" << code("AB12CD");
    QTest::newRow("alnum english") << "Your verification code: X7K9QP" << code("X7K9QP");
    QTest::newRow("letters only") << "Введите код ABCDEF" << none;
    QTest::newRow("digits only token") << "Введите код 12345/" << none;
    QTest::newRow("token holds keyword") << "Введите CODE12" << none;
    // "код" ends at 11 and AB12CD starts at 35, so the 24-unit gap is over the 20 allowed for
    // letter-and-digit codes.
    QTest::newRow("alnum too far") << "Введите код, он пришёл: .......... AB12CD" << none;
    QTest::newRow("alnum lower case") << "Введите код ab12cd" << none;
    // AB12CD is 9 units before "код" and XY34ZW is 8 units after, yet the first in text order
    // within 20 is taken, not the nearest.
    QTest::newRow("first alnum in order") << "AB12CD здесь и код, затем XY34ZW" << code("AB12CD");

    QTest::newRow("no keyword") << "Встреча в 1530 у входа" << none;
    // Empty text has no keyword span and gives no code.
    QTest::newRow("empty") << "" << none;
}

void TestVerificationCode::findCode()
{
    QFETCH(QString, text);
    QFETCH(OptString, expected);
    QCOMPARE(codeextraction::findCode(text), expected);
}

void TestVerificationCode::subjectThenPreview_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("preview");
    QTest::addColumn<OptString>("expected");
    // A code found in the subject is returned before the preview is looked at.
    QTest::newRow("subject wins") << "Ваш код 1111"
                                  << "Код: 2222" << code("1111");
    QTest::newRow("empty subject") << ""
                                   << "Код подтверждения — 12-34-56" << code("123456");
    // The keyword is only in the subject and the number only in the preview, and the number is
    // still expected.
    QTest::newRow("keyword without code") << "Код подтверждения входа"
                                          << "Введите 5591 на сайте" << code("5591");
    QTest::newRow("order number subject") << "Заказ 12345678 оформлен"
                                          << "Спасибо за покупку" << none;
    QTest::newRow("promo newsletter") << "Промокод на скидку 20%"
                                      << "Промокод SALE2024 действует до 2025 года" << none;
}

void TestVerificationCode::subjectThenPreview()
{
    QFETCH(QString, subject);
    QFETCH(QString, preview);
    QFETCH(OptString, expected);
    QCOMPARE(extractVerificationCode(subject, preview), expected);
}

void TestVerificationCode::keywordSpans_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<qsizetype>>("starts");
    QTest::newRow("plain") << "Ваш код: 1" << QList<qsizetype>{4};
    // "КОДА" (0), "кодом" (5) and "коды" (11) count in any case form, but "кодекс" at 16 does not.
    QTest::newRow("case forms") << "КОДА кодом коды кодекс" << QList<qsizetype>{0, 5, 11};
    // "промокод" is stopped by its prefix and "код заказа" by the following word, so only the last
    // "код" at 22 remains.
    QTest::newRow("stopped prefix and suffix") << "промокод, код заказа, код" << QList<qsizetype>{22};
    // "spin" does not hold "pin" at a word boundary. "pin-код" gives two spans, "pin" at 9 and
    // "код" at 13.
    QTest::newRow("pin word boundary") << "pin spin pin-код" << QList<qsizetype>{0, 9, 13};
    // "x2fa" is not a match because "2fa" is not at a word start; "otp" at 9 is.
    QTest::newRow("2fa and otp") << "2fa x2fa otp" << QList<qsizetype>{0, 9};
    QTest::newRow("gift and bar") << "gift code, barcode, CODE" << QList<qsizetype>{20};
}

void TestVerificationCode::keywordSpans()
{
    QFETCH(QString, text);
    QFETCH(QList<qsizetype>, starts);
    QList<qsizetype> got;
    // Only the start offsets are compared, so the test does not depend on where each span ends.
    for (const KeywordSpan &s : codeextraction::keywordSpans(text))
        got.append(s.start);
    QCOMPARE(got, starts);
}

// Every row measures against one keyword at [100, 103). A candidate may end at most 40 units
// before its start or begin at most 60 units after its end, and any overlap gives no distance.
void TestVerificationCode::distance_data()
{
    QTest::addColumn<qsizetype>("start");
    QTest::addColumn<qsizetype>("end");
    QTest::addColumn<OptSize>("expected");
    // One keyword at [100, 103).
    QTest::newRow("40 before") << qsizetype(50) << qsizetype(60) << OptSize(40);
    QTest::newRow("41 before") << qsizetype(49) << qsizetype(59) << OptSize();
    QTest::newRow("touching before") << qsizetype(90) << qsizetype(100) << OptSize(0);
    // [95, 101) overlaps the keyword, so neither side is measured.
    QTest::newRow("overlap") << qsizetype(95) << qsizetype(101) << OptSize();
    QTest::newRow("touching after") << qsizetype(103) << qsizetype(110) << OptSize(0);
    QTest::newRow("60 after") << qsizetype(163) << qsizetype(170) << OptSize(60);
    QTest::newRow("61 after") << qsizetype(164) << qsizetype(170) << OptSize();
}

void TestVerificationCode::distance()
{
    QFETCH(qsizetype, start);
    QFETCH(qsizetype, end);
    QFETCH(OptSize, expected);
    QCOMPARE(distanceToKeyword(start, end, {{100, 103}}), expected);
    // A second, nearer keyword is preferred; a farther one changes nothing.
    QCOMPARE(distanceToKeyword(start, end, {{100, 103}, {500, 504}}), expected);
    // The candidate ends at 14 and the keyword starts at 20, giving 6. The keyword at 100 is
    // farther and is ignored.
    QCOMPARE(distanceToKeyword(10, 14, {{20, 23}, {100, 103}}), OptSize(6));
    // Overlapped keywords are passed over on both sides.
    QCOMPARE(distanceToKeyword(10, 30, {{0, 4}, {12, 15}, {28, 32}, {50, 53}}), OptSize(6));
    // With the overlapping spans skipped, only [45, 48) counts: 45 − 30 = 15.
    QCOMPARE(distanceToKeyword(10, 30, {{12, 15}, {28, 32}, {45, 48}}), OptSize(15));
}

void TestVerificationCode::offsetsAreUtf16()
{
    // An emoji is two UTF-16 units; the 40-character window counts units, not code points.
    const QString twenty = QString::fromUtf8("😀").repeated(20);
    // Twenty emoji make 40 UTF-16 units, so the gap from 4821 to "код" is exactly 40 and is
    // accepted. The extra space in the next line makes it 41.
    QCOMPARE(codeextraction::findCode("4821" + twenty + "код"), code("4821"));
    QCOMPARE(codeextraction::findCode("4821 " + twenty + "код"), none);
}

namespace {

// The search as first described: every keyword span of the text, then every candidate measured
// against every span.
std::optional<qsizetype> nearestSpan(qsizetype start, qsizetype end, const QList<KeywordSpan> &spans)
{
    // A candidate that starts before the span's end only counts if it also ends at or before the
    // span's start, within 40 units. Otherwise it lies after the span and counts within 60 units.
    // The smallest distance over all spans is kept.
    std::optional<qsizetype> best;
    for (const KeywordSpan &span : spans) {
        std::optional<qsizetype> d;
        if (start < span.end) {
            if (end <= span.start && span.start - end <= 40)
                d = span.start - end;
        } else if (start - span.end <= 60) {
            d = start - span.end;
        }
        if (d && (!best || *d < *best))
            best = d;
    }
    return best;
}

OptString straightforward(QString text)
{
    // The no-break space is replaced one unit for one unit, so every offset still matches the
    // caller's text.
    text.replace(QChar(0x00A0), QLatin1Char(' '));
    const QList<KeywordSpan> spans = keywordSpans(text);
    // With no keyword span there is nothing to measure against, so neither the numeric nor the
    // letter-and-digit pass runs.
    if (spans.isEmpty())
        return none;
    const auto all = registeredPatterns(QStringLiteral("verification code"));
    OptString best;
    // `bestDistance` is read only once `best` is engaged, so its start value never decides
    // anything.
    qsizetype bestDistance = 0;
    // Capture 2 holds the digits with their group separators. Stripping spaces and hyphens turns
    // "12-34-56" into "123456" before the year check and the result.
    for (auto it = all[1]->globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        QString candidate = m.captured(2);
        candidate.remove(QLatin1Char(' ')).remove(QLatin1Char('-'));
        const qsizetype start = m.capturedStart(0);
        // A four-digit value from 1900 to 2099 is skipped unless some keyword ends 0 to 3 units
        // before the whole match starts. "Код: 2025" passes this check, and "действителен до 2025"
        // does not.
        if (candidate.size() == 4 && candidate.toInt() >= 1900 && candidate.toInt() <= 2099
            && std::none_of(spans.cbegin(), spans.cend(),
                            [&](const KeywordSpan &s) { return start - s.end >= 0 && start - s.end <= 3; }))
            continue;
        const auto d = nearestSpan(start, m.capturedEnd(0), spans);
        // The test is strict, so among candidates at equal distance the first in the text stays.
        if (d && (!best || *d < bestDistance)) {
            best = candidate;
            bestDistance = *d;
        }
    }
    // A numeric result always beats any letter-and-digit token, whatever their distances.
    if (best)
        return best;
    for (auto it = all[2]->globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const auto d = nearestSpan(m.capturedStart(0), m.capturedEnd(0), spans);
        // The first letter-and-digit match in text order that is within 20 units and that the
        // first pattern does not reject is returned at once.
        if (d && *d <= 20 && !all[0]->match(m.captured(1)).hasMatch())
            return m.captured(1);
    }
    return none;
}

} // namespace

void TestVerificationCode::sameAsTheStraightforwardSearch()
{
    // Random texts of keywords, stop words, numbers and fillers of every length.
    const QStringList pieces{"код",
                             "Код",
                             "кода",
                             "CODE",
                             "pin-код",
                             "PIN",
                             "промо",
                             "трек-",
                             "QR-",
                             "заказа",
                             "товара",
                             "одноразовый",
                             "введите",
                             "2fa",
                             "1234",
                             "2025",
                             "5591",
                             "482193",
                             "12 34 56",
                             "123-456",
                             "AB12CD",
                             "G-123456",
                             "1500",
                             "₽",
                             "руб",
                             "%",
                             "№ ",
                             "# ",
                             " ",
                             " ",
                             " ",
                             "\u00A0",
                             ":",
                             ".",
                             ",",
                             "-",
                             "/",
                             "\n",
                             "абвгдеёжзий",
                             "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
                             "Ваш",
                             "для входа",
                             "действителен до"};
    // A fixed seed makes every run build the same 4000 texts, and a mismatch prints the text that
    // caused it.
    QRandomGenerator random(27);
    int codes = 0;
    for (int round = 0; round < 4000; ++round) {
        QString text;
        // Each text joins 1 to 40 random pieces, so keywords, numbers, stop words and separators
        // fall next to each other in many orders.
        const int count = 1 + int(random.bounded(40));
        for (int i = 0; i < count; ++i)
            text += pieces.at(random.bounded(pieces.size()));
        const OptString expected = straightforward(text);
        codes += expected ? 1 : 0;
        QVERIFY2(codeextraction::findCode(text) == expected, qPrintable(text));
    }
    // This proves more than 500 texts do yield a code, so agreement on "no code" alone cannot pass
    // the test.
    QVERIFY(codes > 500); // the texts are not all without a code
}

QTEST_GUILESS_MAIN(TestVerificationCode)
#include "test_verification_code.moc"
