// The sorting-rules page in the real root window over the app's cache and classifier: a domain rule
// learnt from three company addresses listed first, forgetting it by its button (the mail re-filed
// by the classifier, the row gone, the settings count lowered), and a pattern holding markup shown
// as it is.

#include "settings_support.h"

#include "features/mail/data/classification_service.h"
#include "features/mail/data/mail_cache.h"
#include "features/settings/presentation/rules_model.h"
#include "mail_fixture.h"
#include "quillbase/classify/mail_classifier.h"

#include <QSignalSpy>

using namespace velmo;
using namespace velmo::test;

namespace {

const QString kAccount = QStringLiteral("acc-settings");

void store(AccountScreensWorld &w, const QList<std::pair<qint64, QString>> &uidsAndSenders)
{
    QList<std::pair<Classification, MailSummary>> rows;
    for (const auto &[uid, sender] : uidsAndSenders)
        rows.push_back({classification(MailCategory::important),
                        summary(uid, sender, QStringLiteral("Письмо %1").arg(uid), kNow - uid * 1000)});
    await(w.container().get<MailCache>()->upsertMessages(kAccount, INBOX, rows, MailboxRole::inbox, 1));
}

MessageItem item(AccountScreensWorld &w, qint64 uid)
{
    return *await(w.container().get<MailCache>()->message(MessageRef(kAccount, INBOX, uid)));
}

} // namespace

class TestRulesPage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void emptyState();
    void forgettingADomainRuleRefilesItsMail();
    void markupInAPatternShowsLiterally();

private:
    SessionBus _bus;
    Dovecot _imap;
    SmtpServer _smtp;
};

void TestRulesPage::initTestCase()
{
    QVERIFY2(_bus.start(true, true), qPrintable(_bus.error()));
    QVERIFY2(_imap.start(), qPrintable(_imap.error()));
    QVERIFY2(_smtp.start(), qPrintable(_smtp.error()));
}

void TestRulesPage::emptyState()
{
    AccountScreensWorld w(_imap, _smtp, nullptr);
    addMailbox(w, _imap, _smtp, _imap.password());
    QVERIFY(openPage(w, QStringLiteral("/settings/rules"), QStringLiteral("rulesEmpty")));
    QStringList texts;
    collectTexts(w.page(), texts);
    QVERIFY(texts.contains(QStringLiteral("Правил пока нет")));
    QVERIFY(!findShown(w.page(), QStringLiteral("rulesList")));
}

void TestRulesPage::forgettingADomainRuleRefilesItsMail()
{
    AccountScreensWorld w(_imap, _smtp, nullptr);
    addMailbox(w, _imap, _smtp, _imap.password());
    store(w,
          {{1, "a@corp.example"},
           {2, "b@corp.example"},
           {3, "c@corp.example"},
           {4, "d@corp.example"},
           {5, "anna@mail.ru"}});
    auto service = w.container().get<ClassificationService>();
    // An older address rule, then three company addresses: the newest rule is the domain's.
    await(service->learn(item(w, 5), MailCategory::spam));
    for (qint64 uid : {1, 2, 3})
        await(service->learn(item(w, uid), MailCategory::newsletters));
    QCOMPARE(wireName(item(w, 4).category), wireName(MailCategory::newsletters));

    QVERIFY(openPage(w, QStringLiteral("/settings/rules"), QStringLiteral("rulesList")));
    auto *rules = qobject_cast<RulesModel *>(w.model());
    QVERIFY(rules);
    QVERIFY(spinUntil([&] { return rules->count() == 5; }));
    QCOMPARE(rules->data(rules->index(0), RulesModel::TitleRole).toString(), QStringLiteral("Все с @corp.example"));
    QCOMPARE(rules->data(rules->index(0), RulesModel::SubtitleRole).toString(), QStringLiteral("→ Рассылки"));
    QVERIFY(findShown(w.page(), QStringLiteral("rule-domain:corp.example")));
    QVERIFY(findShown(w.page(), QStringLiteral("rule-address:anna@mail.ru")));

    // Forgetting by its button: the row goes, keyed (the other rows stay the same objects).
    QQuickItem *annaRow = findShown(w.page(), QStringLiteral("rule-address:anna@mail.ru"));
    QSignalSpy resets(rules, &QAbstractItemModel::modelReset);
    QSignalSpy removed(rules, &QAbstractItemModel::rowsRemoved);
    QQuickItem *forget = findShown(w.page(), QStringLiteral("forget-domain:corp.example"));
    QVERIFY(forget);
    tap(w, forget);
    QVERIFY(spinUntil([&] { return rules->count() == 4; }));
    QCOMPARE(resets.count(), 0);
    QCOMPARE(removed.count(), 1);
    QVERIFY(!findShown(w.page(), QStringLiteral("rule-domain:corp.example")));
    QCOMPARE(findShown(w.page(), QStringLiteral("rule-address:anna@mail.ru")), annaRow);
    // The message only the domain rule had moved goes back to what the classifier gives it; the
    // senders with their own rules keep theirs. The refiling follows the row's removal.
    QVERIFY(spinUntil([&] { return item(w, 4).categorySource == ClassificationSource::heuristics; }));
    const MessageItem refiled = item(w, 4);
    const MailClassifier classifier;
    QCOMPARE(
        wireName(refiled.category),
        wireName(classifier.classify(refiled.summary.signals(false, false, {}), await(service->rules())).category));
    QCOMPARE(wireName(refiled.categorySource), wireName(ClassificationSource::heuristics));
    QCOMPARE(wireName(item(w, 1).category), wireName(MailCategory::newsletters));

    // The settings count follows.
    w.router().pop();
    QVERIFY(spinUntil([&] {
        return w.find(QStringLiteral("rulesRow"))
            && w.find(QStringLiteral("rulesRow"))->property("subtitle") == QStringLiteral("Запомнено отправителей: 4");
    }));
}

void TestRulesPage::markupInAPatternShowsLiterally()
{
    AccountScreensWorld w(_imap, _smtp, nullptr);
    addMailbox(w, _imap, _smtp, _imap.password());
    const QString sender = QStringLiteral("<b>boss</b>@corp.example");
    store(w, {{1, sender}});
    await(w.container().get<ClassificationService>()->learn(item(w, 1), MailCategory::important));
    QVERIFY(openPage(w, QStringLiteral("/settings/rules"), QStringLiteral("rulesList")));
    auto *rules = qobject_cast<RulesModel *>(w.model());
    QVERIFY(spinUntil([&] { return rules->count() == 1; }));
    const QString pattern = rules->rules().first().pattern;
    QVERIFY2(pattern.contains(QStringLiteral("<b>")), qPrintable(pattern));
    // Every text item of the row reads plain text.
    QQuickItem *row = findShown(w.page(), QStringLiteral("rule-address:") + pattern);
    QVERIFY(row);
    bool found = false;
    std::function<void(QQuickItem *)> visit = [&](QQuickItem *i) {
        if (i->property("text").toString() == pattern) {
            found = true;
            QCOMPARE(i->property("textFormat").toInt(), int(Qt::PlainText));
        }
        for (QQuickItem *c : i->childItems())
            visit(c);
    };
    visit(row);
    QVERIFY(found);
}

QTEST_MAIN(TestRulesPage)
#include "test_rules_page.moc"
