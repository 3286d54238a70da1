/*
 * Tests `SenderRuleBook`, the per-sender store of user category rules, and the domain lists it
 * relies on. `learn` and `remove` return a new book, which is why the `play` helper reassigns its
 * book at each step; `describe` and `matched` turn the book and its match results into strings the
 * rows can compare. The rows pin the following behaviour. Learned addresses are lower-cased and
 * trimmed. Three distinct addresses of one non-personal domain in the same category add a domain
 * rule. An address rule outranks a domain rule. Duplicate rules collapse, keeping the newest, and
 * `rules()` lists the newest first. Further checks cover equality, time stamps, wire names and the
 * consistency of the personal, service and provider domain lists.
 */
#include "quillbase/classify/mail_classifier.h"
#include "quillbase/classify/sender_rules.h"
#include "quillbase/connection/mail_provider.h"

#include <QDateTime>
#include <QTest>

using namespace velmo;

namespace {
using C = MailCategory;
using K = SenderRuleKind;

// One step of a sequence: learn an address into a category, or remove a rule ("-kind:pattern").
struct Step {
    // Either an address to learn or, with a leading '-', a rule to remove written as
    // "-kind:pattern". The category is used only when learning.
    QString address;
    C category = C::important;
};

SenderRuleBook play(const QList<Step> &steps)
{
    SenderRuleBook book;
    // Times start at 1000 and rise by one per learned step, so each later step is strictly newer
    // than the ones before it.
    qint64 t = 1000;
    for (const Step &s : steps) {
        if (s.address.startsWith(QLatin1Char('-'))) {
            const QString what = s.address.mid(1);
            const qsizetype colon = what.indexOf(QLatin1Char(':'));
            const K kind = *tryParseSenderRuleKind(what.left(colon));
            // The removal probe carries category spam and time 0, yet the rows expect it to drop a
            // newsletters domain rule. Removal therefore matches on pattern and kind, while `==`
            // also compares category.
            book = book.remove(SenderRule{what.mid(colon + 1), kind, C::spam, 0});
        } else {
            book = book.learn(s.address, s.category, t++);
        }
    }
    return book;
}

// "address:a@b.c=newsletters" for every rule, sorted.
QStringList describe(const SenderRuleBook &book)
{
    QStringList out;
    for (const SenderRule &r : book.rules())
        out << wireName(r.kind) + QLatin1Char(':') + r.pattern + QLatin1Char('=') + wireName(r.category);
    out.sort();
    return out;
}

// Renders the rule that `match` picks for an address in the same form as `describe`, or "none"
// when nothing matches.
QString matched(const SenderRuleBook &book, const QString &address)
{
    const auto rule = book.match(address);
    return rule ? wireName(rule->kind) + QLatin1Char(':') + rule->pattern + QLatin1Char('=') + wireName(rule->category)
                : QStringLiteral("none");
}
} // namespace

// Registers the step list as a metatype so it can be a `QTest` column.
Q_DECLARE_METATYPE(QList<Step>)

class TestSenderRules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sequences_data();
    void sequences();
    void emptyAddressLearnsNothing_data();
    void emptyAddressLearnsNothing();
    void rulesNewestFirstAndLaterReplaces();
    void equalityIgnoresTime();
    void learnStampsCurrentTime();
    void wireForms();
    void domainLists();
};

