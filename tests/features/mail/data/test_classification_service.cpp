#include "await.h"
#include "core/analytics/analytics.h"
#include "core/container/service_container.h"
#include "core/settings/preferences_store.h"
#include "core/settings/secure_store.h"
#include "core/storage/storage_errors.h"
#include "features/accounts/data/accounts_controller.h"
#include "features/mail/data/cache_revision.h"
#include "features/mail/data/classification_service.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/mail_database.h"
#include "mail_fixture.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace velmo;
using namespace velmo::test;

namespace {
QString describe(const MessageItem &i)
{
    // Renders a message as key=category/source, e.g. "a1|INBOX|2=important/heuristics", the form
    // the tests compare.
    return i.ref.key() + QLatin1Char('=') + wireName(i.category) + QLatin1Char('/') + wireName(i.categorySource);
}
} // namespace

class TestClassificationService : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void classifyReadsRulesAndCorrespondentsOnce();
    void sentMailMakesAKnownCorrespondent();
    void junkFolderMailIsProviderSpam();
    void learningAPersonalAddressRefilesOnlyThatSender();
    void thirdCompanyAddressRefilesTheWholeDomain();
    void movedMessageUnderAParentDomainRuleIsRefiled();
    void removingADomainRuleRefilesItsMail();
    void failedRefileWritesNothingAndDoesNotBump();
    void categoryEventIsDropped();
    void providerLooksUpTheAccountsAddress();

private:
    // Stores messages with a stale classification (important / heuristics), as if filed long ago.
    void store(const QString &account, const QString &path, MailboxRole role,
               QList<std::pair<qint64, QString>> uidsAndSenders);
    std::optional<MessageItem> item(const QString &account, const QString &path, qint64 uid)
    {
        return test::await(_cache->message(MessageRef(account, path, uid)));
    }
    QString state(const QString &account, const QString &path, qint64 uid)
    {
        // Dereferences without a check, so the message must already be stored.
        return describe(*item(account, path, uid));
    }
    int bumps()
    {
        // Pending events are processed before counting and before clearing, so a bump still queued
        // lands on the right side of a reset.
        QCoreApplication::processEvents();
        return int(_spy->count());
    }
    void resetBumps()
    {
        QCoreApplication::processEvents();
        _spy->clear();
    }

    std::unique_ptr<QTemporaryDir> _dir;
    std::shared_ptr<Database> _db;
    std::unique_ptr<CacheRevision> _revision;
    std::unique_ptr<QSignalSpy> _spy;
    std::shared_ptr<MailCache> _cache;
    std::unique_ptr<ClassificationService> _service;
    QStringList _lookups;
};

void TestClassificationService::init()
{
    // Runs before every test with a new folder, database, cache and service, so no rule, contact
    // or message carries over.
    _dir = std::make_unique<QTemporaryDir>();
    _db = test::await(MailDatabase::openWith(databaseLocation().first, _dir->filePath(QStringLiteral("mail.db"))));
    _revision = std::make_unique<CacheRevision>();
    _spy = std::make_unique<QSignalSpy>(_revision.get(), &CacheRevision::changed);
    CacheRevision *revision = _revision.get();
    // The callback captures the raw revision pointer, which is why cleanup frees the cache before
    // the revision.
    _cache = std::make_shared<MailCache>(_db, [revision] { revision->bump(); });
    _lookups.clear();
    // Records each account asked and answers with one own address, the same one that store() puts
    // in To.
    _service = std::make_unique<ClassificationService>(_cache, [this](const QString &account) {
        _lookups << account;
        return QSet<QString>{account + QStringLiteral("@velmo.test")};
    });
}

void TestClassificationService::cleanup()
{
    // Frees in reverse order of dependence: the service holding the cache goes first, and the
    // cache goes before the revision its callback points to. The folder is replaced by the next
    // init.
    _service.reset();
    _cache.reset();
    _spy.reset();
    _revision.reset();
    _db.reset();
}

