// Who a reply, a reply to all and a forward go to and their subjects: the one rule that the compose
// screen and the agent's send tool share, as a table.
#include "features/compose/domain/reply_rule.h"

#include <QTest>

using namespace velmo;

namespace {

// "Name <address>" or "address", separated by ";".
QList<MailContact> contacts(const char *text)
{
    QList<MailContact> out;
    // Splits on ';' and drops empty pieces, so an empty cell gives an empty list; each piece is
    // trimmed before it is parsed.
    for (const QString &piece : QString::fromUtf8(text).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString p = piece.trimmed();
        // Without '<' the whole piece is the address; with it, the address is the text after '<'
        // with its last character (the '>') chopped off, and the name is the trimmed text before
        // '<'.
        const qsizetype open = p.indexOf(QLatin1Char('<'));
        if (open < 0)
            out << MailContact(p);
        else
            out << MailContact(p.mid(open + 1).chopped(1), p.left(open).trimmed());
    }
    return out;
}

// Turns contacts back into the table's notation: "name <address>" when a name is set, else the
// bare address, joined with "; " so results compare as plain strings.
QString shown(const QList<MailContact> &list)
{
    QStringList out;
    for (const MailContact &c : list)
        out << (c.name() ? *c.name() + QStringLiteral(" <") + c.email() + QLatin1Char('>') : c.email());
    return out.join(QStringLiteral("; "));
}

} // namespace

// Checks ReplyRule's two pure functions against tables; no application object is needed.
class TestReplyRule : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void recipients_data();
    void recipients();
    void subject_data();
    void subject();
};

// from and replyTo each yield one contact, to and cc yield lists, own is the account's address,
// and wantTo and wantCc are written the way shown() renders them.
void TestReplyRule::recipients_data()
{
    QTest::addColumn<ComposeMode>("mode");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("replyTo");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("cc");
    QTest::addColumn<QString>("own");
    QTest::addColumn<QString>("wantTo");
    QTest::addColumn<QString>("wantCc");

    // Converts each UTF-8 literal to QString so that a table row is a single call.
    const auto row = [](const char *name, ComposeMode mode, const char *from, const char *replyTo, const char *to,
                        const char *cc, const char *own, const char *wantTo, const char *wantCc) {
        QTest::newRow(name) << mode << QString::fromUtf8(from) << QString::fromUtf8(replyTo) << QString::fromUtf8(to)
                            << QString::fromUtf8(cc) << QString::fromUtf8(own) << QString::fromUtf8(wantTo)
                            << QString::fromUtf8(wantCc);
    };
    using M = ComposeMode;
    row("reply goes to the sender", M::reply, "Анна <anna@x.ru>", "", "me@velmo.test", "kate@x.ru", "me@velmo.test",
        "Анна <anna@x.ru>", "");
    row("reply goes to Reply-To", M::reply, "anna@x.ru", "Отдел <desk@x.ru>", "me@velmo.test", "", "me@velmo.test",
        "Отдел <desk@x.ru>", "");
    row("reply to one's own message", M::reply, "me@velmo.test", "", "bob@x.ru", "", "me@velmo.test", "me@velmo.test",
        "");
    // A sender whose address has no domain cannot be answered, so To comes out empty rather than
    // holding an address that could not be sent.
    row("reply to a sender without a domain", M::reply, "Иван <ivan>", "", "me@velmo.test", "", "me@velmo.test", "",
        "");
    // The own address stands in a header in another case than the account spells it.
    row("reply all leaves the own address out, in any case", M::replyAll, "anna@x.ru", "",
        "ME@Velmo.test; Kate <kate@x.ru>; bob@x.ru", "me@velmo.test; boss@x.ru", "me@velmo.test",
        "anna@x.ru; Kate <kate@x.ru>; bob@x.ru", "boss@x.ru");
    // Duplicates in To are matched regardless of case and the first spelling is kept; the sender
    // goes first, and an address also present in Cc stays in Cc.
    row("reply all: one address twice in To, once in both", M::replyAll, "anna@x.ru", "",
        "kate@x.ru; Kate@X.ru; anna@x.ru", "kate@x.ru", "me@velmo.test", "anna@x.ru; kate@x.ru", "kate@x.ru");
    row("reply all to one's own message", M::replyAll, "me@velmo.test", "", "bob@x.ru; me@velmo.test", "carol@x.ru",
        "me@velmo.test", "bob@x.ru", "carol@x.ru");
    // Leaving the own address out would leave nobody, so a reply to all of a note to oneself keeps
    // it.
    row("reply all to a note to oneself", M::replyAll, "me@velmo.test", "", "me@velmo.test", "", "me@velmo.test",
        "me@velmo.test", "");
    row("reply all drops addresses that cannot be sent", M::replyAll, "anna@x.ru", "", "undisclosed; @", "x@",
        "me@velmo.test", "anna@x.ru", "");
    // Reply-To takes the sender's place at the head of To, and the sender, listed in the original
    // To, stays as an ordinary recipient.
    row("reply all goes to Reply-To first", M::replyAll, "anna@x.ru", "desk@x.ru", "me@velmo.test; anna@x.ru", "",
        "me@velmo.test", "desk@x.ru; anna@x.ru", "");
    row("forward goes to nobody", M::forward, "anna@x.ru", "", "me@velmo.test", "kate@x.ru", "me@velmo.test", "", "");
    row("blank goes to nobody", M::blank, "anna@x.ru", "", "me@velmo.test", "", "me@velmo.test", "", "");
}