void TestSenderRules::sequences_data()
{
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<QStringList>("rules");
    QTest::addColumn<QStringList>("probes"); // sender addresses
    QTest::addColumn<QStringList>("matches"); // what each probe matches

    // The stored pattern is trimmed and lower-cased, and the probe matches in upper case too. A
    // second address at the same domain matches nothing, because one address makes no domain rule.
    QTest::newRow("normalised on learn") << QList<Step>{{"  News@Shop.Example ", C::newsletters}}
                                         << QStringList{"address:news@shop.example=newsletters"}
                                         << QStringList{"NEWS@shop.example", "other@shop.example"}
                                         << QStringList{"address:news@shop.example=newsletters", "none"};

    // The third distinct address at shop.example adds a domain rule. The rule covers sub-domains
    // such as news.shop.example but not the bare "example".
    QTest::newRow("third address makes a domain rule")
        << QList<Step>{{"a@shop.example", C::newsletters},
                       {"b@shop.example", C::newsletters},
                       {"c@shop.example", C::newsletters}}
        << QStringList{"address:a@shop.example=newsletters", "address:b@shop.example=newsletters",
                       "address:c@shop.example=newsletters", "domain:shop.example=newsletters"}
        << QStringList{"d@shop.example", "x@news.shop.example", "x@example"}
        << QStringList{"domain:shop.example=newsletters", "domain:shop.example=newsletters", "none"};

    QTest::newRow("two addresses are not enough")
        << QList<Step>{{"a@shop.example", C::newsletters},
                       {"b@shop.example", C::newsletters},
                       {"a@shop.example", C::newsletters}}
        << QStringList{"address:a@shop.example=newsletters", "address:b@shop.example=newsletters"}
        << QStringList{"c@shop.example"} << QStringList{"none"};

    // Three addresses across three categories give no domain rule; the addresses must agree on a
    // category.
    QTest::newRow("three categories make no domain rule")
        << QList<Step>{{"a@shop.example", C::newsletters},
                       {"b@shop.example", C::notifications},
                       {"c@shop.example", C::important}}
        << QStringList{"address:a@shop.example=newsletters", "address:b@shop.example=notifications",
                       "address:c@shop.example=important"}
        << QStringList{"d@shop.example"} << QStringList{"none"};

    // Even four addresses at a personal mail domain never produce a domain rule, since that would
    // capture every user of the provider.
    QTest::newRow("personal domain never generalised")
        << QList<Step>{{"a@mail.ru", C::spam}, {"b@mail.ru", C::spam}, {"c@mail.ru", C::spam}, {"d@mail.ru", C::spam}}
        << QStringList{"address:a@mail.ru=spam", "address:b@mail.ru=spam", "address:c@mail.ru=spam",
                       "address:d@mail.ru=spam"}
        << QStringList{"e@mail.ru"} << QStringList{"none"};

    // Each sister domain gets its own row with three learned addresses, expecting three address
    // rules and no domain rule.
    for (const char *domain : {"xmail.ru", "myrambler.ru", "rambler.ua"}) {
        QList<Step> steps;
        QStringList rules;
        for (const char *local : {"a", "b", "c"}) {
            const QString address = QLatin1String(local) + QLatin1Char('@') + QLatin1String(domain);
            steps.append({address, C::notifications});
            rules.append(QStringLiteral("address:") + address + QStringLiteral("=notifications"));
        }
        QTest::addRow("sister domain %s never generalised", domain)
            << steps << rules << QStringList{QStringLiteral("d@") + QLatin1String(domain)} << QStringList{"none"};
    }

    // A domain rule matches its own domain and deeper sub-domains, but never its parent domain.
    QTest::newRow("sub-domain rule does not cover the parent")
        << QList<Step>{{"a@news.shop.example", C::newsletters},
                       {"b@news.shop.example", C::newsletters},
                       {"c@news.shop.example", C::newsletters}}
        << QStringList{"address:a@news.shop.example=newsletters", "address:b@news.shop.example=newsletters",
                       "address:c@news.shop.example=newsletters", "domain:news.shop.example=newsletters"}
        << QStringList{"x@shop.example", "x@a.news.shop.example"}
        << QStringList{"none", "domain:news.shop.example=newsletters"};

    // orders@ keeps its own category even though the domain rule says newsletters, while other
    // addresses fall back to the domain rule.
    QTest::newRow("address rule beats domain rule")
        << QList<Step>{{"a@shop.example", C::newsletters},
                       {"b@shop.example", C::newsletters},
                       {"c@shop.example", C::newsletters},
                       {"orders@shop.example", C::notifications}}
        << QStringList{"address:a@shop.example=newsletters", "address:b@shop.example=newsletters",
                       "address:c@shop.example=newsletters", "address:orders@shop.example=notifications",
                       "domain:shop.example=newsletters"}
        << QStringList{"orders@shop.example", "promo@shop.example"}
        << QStringList{"address:orders@shop.example=notifications", "domain:shop.example=newsletters"};

    // Learning an address again replaces its rule instead of adding a second one.
    QTest::newRow("move an address to another category")
        << QList<Step>{{"a@shop.example", C::newsletters}, {"a@shop.example", C::important}}
        << QStringList{"address:a@shop.example=important"} << QStringList{"a@shop.example"}
        << QStringList{"address:a@shop.example=important"};

    // Removing the domain rule leaves the three address rules in place. A fourth address at the
    // same domain then brings the domain rule back.
    QTest::newRow("removing the domain rule keeps the addresses, one more learns it again")
        << QList<Step>{{"a@shop.example", C::newsletters},
                       {"b@shop.example", C::newsletters},
                       {"c@shop.example", C::newsletters},
                       {"-domain:shop.example", C::spam},
                       {"d@shop.example", C::newsletters}}
        << QStringList{"address:a@shop.example=newsletters", "address:b@shop.example=newsletters",
                       "address:c@shop.example=newsletters", "address:d@shop.example=newsletters",
                       "domain:shop.example=newsletters"}
        << QStringList{"z@shop.example"} << QStringList{"domain:shop.example=newsletters"};

    QTest::newRow("removed domain rule no longer matches")
        << QList<Step>{{"a@shop.example", C::newsletters},
                       {"b@shop.example", C::newsletters},
                       {"c@shop.example", C::newsletters},
                       {"-domain:shop.example", C::spam}}
        << QStringList{"address:a@shop.example=newsletters", "address:b@shop.example=newsletters",
                       "address:c@shop.example=newsletters"}
        << QStringList{"z@shop.example", "a@shop.example"} << QStringList{"none", "address:a@shop.example=newsletters"};

    // The pattern matches an address rule, but the kind given is domain, so nothing is removed.
    QTest::newRow("removing an address of another kind removes nothing")
        << QList<Step>{{"a@shop.example", C::spam}, {"-domain:a@shop.example", C::spam}}
        << QStringList{"address:a@shop.example=spam"} << QStringList{"a@shop.example"}
        << QStringList{"address:a@shop.example=spam"};

    // Moving the addresses to spam one by one leaves the domain rule at newsletters until the
    // third address moves. Only then does it switch, and a single domain rule remains.
    QTest::newRow("domain count switches category on the third")
        << QList<Step>{{"a@shop.example", C::newsletters}, {"b@shop.example", C::newsletters},
                       {"c@shop.example", C::newsletters}, {"a@shop.example", C::spam},
                       {"b@shop.example", C::spam},        {"c@shop.example", C::spam}}
        << QStringList{"address:a@shop.example=spam", "address:b@shop.example=spam", "address:c@shop.example=spam",
                       "domain:shop.example=spam"}
        << QStringList{"z@shop.example"} << QStringList{"domain:shop.example=spam"};

    // A sender without '@' is stored lower-cased as an address rule. Since it has no domain part,
    // a real address containing it matches nothing.
    QTest::newRow("sender without at matches only its address rule")
        << QList<Step>{{"MAILER-DAEMON", C::notifications}} << QStringList{"address:mailer-daemon=notifications"}
        << QStringList{"mailer-daemon", "mailer-daemon@x.example"}
        << QStringList{"address:mailer-daemon=notifications", "none"};

    // An empty book matches nothing, including an empty probe.
    QTest::newRow("empty book") << QList<Step>{} << QStringList{} << QStringList{"a@b.example", ""}
                                << QStringList{"none", "none"};
}

