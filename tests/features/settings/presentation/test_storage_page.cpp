// The storage page in the real root window over MailStorage on the world's temporary folders,
// holding real files and bodies: the usage and its bar, trimming to a chosen limit (also when a
// second limit follows while the first trim runs), switching storage off through its question and
// clearing, all read back from the disk and the cache.

#include "settings_support.h"

#include "core/platform/app_paths.h"
#include "core/settings/settings_controllers.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/mail_storage.h"
#include "features/settings/presentation/storage_view_model.h"
#include "mail_fixture.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

using namespace velmo;
using namespace velmo::test;

namespace {

constexpr qint64 kMb = MailStorage::kMegabyte;

QString attachmentsFolder()
{
    return AppPaths::cacheDir() + u'/' + MailStorage::kAttachmentsFolder;
}

// `count` attachment files of `megabytes` each (sparse: the size counts, no bytes are written),
// the oldest first.
void storeFiles(int count, qint64 megabytes)
{
    const QString folder = attachmentsFolder() + QStringLiteral("/acc-settings");
    QDir().mkpath(folder);
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-30);
    for (int i = 0; i < count; ++i) {
        QFile file(folder + QStringLiteral("/file-%1.bin").arg(i, 4, 10, QLatin1Char('0')));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(megabytes * kMb));
        QVERIFY(file.setFileTime(start.addSecs(i * 60), QFileDevice::FileModificationTime));
    }
}

// Two stored messages with bodies, of an account no sync touches.
void storeBodies(AccountScreensWorld &w)
{
    auto cache = w.container().get<MailCache>();
    const QString id = QStringLiteral("acc-offline");
    await(cache->upsertMessages(
        id, INBOX,
        {{classification(MailCategory::important), summary(1, "anna@corp.example", "Отчёт", kNow)},
         {classification(MailCategory::important), summary(2, "oleg@corp.example", "План", kNow)}},
        MailboxRole::inbox, 1));
    for (qint64 uid : {1, 2})
        await(cache->saveBody(MessageRef(id, INBOX, uid), MessageBody{std::nullopt, QString(4000, u'т'), {}}));
}