void TestClassificationService::store(const QString &account, const QString &path, MailboxRole role,
                                      QList<std::pair<qint64, QString>> uidsAndSenders)
{
    QList<std::pair<Classification, MailSummary>> rows;
    for (const auto &[uid, sender] : uidsAndSenders) {
        // Each message is dated uid × 1000 before kNow. Its message id is unique per path and uid,
        // and its To holds the account's own address.
        MailSummary s = summary(uid, sender, QStringLiteral("Письмо %1").arg(uid), kNow - uid * 1000,
                                {.messageId = QStringLiteral("<%1.%2@x>").arg(path).arg(uid)});
        s.to = {MailContact(account + QStringLiteral("@velmo.test"))};
        rows.push_back({classification(MailCategory::important), s});
    }
    test::await(_cache->upsertMessages(account, path, rows, role, 1));
}

void TestClassificationService::classifyReadsRulesAndCorrespondentsOnce()
{
    const MailSummary s = summary(1, "friend@corp.example", "Привет", kNow);
    // The first classify loads rules and known correspondents. A rule row written straight into
    // the database and a contact recorded through the cache afterwards change neither the result
    // nor the service's lists.
    const Classification before = test::await(_service->classify(s, false, {}));
    QCOMPARE(wireName(before.source), wireName(ClassificationSource::heuristics));
    // Rules and contacts written behind the service's back are not seen: both were loaded once.
    test::await(
        _db->execute(QStringLiteral("INSERT INTO sender_rules VALUES ('address', 'friend@corp.example', 'spam', 1)")));
    test::await(_cache->recordSentTo({MailContact(QStringLiteral("friend@corp.example"))}, kNow));
    QCOMPARE(test::await(_service->classify(s, false, {})), before);
    QVERIFY(test::await(_service->rules()).isEmpty());
    QVERIFY(test::await(_service->knownCorrespondents()).isEmpty());
}

void TestClassificationService::sentMailMakesAKnownCorrespondent()
{
    const MailSummary s = summary(1, "friend@corp.example", "Привет", kNow);
    const QSet<QString> own{QStringLiteral("me@velmo.test")};
    const Classification stranger = test::await(_service->classify(s, false, own));
    // The contact is recorded in mixed case and listed in lowercase, and forgetCorrespondents
    // makes the next classify reload the list. The expected value is the classifier's own result
    // for the same summary, with no rules and the second signals flag set.
    test::await(_cache->recordSentTo({MailContact(QStringLiteral("Friend@Corp.Example"))}, kNow));
    _service->forgetCorrespondents();
    const Classification known = test::await(_service->classify(s, false, own));
    QVERIFY(test::await(_service->knownCorrespondents()).contains(QStringLiteral("friend@corp.example")));
    const MailClassifier classifier;
    QCOMPARE(known, classifier.classify(s.signals(false, true, own), SenderRuleBook()));
    QVERIFY(known != stranger);
    QCOMPARE(wireName(known.category), wireName(MailCategory::important));
}

void TestClassificationService::junkFolderMailIsProviderSpam()
{
    test::await(_cache->recordSentTo({MailContact(QStringLiteral("friend@corp.example"))}, kNow));
    // With the second argument true, the sender being a known correspondent makes no difference:
    // the result is spam from the provider.
    const Classification c =
        test::await(_service->classify(summary(1, "friend@corp.example", "Привет", kNow), true, {}));
    QCOMPARE(wireName(c.category), wireName(MailCategory::spam));
    QCOMPARE(wireName(c.source), wireName(ClassificationSource::provider));
}