void TestSenderRules::sequences()
{
    QFETCH(QList<Step>, steps);
    QFETCH(QStringList, rules);
    QFETCH(QStringList, probes);
    QFETCH(QStringList, matches);
    const SenderRuleBook book = play(steps);
    QStringList expected = rules;
    expected.sort();
    QCOMPARE(describe(book), expected);
    // Guards against a row whose probe and match lists differ in length, which would otherwise
    // index past the end.
    QCOMPARE(probes.size(), matches.size());
    for (qsizetype i = 0; i < probes.size(); ++i)
        QCOMPARE(matched(book, probes.at(i)), matches.at(i));
}

void TestSenderRules::emptyAddressLearnsNothing_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("empty") << "";
    QTest::newRow("blanks") << "   ";
}

// Learning an empty or blank address leaves the book unchanged and adds no rule that an empty
// sender could match. This holds both with the explicit time and with the two-argument `learn`.
void TestSenderRules::emptyAddressLearnsNothing()
{
    QFETCH(QString, address);
    const SenderRuleBook book = SenderRuleBook().learn(QStringLiteral("a@shop.example"), C::spam, 1);
    const SenderRuleBook after = book.learn(address, C::spam, 2);
    QCOMPARE(after.size(), 1);
    QVERIFY(!after.match(QString()));
    QVERIFY(!SenderRuleBook().learn(address, C::newsletters).match(QString()));
}

