/*
 * Checks how assignMailboxRoles gives roles to listed mailboxes and how mailbox_role::parse reads
 * a wire name. Each data row builds mailboxes with box and runs them through assignMailboxRoles
 * with or without the Gmail switch. It then compares the roles as one comma-joined string in list
 * order.
 */
#include "quillbase/remote/mailbox_role.h"

#include <QTest>

using namespace velmo;

// The QList<ListedMailbox> data column and its QFETCH need this registration.
Q_DECLARE_METATYPE(QList<ListedMailbox>)

namespace {
// The name is the path's last section, and topLevel holds only when the path has no delimiter:
// "Archive/Inbox" gives name "Inbox" and is not top-level.
ListedMailbox box(const QString &path, QStringList attributes = {}, QChar delimiter = QLatin1Char('/'))
{
    ListedMailbox m;
    m.path = path;
    m.name = path.section(delimiter, -1);
    m.attributes = std::move(attributes);
    m.topLevel = !path.contains(delimiter);
    return m;
}
// Wire names joined by commas, so {inbox, sent} compares as "inbox,sent".
QString roles(const QList<MailboxRole> &list)
{
    QStringList out;
    for (auto r : list)
        out << mailbox_role::wire(r);
    return out.join(QLatin1Char(','));
}
} // namespace

class TestMailboxRole : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void assign_data();
    void assign();
    void parse();
};

void TestMailboxRole::assign_data()
{
    QTest::addColumn<QList<ListedMailbox>>("boxes");
    QTest::addColumn<bool>("gmail");
    QTest::addColumn<QString>("expected");

    QTest::newRow("russian names without attributes")
        << QList<ListedMailbox>{box(QStringLiteral("INBOX")), box(QStringLiteral("Отправленные")),
                                box(QStringLiteral("Спам")), box(QStringLiteral("Корзина")),
                                box(QStringLiteral("Архив"))}
        << false << QStringLiteral("inbox,sent,junk,trash,archive");
    // Both names match sent; only the first in list order takes the role.
    QTest::newRow("first of two sent names wins")
        << QList<ListedMailbox>{box(QStringLiteral("SENT")), box(QStringLiteral("Sent Items"))} << false
        << QStringLiteral("sent,other");
    // An attribute outranks an earlier name match, so the mailbox named "sent" falls to other.
    QTest::newRow("attribute beats name")
        << QList<ListedMailbox>{box(QStringLiteral("sent")), box(QStringLiteral("Outbox"), {QStringLiteral("\\Sent")})}
        << false << QStringLiteral("other,sent");
    QTest::newRow("all is archive on gmail")
        << QList<ListedMailbox>{box(QStringLiteral("[Gmail]/All Mail"), {QStringLiteral("\\All")})} << true
        << QStringLiteral("archive");
    // Without Gmail, \All gives no role: "All Mail" is other, and "Archive" is archive by its name
    // alone.
    QTest::newRow("all without gmail goes by name")
        << QList<ListedMailbox>{box(QStringLiteral("All Mail"), {QStringLiteral("\\All")}),
                                box(QStringLiteral("Archive"), {QStringLiteral("\\all")})}
        << false << QStringLiteral("other,archive");
    QTest::newRow("spam attribute counts as junk, case-insensitive")
        << QList<ListedMailbox>{box(QStringLiteral("Bulk"), {QStringLiteral("\\SPAM")}), box(QStringLiteral("Junk"))}
        << false << QStringLiteral("junk,other");
    // An attribute role goes to every mailbox carrying it, unlike a name match.
    QTest::newRow("shared attribute roles all stand")
        << QList<ListedMailbox>{box(QStringLiteral("A"), {QStringLiteral("\\Trash")}),
                                box(QStringLiteral("B"), {QStringLiteral("\\Trash")})}
        << false << QStringLiteral("trash,trash");
    QTest::newRow("top-level inbox name")
        << QList<ListedMailbox>{box(QStringLiteral("Inbox"))} << false << QStringLiteral("inbox");
    // A nested "Inbox" (e.g. inside an archive) is not a second inbox.
    QTest::newRow("nested inbox is other")
        << QList<ListedMailbox>{box(QStringLiteral("INBOX")), box(QStringLiteral("Archive/Inbox"))} << false
        << QStringLiteral("inbox,other");
    // Inbox comes only from the top-level inbox name, not from the name table.
    QTest::newRow("inbox never by table")
        << QList<ListedMailbox>{box(QStringLiteral("Входящие"))} << false << QStringLiteral("other");
    QTest::newRow("names trimmed and lower-cased")
        << QList<ListedMailbox>{box(QStringLiteral(" Deleted Items "))} << false << QStringLiteral("trash");
}

void TestMailboxRole::assign()
{
    QFETCH(QList<ListedMailbox>, boxes);
    QFETCH(bool, gmail);
    QFETCH(QString, expected);
    QCOMPARE(roles(assignMailboxRoles(boxes, gmail)), expected);
}

void TestMailboxRole::parse()
{
    QCOMPARE(mailbox_role::parse(QStringLiteral("junk")), MailboxRole::junk);
    // Only the exact lower-case wire name matches; "Junk" and an empty string give other rather
    // than failing.
    QCOMPARE(mailbox_role::parse(QStringLiteral("Junk")), MailboxRole::other);
    QCOMPARE(mailbox_role::parse(QString()), MailboxRole::other);
}

QTEST_GUILESS_MAIN(TestMailboxRole)
#include "test_mailbox_role.moc"