void TestClassificationService::learningAPersonalAddressRefilesOnlyThatSender()
{
    store(A1, INBOX, MailboxRole::inbox, {{1, "anna@mail.ru"}, {2, "oleg@mail.ru"}, {3, "anna@mail.ru"}});
    store(A1, ARCHIVE, MailboxRole::archive, {{1, "anna@mail.ru"}});
    store(A2, INBOX, MailboxRole::inbox, {{1, "anna@mail.ru"}, {2, "ivan@mail.ru"}});
    resetBumps();
    // One learn on anna's message writes a single address rule. In one bump, it re-files every
    // stored message from her, in both accounts and in the archive. Oleg and Ivan, on the same
    // mail.ru domain, keep important/heuristics.
    test::await(_service->learn(*item(A1, INBOX, 1), MailCategory::newsletters));
    QCOMPARE(bumps(), 1); // rules and re-filed rows together
    for (const auto &[account, path, uid] :
         {std::tuple{A1, INBOX, 1}, {A1, INBOX, 3}, {A1, ARCHIVE, 1}, {A2, INBOX, 1}})
        QCOMPARE(state(account, path, uid), MessageRef(account, path, uid).key() + QStringLiteral("=newsletters/rule"));
    // Other senders of the same (personal) domain keep their classification: no domain rule.
    QCOMPARE(state(A1, INBOX, 2), QStringLiteral("a1|INBOX|2=important/heuristics"));
    QCOMPARE(state(A2, INBOX, 2), QStringLiteral("a2|INBOX|2=important/heuristics"));
    const auto stored = test::await(_cache->rules());
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored[0].pattern, QStringLiteral("anna@mail.ru"));
    // The re-file asked each account for its own addresses.
    QVERIFY(_lookups.contains(A1) && _lookups.contains(A2));
}

void TestClassificationService::thirdCompanyAddressRefilesTheWholeDomain()
{
    store(A1, INBOX, MailboxRole::inbox,
          {{1, "a@corp.example"},
           {2, "b@corp.example"},
           {3, "c@corp.example"},
           {4, "d@news.corp.example"},
           {5, "e@corp.example"},
           {6, "f@notcorp.example"}});
    // After two learns on corp.example, uid 5 is still heuristics. The third learn adds a rule
    // matching any corp.example address, leaving the cache with 4 rules. That rule covers
    // news.corp.example but not notcorp.example.
    test::await(_service->learn(*item(A1, INBOX, 1), MailCategory::newsletters));
    test::await(_service->learn(*item(A1, INBOX, 2), MailCategory::newsletters));
    QCOMPARE(state(A1, INBOX, 5),
             QStringLiteral("a1|INBOX|5=important/heuristics")); // two addresses: no domain rule yet
    resetBumps();
    test::await(_service->learn(*item(A1, INBOX, 3), MailCategory::newsletters));
    QCOMPARE(bumps(), 1);
    // The domain and its sub-domains follow the new domain rule; a look-alike domain does not.
    for (qint64 uid : {1, 2, 3, 4, 5})
        QCOMPARE(state(A1, INBOX, uid), QStringLiteral("a1|INBOX|%1=newsletters/rule").arg(uid));
    QCOMPARE(state(A1, INBOX, 6), QStringLiteral("a1|INBOX|6=important/heuristics"));
    QVERIFY(test::await(_service->rules()).match(QStringLiteral("z@corp.example")).has_value());
    QCOMPARE(test::await(_cache->rules()).size(), 4);
}

void TestClassificationService::movedMessageUnderAParentDomainRuleIsRefiled()
{
    // A domain rule for example.com files everything there as spam, sub-domains included.
    test::await(_cache->replaceRules(
        {SenderRule{QStringLiteral("example.com"), SenderRuleKind::domain, MailCategory::spam, kNow}}));
    store(A1, INBOX, MailboxRole::inbox, {{1, "a@news.example.com"}, {2, "b@example.com"}, {3, "a@news.example.com"}});
    // The user moves the sub-domain sender's message to the important tab.
    test::await(_service->learn(*item(A1, INBOX, 1), MailCategory::important));
    // The moved message itself and the sender's other mail follow the new address rule...
    QCOMPARE(state(A1, INBOX, 1), QStringLiteral("a1|INBOX|1=important/rule"));
    QCOMPARE(state(A1, INBOX, 3), QStringLiteral("a1|INBOX|3=important/rule"));
    // ...and the rest of the domain is re-filed by the domain rule.
    QCOMPARE(state(A1, INBOX, 2), QStringLiteral("a1|INBOX|2=spam/rule"));
}