qint64 filesOnDisk()
{
    qint64 total = 0;
    QDirIterator it(attachmentsFolder(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

} // namespace

class TestStoragePage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void usageView();
    void chosenLimitTrims();
    void aLimitChosenDuringATrimIsApplied();
    void switchingOff_data();
    void switchingOff();
    void clearing();
    void leavingWithTheQuestionOpen();
    void questionsInANarrowWindow();

private:
    // A world with a mailbox, `files` × 1 MB stored and two bodies, the storage page open.
    std::unique_ptr<AccountScreensWorld> openWith(int files);
    StorageViewModel *model(AccountScreensWorld &w) { return qobject_cast<StorageViewModel *>(w.model()); }

    SessionBus _bus;
    Dovecot _imap;
    SmtpServer _smtp;
};

void TestStoragePage::initTestCase()
{
    QVERIFY2(_bus.start(true, true), qPrintable(_bus.error()));
    QVERIFY2(_imap.start(), qPrintable(_imap.error()));
    QVERIFY2(_smtp.start(), qPrintable(_smtp.error()));
}

std::unique_ptr<AccountScreensWorld> TestStoragePage::openWith(int files)
{
    auto w = std::make_unique<AccountScreensWorld>(_imap, _smtp, nullptr);
    addMailbox(*w, _imap, _smtp, _imap.password());
    if (files > 0)
        storeFiles(files, 1);
    storeBodies(*w);
    if (!openPage(*w, QStringLiteral("/settings/storage"), QStringLiteral("storageSwitch")))
        qWarning("the storage page did not open");
    spinUntil([&] { return model(*w) && model(*w)->usageKnown(); });
    return w;
}

void TestStoragePage::usageView()
{
    auto w = openWith(300); // 300 MB stored, the limit 250
    StorageViewModel *vm = model(*w);
    QVERIFY(vm);
    QCOMPARE(w->find(QStringLiteral("usageHeadline"))->property("text").toString(), QStringLiteral("300 МБ из 250 МБ"));
    // More than the limit: a full bar, not more.
    QCOMPARE(w->find(QStringLiteral("usageBar"))->property("value").toDouble(), 1.0);
    QCOMPARE(w->find(QStringLiteral("usageBar"))->property("indeterminate").toBool(), false);
    const StorageUsage usage = await(w->container().get<MailStorage>()->usage());
    invalidateStorageUsage(w->container());
    QVERIFY(spinUntil([&] { return vm->bodiesText() == _size(usage.bodies); }));
    QCOMPARE(vm->attachmentsText(), QStringLiteral("300 МБ"));
    QCOMPARE(vm->imagesText(), QStringLiteral("0 МБ"));
    QVERIFY(findShown(w->page(), QStringLiteral("clearButton")));
    // The current limit is checked.
    QVERIFY(w->find(QStringLiteral("limit-250"))->property("selected").toBool());
    QVERIFY(!w->find(QStringLiteral("limit-100"))->property("selected").toBool());
}

void TestStoragePage::chosenLimitTrims()
{
    auto w = openWith(180);
    StorageViewModel *vm = model(*w);
    tap(*w, w->find(QStringLiteral("limit-100")));
    QVERIFY(
        spinUntil([&] { return !vm->busy() && w->container().get<OfflineStorageLimitController>()->state() == 100; }));
    const StorageUsage left = await(w->container().get<MailStorage>()->usage());
    QVERIFY2(left.total() <= 94'371'840, qPrintable(QString::number(left.total())));
    QVERIFY(filesOnDisk() <= 94'371'840);
    // The page shows the new usage.
    QVERIFY(spinUntil([&] { return vm->headline() == storageSummary(left, 100); }));
    QVERIFY(w->find(QStringLiteral("limit-100"))->property("selected").toBool());
}

void TestStoragePage::aLimitChosenDuringATrimIsApplied()
{
    auto w = openWith(180);
    StorageViewModel *vm = model(*w);
    auto storage = w->container().get<MailStorage>();
    // 500 starts a trim that reads 500; 100 follows while it runs and must not just join it.
    QMetaObject::invokeMethod(vm, "chooseLimit", Q_ARG(int, 500));
    QVERIFY(storage->trimming());
    QMetaObject::invokeMethod(vm, "chooseLimit", Q_ARG(int, 100));
    QVERIFY(spinUntil([&] { return !vm->busy(); }));
    const StorageUsage left = await(storage->usage());
    QVERIFY2(left.total() <= 100 * kMb, qPrintable(QString::number(left.total())));
    QVERIFY(spinUntil([&] { return vm->headline() == storageSummary(left, 100); }));
}

void TestStoragePage::switchingOff_data()
{
    QTest::addColumn<bool>("confirm");
    QTest::newRow("Отмена keeps everything") << false;
    QTest::newRow("Не хранить deletes everything") << true;
}

void TestStoragePage::switchingOff()
{
    QFETCH(bool, confirm);
    auto w = openWith(20);
    StorageViewModel *vm = model(*w);
    auto enabled = w->container().get<OfflineStorageEnabledController>();
    // On arrival the focus is on the page's first control.
    QTRY_VERIFY(w->find(QStringLiteral("storageSwitch"))->hasActiveFocus());
    // Elsewhere when the question opens: closing it gives the focus back to the switch.
    w->find(QStringLiteral("storageList"))->forceActiveFocus();
    tap(*w, w->find(QStringLiteral("storageSwitch")));
    QVERIFY(spinUntil([&] { return openPopup(*w, QStringLiteral("disableDialog")) != nullptr; }));
    // The switch stays on while the question shows.
    QVERIFY(w->find(QStringLiteral("storageSwitch"))->property("checked").toBool());
    QVERIFY(enabled->state());
    w->waitForFrames(4);
    QObject *dialog = openPopup(*w, QStringLiteral("disableDialog"));
    QCOMPARE(dialog->property("title").toString(), QStringLiteral("Не хранить письма?"));
    QCOMPARE(dialog->property("confirmText").toString(), QStringLiteral("Не хранить"));
    const qsizetype bodies = await(w->container().get<MailCache>()->bodySizes()).size();
    if (confirm) {
        QTest::keyClick(w->window().window(), Qt::Key_Tab);
        QTest::keyClick(w->window().window(), Qt::Key_Return);
    } else {
        QTest::keyClick(w->window().window(), Qt::Key_Return); // the focus starts on "Отмена"
    }
    QVERIFY(spinUntil([&] { return openPopup(*w, QStringLiteral("disableDialog")) == nullptr; }));
    QTRY_VERIFY(w->find(QStringLiteral("storageSwitch"))->hasActiveFocus());
    QVERIFY(spinUntil([&] { return !vm->busy(); }));
    if (!confirm) {
        QVERIFY(enabled->state());
        QCOMPARE(filesOnDisk(), 20 * kMb);
        QCOMPARE(await(w->container().get<MailCache>()->bodySizes()).size(), bodies);
        QVERIFY(findShown(w->page(), QStringLiteral("usageCard")));
        return;
    }
    QVERIFY(!enabled->state());
    QCOMPARE(filesOnDisk(), 0);
    QVERIFY(await(w->container().get<MailCache>()->bodySizes()).isEmpty());
    QVERIFY(!findShown(w->page(), QStringLiteral("usageCard")));
    // The clearing button goes once the new usage shows 0.
    QVERIFY(spinUntil([&] { return !findShown(w->page(), QStringLiteral("clearButton")); }));
    QVERIFY(!w->find(QStringLiteral("storageSwitch"))->property("checked").toBool());
}

void TestStoragePage::clearing()
{
    auto w = openWith(10);
    StorageViewModel *vm = model(*w);
    tap(*w, w->find(QStringLiteral("clearButton")));
    QVERIFY(spinUntil([&] { return openPopup(*w, QStringLiteral("clearDialog")) != nullptr; }));
    w->waitForFrames(4);
    QTest::keyClick(w->window().window(), Qt::Key_Tab);
    QTest::keyClick(w->window().window(), Qt::Key_Return);
    QVERIFY(spinUntil([&] { return !vm->busy() && vm->headline() == QStringLiteral("0 МБ из 250 МБ"); }));
    QCOMPARE(filesOnDisk(), 0);
    QVERIFY(!findShown(w->page(), QStringLiteral("clearButton")));
    // Storage stays on.
    QVERIFY(w->container().get<OfflineStorageEnabledController>()->state());
}

void TestStoragePage::leavingWithTheQuestionOpen()
{
    auto w = openWith(5);
    StorageViewModel *vm = model(*w);
    tap(*w, w->find(QStringLiteral("storageSwitch")));
    QVERIFY(spinUntil([&] { return openPopup(*w, QStringLiteral("disableDialog")) != nullptr; }));
    QObject *dialog = openPopup(*w, QStringLiteral("disableDialog"));
    // Another branch shows (the page stays alive below it): the question goes, answered no.
    w->router().go(QStringLiteral("/inbox"));
    QVERIFY(spinUntil([&] { return !dialog->property("visible").toBool(); }));
    QVERIFY(w->container().get<OfflineStorageEnabledController>()->state());
    QCOMPARE(filesOnDisk(), 5 * kMb);
    // Back on the page, the switch asks again.
    w->router().go(QStringLiteral("/settings/storage"));
    QVERIFY(spinUntil([&] { return AccountScreensWorld::shown(w->find(QStringLiteral("storageSwitch"))); }));
    QCOMPARE(model(*w), vm);
    tap(*w, w->find(QStringLiteral("storageSwitch")));
    QVERIFY(spinUntil([&] { return openPopup(*w, QStringLiteral("disableDialog")) != nullptr; }));
}

void TestStoragePage::questionsInANarrowWindow()
{
    // Both questions, on a page made in a narrow window (the titles wrap), lay out without a
    // binding loop.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("[Bb]inding loop")));
    auto w = std::make_unique<AccountScreensWorld>(_imap, _smtp, nullptr);
    w->window().window()->resize(420, 780);
    w->window().root()->setSize(QSizeF(420, 780));
    addMailbox(*w, _imap, _smtp, _imap.password());
    storeFiles(3, 1);
    storeBodies(*w);
    QVERIFY(openPage(*w, QStringLiteral("/settings/storage"), QStringLiteral("storageSwitch")));
    QVERIFY(spinUntil([&] { return model(*w) && model(*w)->usageKnown(); }));
    for (const auto &names : {std::pair{QStringLiteral("storageSwitch"), QStringLiteral("disableDialog")},
                              std::pair{QStringLiteral("clearButton"), QStringLiteral("clearDialog")}}) {
        // Not a structured binding: clang 14 cannot capture one in the lambdas below.
        const QString &opener = names.first, &dialog = names.second;
        tap(*w, w->find(opener));
        QVERIFY(spinUntil([&] { return openPopup(*w, dialog) != nullptr; }));
        w->waitForFrames(4);
        QObject *popup = openPopup(*w, dialog);
        QVERIFY(popup->property("width").toReal() <= 420 - 48);
        QTest::keyClick(w->window().window(), Qt::Key_Escape);
        QVERIFY(spinUntil([&] { return !popup->property("visible").toBool(); }));
    }
}

QTEST_MAIN(TestStoragePage)
#include "test_storage_page.moc"