void TestReplyRule::recipients()
{
    QFETCH(ComposeMode, mode);
    QFETCH(QString, from);
    QFETCH(QString, replyTo);
    QFETCH(QString, to);
    QFETCH(QString, cc);
    QFETCH(QString, own);
    QFETCH(QString, wantTo);
    QFETCH(QString, wantCc);
    MailSummary original;
    // value(0) yields a default contact if the cell parses to nothing.
    original.from = contacts(from.toUtf8().constData()).value(0);
    // Rows with an empty cell leave replyTo unset, so they cover the path without a Reply-To.
    if (!replyTo.isEmpty())
        original.replyTo = contacts(replyTo.toUtf8().constData()).value(0);
    original.to = contacts(to.toUtf8().constData());
    original.cc = contacts(cc.toUtf8().constData());
    const ReplyRule::Recipients got = ReplyRule::recipients(mode, original, own);
    QCOMPARE(shown(got.to), wantTo);
    QCOMPARE(shown(got.cc), wantCc);
}

void TestReplyRule::subject_data()
{
    QTest::addColumn<ComposeMode>("mode");
    QTest::addColumn<QString>("original");
    QTest::addColumn<QString>("want");
    QTest::newRow("reply adds Re") << ComposeMode::reply << QStringLiteral("Встреча") << QStringLiteral("Re: Встреча");
    QTest::newRow("reply keeps re: in lower case")
        << ComposeMode::reply << QStringLiteral("re: Встреча") << QStringLiteral("re: Встреча");
    QTest::newRow("reply keeps RE: in capitals")
        << ComposeMode::replyAll << QStringLiteral("RE: отчёт") << QStringLiteral("RE: отчёт");
    // Leading spaces and a space before the colon still count as a prefix; the subject is returned
    // untouched.
    QTest::newRow("reply keeps a spaced prefix")
        << ComposeMode::reply << QStringLiteral("  Re : план") << QStringLiteral("  Re : план");
    // Only "re" followed by optional spaces and a colon is a prefix, so a word starting with those
    // letters still gets "Re: ".
    QTest::newRow("a word starting with re is no prefix")
        << ComposeMode::reply << QStringLiteral("Report: март") << QStringLiteral("Re: Report: март");
    // An existing reply prefix does not stop a forward from adding its own in front.
    QTest::newRow("forward adds Fwd") << ComposeMode::forward << QStringLiteral("Re: план")
                                      << QStringLiteral("Fwd: Re: план");
    QTest::newRow("forward keeps FWD:") << ComposeMode::forward << QStringLiteral("FWD: план")
                                        << QStringLiteral("FWD: план");
    // A null subject still gets the prefix together with its trailing space.
    QTest::newRow("reply to an empty subject") << ComposeMode::reply << QString() << QStringLiteral("Re: ");
    QTest::newRow("blank keeps it") << ComposeMode::blank << QStringLiteral("Тема") << QStringLiteral("Тема");
}

void TestReplyRule::subject()
{
    QFETCH(ComposeMode, mode);
    QFETCH(QString, original);
    QFETCH(QString, want);
    QCOMPARE(ReplyRule::subject(mode, original), want);
}

QTEST_APPLESS_MAIN(TestReplyRule)
#include "test_reply_rule.moc"