void TestClassificationService::removingADomainRuleRefilesItsMail()
{
    test::await(_cache->replaceRules(
        {SenderRule{QStringLiteral("corp.example"), SenderRuleKind::domain, MailCategory::spam, kNow},
         SenderRule{QStringLiteral("boss@corp.example"), SenderRuleKind::address, MailCategory::codes, kNow}}));
    store(A1, INBOX, MailboxRole::inbox, {{1, "a@corp.example"}, {2, "x@deep.corp.example"}, {3, "boss@corp.example"}});
    store(A1, JUNK, MailboxRole::junk, {{1, "a@corp.example"}});
    // uid 1 is set to spam by rule directly in the store, so removing the domain rule has a
    // rule-made value to undo.
    test::await(_cache->updateMany(
        {{MessageRef(A1, INBOX, 1),
          {{QStringLiteral("category"), SqlValue("spam")}, {QStringLiteral("category_source"), SqlValue("rule")}}}}));
    // This rule carries 0 where the stored one has kNow; the test still expects its removal to
    // leave one rule.
    const SenderRule domainRule{QStringLiteral("corp.example"), SenderRuleKind::domain, MailCategory::spam, 0};
    resetBumps();
    test::await(_service->removeRule(domainRule));
    QCOMPARE(bumps(), 1);
    // Each message gets what the remaining rules and the heuristics give it now.
    const SenderRuleBook remaining = test::await(_service->rules());
    QCOMPARE(remaining.size(), 1);
    const MailClassifier classifier;
    for (qint64 uid : {1, 2, 3}) {
        const auto i = item(A1, INBOX, uid);
        const Classification expected =
            classifier.classify(i->summary.signals(false, false, {QStringLiteral("a1@velmo.test")}), remaining);
        QCOMPARE(wireName(i->category), wireName(expected.category));
        QCOMPARE(wireName(i->categorySource), wireName(expected.source));
        QCOMPARE(i->categoryReason, expected.reason);
    }
    QCOMPARE(state(A1, INBOX, 3), QStringLiteral("a1|INBOX|3=codes/rule"));
    QVERIFY(state(A1, INBOX, 1) != QStringLiteral("a1|INBOX|1=spam/rule"));
    // In the junk folder, without a rule, it is the provider's spam again.
    QCOMPARE(state(A1, JUNK, 1), QStringLiteral("a1|Junk|1=spam/provider"));
    QCOMPARE(test::await(_cache->rules()).size(), 1);
}

void TestClassificationService::failedRefileWritesNothingAndDoesNotBump()
{
    store(A1, INBOX, MailboxRole::inbox, {{1, "anna@corp.example"}, {2, "anna@corp.example"}});
    // The trigger aborts any update of uid 2. The learn must then throw DatabaseError, with no
    // bump, uid 1 unchanged and no rule stored. Meanwhile the service keeps the new rule in memory
    // and files anna's next mail as spam.
    test::await(_db->execute(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON messages WHEN OLD.uid = 2 "
                                            "BEGIN SELECT RAISE(ABORT, 'refused'); END")));
    resetBumps();
    QVERIFY_THROWS_EXCEPTION(DatabaseError, test::await(_service->learn(*item(A1, INBOX, 1), MailCategory::spam)));
    QCOMPARE(bumps(), 0);
    QCOMPARE(state(A1, INBOX, 1), QStringLiteral("a1|INBOX|1=important/heuristics"));
    QCOMPARE(test::await(_cache->rules()).size(), 0);
    // The new rule stays in use for this run although the store kept the old rules.
    QCOMPARE(test::await(_service->rules()).size(), 1);
    const Classification c = test::await(_service->classify(summary(9, "anna@corp.example", "x", kNow), false, {}));
    QCOMPARE(wireName(c.category), wireName(MailCategory::spam));
}

