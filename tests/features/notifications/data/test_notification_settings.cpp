/*
 * Checks how the two notification settings controllers read and write the preferences store. For
 * categories, the rows cover an absent key, an empty list and lists with bad names. Toggling
 * changes the in-memory state and emits `changed` at once, then persists the list, which a fresh
 * controller reads back. The preview-hidden flag defaults to false and is stored as a bool.
 */
#include "core/settings/preferences_store.h"
#include "features/notifications/data/notification_settings.h"
#include "relay_test_util.h"

#include <QSignalSpy>
#include <QTest>

using namespace velmo;

namespace {
// Maps categories to their wire names, so that expected and actual states compare as string lists.
QStringList names(const QList<MailCategory> &list)
{
    QStringList out;
    for (MailCategory c : list)
        out.append(wireName(c));
    return out;
}
} // namespace

class TestNotificationSettings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void categories_data();
    void categories();
    void toggleStoresTheSetInItsOrder();
    void previewHidden();
};

void TestNotificationSettings::categories_data()
{
    QTest::addColumn<std::optional<QStringList>>("stored");
    QTest::addColumn<QStringList>("expected");
    using C = MailCategory;
    // An absent key gives the defaults, but a stored empty list stays empty: nothing enabled, not
    // the defaults again.
    QTest::newRow("absent") << std::optional<QStringList>() << names({C::important, C::codes, C::notifications});
    QTest::newRow("empty list") << std::optional<QStringList>(QStringList{}) << QStringList{};
    // Only exact lowercase wire names count, so "Codes" is dropped along with "bogus". The state
    // does not follow the stored order either: spam, stored first, comes out after newsletters.
    QTest::newRow("unknown and capitalised names ignored")
        << std::optional<QStringList>(QStringList{"spam", "bogus", "Codes", "newsletters"})
        << names({C::newsletters, C::spam});
}

void TestNotificationSettings::categories()
{
    QFETCH(std::optional<QStringList>, stored);
    QFETCH(QStringList, expected);
    test::AppFixture f{QUrl()};
    // Rows with no stored value leave the key unwritten, so the controller reads a missing entry.
    if (stored)
        test::await(f.preferences->setStringList(NotifiedCategoriesController::kKey, *stored));
    NotifiedCategoriesController c(f.preferences);
    QCOMPARE(names(c.state()), expected);
}

void TestNotificationSettings::toggleStoresTheSetInItsOrder()
{
    test::AppFixture f{QUrl()};
    NotifiedCategoriesController c(f.preferences);
    QSignalSpy changed(&c, &NotifiedCategoriesController::changed);
    // `start` runs the toggle without waiting, to check what is visible before the write
    // completes.
    auto toggling = test::start(c.toggle(MailCategory::newsletters, true));
    // The state is there before the write is awaited.
    QVERIFY(c.contains(MailCategory::newsletters));
    QCOMPARE(changed.size(), 1);
    QTRY_VERIFY(toggling->done());
    QCOMPARE(f.preferences->getStringList(NotifiedCategoriesController::kKey),
             std::optional<QStringList>(QStringList{"important", "codes", "notifications", "newsletters"}));
    test::await(c.toggle(MailCategory::important, false));
    // Enabling a category that is already on leaves the list as it was.
    test::await(c.toggle(MailCategory::newsletters, true)); // already on: nothing moves
    QCOMPARE(f.preferences->getStringList(NotifiedCategoriesController::kKey),
             std::optional<QStringList>(QStringList{"codes", "notifications", "newsletters"}));
    // A new controller over the same store must reproduce the stored list.
    NotifiedCategoriesController reread(f.preferences);
    QCOMPARE(names(reread.state()), (QStringList{"codes", "notifications", "newsletters"}));
}

void TestNotificationSettings::previewHidden()
{
    test::AppFixture f{QUrl()};
    NotificationPreviewHiddenController c(f.preferences);
    QCOMPARE(c.state(), false);
    test::await(c.set(true));
    // The flag is persisted as a bool, and a new controller reads it back as true.
    QCOMPARE(f.preferences->getBool(NotificationPreviewHiddenController::kKey), std::optional<bool>(true));
    QCOMPARE(NotificationPreviewHiddenController(f.preferences).state(), true);
}

QTEST_GUILESS_MAIN(TestNotificationSettings)
#include "test_notification_settings.moc"
