/*
 * Checks that analytics which was never started drops its events: after start() finishes without
 * the started flag set, two events are sent and the reported count stays at zero.
 */
#include "core/analytics/analytics.h"

#include <QCoroTask>
#include <QTest>

using namespace velmo;

class TestAnalytics : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void eventsAreDroppedUnstarted()
    {
        QCoro::waitFor(Analytics::start());
        QVERIFY(!Analytics::started());
        Analytics::event(
            QStringLiteral("category_changed"),
            {{QStringLiteral("from"), QStringLiteral("codes")}, {QStringLiteral("to"), QStringLiteral("codes")}});
        Analytics::event(QStringLiteral("mail_sent"));
        QCOMPARE(Analytics::reportedCount(), 0);
    }
};

QTEST_GUILESS_MAIN(TestAnalytics)
#include "test_analytics.moc"