void TestClassificationService::categoryEventIsDropped()
{
    store(A1, INBOX, MailboxRole::inbox, {{1, "anna@mail.ru"}});
    const int before = Analytics::reportedCount();
    // The analytics count stays the same, and analytics remain not started.
    test::await(_service->learn(*item(A1, INBOX, 1), MailCategory::important)); // same category: reported all the same
    QCOMPARE(Analytics::reportedCount(), before);
    QVERIFY(!Analytics::started());
}

void TestClassificationService::providerLooksUpTheAccountsAddress()
{
    // Builds the service through the app's providers, with the test database overriding the
    // provided one. A real accounts controller runs over a preferences file in the temporary
    // folder.
    ServiceContainer c;
    provideDatabase(c);
    provideMailCache(c);
    provideClassificationService(c);
    c.override<Database>(_db);
    auto repository = std::make_shared<AccountRepository>(
        PreferencesStore::openAt(_dir->filePath(QStringLiteral("preferences.json"))), std::make_shared<SecureStore>());
    auto accounts = std::make_shared<AccountsController>(repository);
    c.override<AccountsController>(accounts);
    EmailAccount account;
    account.email = QStringLiteral("me@corp.example");
    account.username = account.email;
    // The added account's id is the account key in the cache; its email is the own address the
    // lookup should find.
    const EmailAccount added = test::await(accounts->add(account));

    // Mail to the account's own address, re-filed through the provider's service, counts as
    // addressed to the user; an unknown account has no own addresses.
    // A reply about an order: being addressed to the user decides between important and
    // notifications (important 1 + 4 + 1 against notifications 4 + 1, or 1 + 4 - 1 unaddressed).
    MailSummary s = summary(1, "colleague@corp.example", "Заказ 123", kNow);
    s.to = {MailContact(QStringLiteral("me@corp.example"))};
    s.signalHeaders = {{QStringLiteral("in-reply-to"), QStringLiteral("<x@y>")},
                       {QStringLiteral("feedback-id"), QStringLiteral("1")}};
    // The same message is stored as spam under the real account and under an id, "gone", that
    // belongs to no account.
    test::await(
        _cache->upsertMessages(added.id, INBOX, {{classification(MailCategory::spam), s}}, MailboxRole::inbox, 1));
    test::await(_cache->upsertMessages(QStringLiteral("gone"), INBOX, {{classification(MailCategory::spam), s}},
                                       MailboxRole::inbox, 1));
    auto service = c.get<ClassificationService>();
    // learn writes an address rule for the colleague, and removeRule takes it away, re-filing both
    // copies without it. The copy under the known account comes out important; the other comes out
    // notifications.
    test::await(service->learn(*item(added.id, INBOX, 1), MailCategory::spam));
    test::await(service->removeRule(
        SenderRule{QStringLiteral("colleague@corp.example"), SenderRuleKind::address, MailCategory::spam, 0}));
    const MailClassifier classifier;
    const Classification addressed =
        classifier.classify(s.signals(false, false, {QStringLiteral("me@corp.example")}), {});
    const Classification unaddressed = classifier.classify(s.signals(false, false, {}), {});
    QCOMPARE(wireName(addressed.category), wireName(MailCategory::important));
    QCOMPARE(wireName(unaddressed.category), wireName(MailCategory::notifications));
    QCOMPARE(wireName(item(added.id, INBOX, 1)->category), wireName(MailCategory::important));
    QCOMPARE(wireName(item(QStringLiteral("gone"), INBOX, 1)->category), wireName(MailCategory::notifications));
}

// No GUI application is needed, since nothing here opens a window.
QTEST_GUILESS_MAIN(TestClassificationService)
#include "test_classification_service.moc"