void TestSenderRules::rulesNewestFirstAndLaterReplaces()
{
    const SenderRuleBook book({
        {QStringLiteral("a@x.example"), K::address, C::spam, 100},
        {QStringLiteral("x.example"), K::domain, C::newsletters, 300},
        {QStringLiteral("a@x.example"), K::address, C::important, 200},
    });
    const QList<SenderRule> rules = book.rules();
    QCOMPARE(rules.size(), 2);
    QCOMPARE(rules.at(0).pattern, QStringLiteral("x.example"));
    QVERIFY(rules.at(1).category == C::important);
    QCOMPARE(rules.at(1).updatedAt, 200);
}

// Equality compares pattern, kind and category. `updatedAt` is ignored, so rules learned at
// different times still compare equal.
void TestSenderRules::equalityIgnoresTime()
{
    const SenderRule a{QStringLiteral("a@x.example"), K::address, C::spam, 1};
    QVERIFY(a == (SenderRule{QStringLiteral("a@x.example"), K::address, C::spam, 99}));
    QVERIFY(!(a == SenderRule{QStringLiteral("a@x.example"), K::domain, C::spam, 1}));
    QVERIFY(!(a == SenderRule{QStringLiteral("a@x.example"), K::address, C::codes, 1}));
}

// The two-argument `learn` stamps the rule with the current time in milliseconds since the epoch.
// The check brackets that time between two clock readings.
void TestSenderRules::learnStampsCurrentTime()
{
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const SenderRuleBook book = SenderRuleBook().learn(QStringLiteral("a@x.example"), C::spam);
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    const qint64 at = book.rules().at(0).updatedAt;
    QVERIFY(at >= before && at <= after);
}

// Wire names are lower case and parsing is case-sensitive. `toString` gives the type-qualified
// enumerator name.
void TestSenderRules::wireForms()
{
    QCOMPARE(wireName(K::address), QStringLiteral("address"));
    QCOMPARE(wireName(K::domain), QStringLiteral("domain"));
    QCOMPARE(toString(K::domain), QStringLiteral("SenderRuleKind.domain"));
    QVERIFY(tryParseSenderRuleKind(u"domain") == std::optional<K>(K::domain));
    QVERIFY(!tryParseSenderRuleKind(u"Domain"));
}

// Builds the combined domain list of every mail provider and checks that each domain is in exactly
// one of the personal or service lists.
void TestSenderRules::domainLists()
{
    // Every domain of the provider table is personal unless it is a service domain (vk.com).
    QStringList providerDomains;
    for (const MailProvider &p : MailProvider::values())
        providerDomains += p.domains();
    QVERIFY(providerDomains.contains(QStringLiteral("vk.com")));
    for (const QString &d : providerDomains)
        QVERIFY2(personalMailDomains().contains(d) != serviceDomains().contains(d), qPrintable(d));
    // The personal list holds every provider domain except vk.com, plus the three extra domains.
    QCOMPARE(personalMailDomains().size(), providerDomains.size() - 1 + 3); // and three international
    QCOMPARE(serviceDomains().size(), 48);
    QCOMPARE(massMailerHeaders().size(), 15);
    // Every personal domain is stored trimmed and lower-cased and is never also a service domain.
    // Every service domain is normalised the same way and contains a dot, which sub-domain
    // matching needs.
    for (const QString &d : personalMailDomains())
        QVERIFY2(d == d.trimmed().toLower() && !serviceDomains().contains(d), qPrintable(d));
    for (const QString &d : serviceDomains())
        QVERIFY2(d == d.trimmed().toLower() && d.contains(QLatin1Char('.')), qPrintable(d));
}

// Generates a `main` that runs this test class without creating a GUI application.
QTEST_GUILESS_MAIN(TestSenderRules)
#include "test_sender_rules.moc"
