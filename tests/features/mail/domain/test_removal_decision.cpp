// Which removal a message gets, for every action, the folders it may lie in, the folders its
// account has and the three callers' rules (the lists, the message actions, agents).

#include "features/mail/domain/removal_decision.h"

#include <QTest>

using namespace velmo;

namespace {

// Every message and every folder built here belongs to this account, unless a spec word names
// another account before a colon.
const QString kAccount = QStringLiteral("acc-1");

// Folder paths differ from the role names: the decision must hand on the account's own paths.
QString pathOf(MailboxRole role)
{
    switch (role) {
    case MailboxRole::inbox:
        return QStringLiteral("INBOX");
    case MailboxRole::trash:
        return QStringLiteral("[Mail]/Корзина");
    case MailboxRole::archive:
        return QStringLiteral("Архив/Всё");
    case MailboxRole::junk:
        return QStringLiteral("Спам");
    case MailboxRole::sent:
        return QStringLiteral("Отправленные");
    case MailboxRole::drafts:
        return QStringLiteral("Черновики");
    case MailboxRole::other:
        return QStringLiteral("Работа");
    }
    // Reached only for a value outside the seven enumerators listed above.
    return {};
}

// "inbox trash archive junk": the account's folders; an entry "acc-2:trash" belongs to another
// account.
QList<MailFolder> foldersOf(const QString &spec)
{
    // Each word goes through mailbox_role::parse. A word such as "acc-2:trash" is split at its
    // first colon into the account and the role. An empty spec, as in the "folders never loaded"
    // rows, yields only the two folders appended below.
    QList<MailFolder> folders;
    for (const QString &word : spec.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        QString account = kAccount;
        QString role = word;
        if (word.contains(QLatin1Char(':'))) {
            account = word.section(QLatin1Char(':'), 0, 0);
            role = word.section(QLatin1Char(':'), 1);
        }
        const MailboxRole r = mailbox_role::parse(role);
        folders.append(MailFolder{account, pathOf(r), pathOf(r), r, 0});
    }
    // Sent and a folder of the user's are always there; they take nothing in.
    folders.append(MailFolder{kAccount, pathOf(MailboxRole::sent), QString(), MailboxRole::sent, 0});
    folders.append(MailFolder{kAccount, pathOf(MailboxRole::other), QString(), MailboxRole::other, 0});
    return folders;
}

QString nameOf(RemovalKind kind)
{
    // The names are indexed by the enum's integer value, so their order must follow the
    // declaration order of RemovalKind, or describe would print the wrong kind.
    static const char *const names[] = {"archive", "trash", "deleteForever", "spam", "notSpam", "toInbox"};
    return QString::fromLatin1(names[int(kind)]);
}

QString describe(const RemovalDecision &d)
{
    // A move prints as its kind, then " → ", then the target path, e.g. "trash → [Mail]/Корзина".
    // A removal with an empty target prints as the bare kind, which is how rows expect
    // "deleteForever". A refusal prints as "refused: …", one text per reason.
    if (d.removal) {
        const QString kind = nameOf(d.removal->kind);
        return d.removal->target.isEmpty() ? kind : kind + QStringLiteral(" → ") + d.removal->target;
    }
    switch (d.refusal) {
    case RemovalRefusal::noInbox:
        return QStringLiteral("refused: no inbox");
    case RemovalRefusal::noJunk:
        return QStringLiteral("refused: no junk");
    case RemovalRefusal::wouldErase:
        return QStringLiteral("refused: would erase");
    case RemovalRefusal::alreadyThere:
        return QStringLiteral("refused: already there");
    case RemovalRefusal::notFromHere:
        return QStringLiteral("refused: not from here");
    }
    return {};
}

QString to(RemovalKind kind, MailboxRole role)
{
    // Builds the expected text from the account's folder path for the role, so a decision that
    // returned the role's name instead of the path would not match.
    return nameOf(kind) + QStringLiteral(" → ") + pathOf(role);
}

} // namespace

Q_DECLARE_METATYPE(RemovalAction)
Q_DECLARE_METATYPE(MailboxRole)

class TestRemovalDecision : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void decisions_data();
    void decisions();
    void applies_data();
    void applies();
};

// Each row fixes the action, where the message lies, the account's folders, and which caller's
// rules apply, then states the expected decision in describe's wording.
void TestRemovalDecision::decisions_data()
{
    QTest::addColumn<RemovalAction>("action");
    QTest::addColumn<MailboxRole>("from"); // where the message lies
    QTest::addColumn<bool>("pathOnly"); // it lies there by the folder's path, its row's role is "other"
    QTest::addColumn<QString>("folders");
    QTest::addColumn<QString>("rules"); // "lists", "actions" (archive toggles), "agent" (and keeps mail)
    QTest::addColumn<QString>("expected");

    using A = RemovalAction;
    using R = MailboxRole;
    using K = RemovalKind;
    // The four folders of a complete account; foldersOf always adds Sent and the user's own folder
    // on top.
    const QString all = QStringLiteral("inbox trash archive junk");
    const QString erased = QStringLiteral("deleteForever");

    // The lists: "В архив", "Удалить", "Вернуть во «Входящие»", "Это спам", "Не спам".
    QTest::newRow("archive from the inbox")
        << A::archive << R::inbox << false << all << "lists" << to(K::archive, R::archive);
    QTest::newRow("archive from a folder of the user's")
        << A::archive << R::other << false << all << "lists" << to(K::archive, R::archive);
    // In the lists, archiving falls back to the trash when there is no archive, and erases the
    // message when there is neither an archive nor a trash.
    QTest::newRow("archive without an archive: the trash") << A::archive << R::inbox << false << "inbox trash junk"
                                                           << "lists" << to(K::trash, R::trash);
    QTest::newRow("archive without archive and trash: erased") << A::archive << R::inbox << false << "inbox junk"
                                                               << "lists" << erased;
    QTest::newRow("archive of archived mail stays") << A::archive << R::archive << false << all << "lists"
                                                    << "refused: already there";
    QTest::newRow("archive of trashed mail stays") << A::archive << R::trash << false << all << "lists"
                                                   << "refused: already there";
    // With pathOnly the row's role is "other", so the message is recognised as archived only by
    // matching the archive folder's path.
    QTest::newRow("archive of mail in the archive's path stays") << A::archive << R::archive << true << all << "lists"
                                                                 << "refused: already there";
    QTest::newRow("delete from the inbox") << A::trash << R::inbox << false << all << "lists" << to(K::trash, R::trash);
    QTest::newRow("delete in the trash: erased") << A::trash << R::trash << false << all << "lists" << erased;
    QTest::newRow("delete in the trash's path: erased") << A::trash << R::trash << true << all << "lists" << erased;
    QTest::newRow("delete without a trash: erased") << A::trash << R::inbox << false << "inbox archive junk"
                                                    << "lists" << erased;
    // An empty spec leaves only Sent and the user's folder, so there is no trash, and a delete
    // erases.
    QTest::newRow("folders never loaded: erased") << A::trash << R::inbox << false << QString() << "lists" << erased;
    // A trash folder belonging to acc-2 does not count for acc-1, so the message is erased as if
    // there were no trash.
    QTest::newRow("another account's trash is not this one's") << A::trash << R::inbox << false << "inbox acc-2:trash"
                                                               << "lists" << erased;
    QTest::newRow("back from the archive")
        << A::toInbox << R::archive << false << all << "lists" << to(K::toInbox, R::inbox);
    QTest::newRow("back from the trash") << A::toInbox << R::trash << false << all << "lists"
                                         << to(K::toInbox, R::inbox);
    QTest::newRow("back from a folder of the user's")
        << A::toInbox << R::other << false << all << "lists" << to(K::toInbox, R::inbox);
    QTest::newRow("back without an inbox") << A::toInbox << R::archive << false << "trash archive junk"
                                           << "lists"
                                           << "refused: no inbox";
    QTest::newRow("back from the inbox") << A::toInbox << R::inbox << false << all << "lists"
                                         << "refused: already there";
    // Going back to the inbox is refused from Sent, Drafts and junk; moving mail out of junk is
    // left to notSpam.
    QTest::newRow("back from Sent") << A::toInbox << R::sent << false << all << "lists"
                                    << "refused: not from here";
    QTest::newRow("back from Drafts") << A::toInbox << R::drafts << false << all << "lists"
                                      << "refused: not from here";
    QTest::newRow("back from junk: not spam's job") << A::toInbox << R::junk << false << all << "lists"
                                                    << "refused: not from here";
    QTest::newRow("spam from the inbox") << A::spam << R::inbox << false << all << "lists" << to(K::spam, R::junk);
    QTest::newRow("spam in junk") << A::spam << R::junk << false << all << "lists"
                                  << "refused: already there";
    QTest::newRow("spam without a junk folder") << A::spam << R::inbox << false << "inbox trash archive"
                                                << "lists"
                                                << "refused: no junk";
    // notSpam targets the inbox path and, like the archive rows, also recognises junk by its path
    // alone when pathOnly is set.
    QTest::newRow("not spam from junk") << A::notSpam << R::junk << false << all << "lists" << to(K::notSpam, R::inbox);
    QTest::newRow("not spam from the junk's path")
        << A::notSpam << R::junk << true << all << "lists" << to(K::notSpam, R::inbox);
    QTest::newRow("not spam outside junk") << A::notSpam << R::inbox << false << all << "lists"
                                           << "refused: not from here";
    QTest::newRow("not spam without an inbox") << A::notSpam << R::junk << false << "trash archive junk"
                                               << "lists"
                                               << "refused: no inbox";

    // The message actions: an archive of archived mail toggles it back, trashed mail is archived.
    QTest::newRow("actions: archived mail goes back")
        << A::archive << R::archive << false << all << "actions" << to(K::toInbox, R::inbox);
    QTest::newRow("actions: archived mail without an inbox")
        << A::archive << R::archive << false << "trash archive junk"
        << "actions"
        << "refused: no inbox";
    QTest::newRow("actions: trashed mail is archived")
        << A::archive << R::trash << false << all << "actions" << to(K::archive, R::archive);
    QTest::newRow("actions: trashed mail, no archive: erased") << A::archive << R::trash << false << "inbox trash junk"
                                                               << "actions" << erased;

    // Agents: the same toggle, and nothing is ever erased.
    QTest::newRow("agent: delete in the trash stays") << A::trash << R::trash << false << all << "agent"
                                                      << "refused: already there";
    QTest::newRow("agent: trashed mail, folders never loaded") << A::trash << R::trash << false << QString() << "agent"
                                                               << "refused: already there";
    QTest::newRow("agent: delete without a trash") << A::trash << R::inbox << false << "inbox archive"
                                                   << "agent"
                                                   << "refused: would erase";
    QTest::newRow("agent: delete from the inbox")
        << A::trash << R::inbox << false << all << "agent" << to(K::trash, R::trash);
    QTest::newRow("agent: archive without archive and trash") << A::archive << R::inbox << false << "inbox"
                                                              << "agent"
                                                              << "refused: would erase";
    QTest::newRow("agent: archive without an archive: the trash") << A::archive << R::inbox << false << "inbox trash"
                                                                  << "agent" << to(K::trash, R::trash);
    QTest::newRow("agent: archive of trashed mail without an archive")
        << A::archive << R::trash << false << "inbox trash"
        << "agent"
        << "refused: would erase";
    QTest::newRow("agent: archived mail goes back")
        << A::archive << R::archive << false << all << "agent" << to(K::toInbox, R::inbox);
}

// Builds one message with UID 42 at the path of its role. pathOnly hides that role behind "other".
// The rules are derived from the column: only "lists" lacks the archive toggle, and only "agent"
// keeps mail forever.
void TestRemovalDecision::decisions()
{
    QFETCH(RemovalAction, action);
    QFETCH(MailboxRole, from);
    QFETCH(bool, pathOnly);
    QFETCH(QString, folders);
    QFETCH(QString, rules);
    QFETCH(QString, expected);
    MessageItem message;
    message.ref = MessageRef(kAccount, pathOf(from), 42);
    message.role = pathOnly ? MailboxRole::other : from;
    RemovalRules r;
    r.archiveToggles = rules != QLatin1String("lists");
    r.keepForever = rules == QLatin1String("agent");
    QCOMPARE(describe(decideRemoval(message, foldersOf(folders), action, r)), expected);
}

// Lists, for each action, every role from which it can be offered, whatever folders the account
// has. Archive is not offered from the trash or the archive, toInbox not from the inbox, Sent,
// Drafts or junk, spam everywhere except junk, and notSpam only from junk.
void TestRemovalDecision::applies_data()
{
    QTest::addColumn<RemovalAction>("action");
    QTest::addColumn<QString>("appliesFrom"); // the roles it applies to, of all seven
    QTest::newRow("archive") << RemovalAction::archive << "inbox sent drafts junk other";
    QTest::newRow("delete") << RemovalAction::trash << "inbox sent drafts junk trash archive other";
    QTest::newRow("back to the inbox") << RemovalAction::toInbox << "trash archive other";
    QTest::newRow("spam") << RemovalAction::spam << "inbox sent drafts trash archive other";
    QTest::newRow("not spam") << RemovalAction::notSpam << "junk";
}

void TestRemovalDecision::applies()
{
    QFETCH(RemovalAction, action);
    QFETCH(QString, appliesFrom);
    // Each of the seven roles is checked, so a role missing from the row asserts that the action
    // is not offered from it.
    const QStringList expected = appliesFrom.split(QLatin1Char(' '));
    for (MailboxRole role : {MailboxRole::inbox, MailboxRole::sent, MailboxRole::drafts, MailboxRole::junk,
                             MailboxRole::trash, MailboxRole::archive, MailboxRole::other}) {
        MessageItem message;
        message.ref = MessageRef(kAccount, pathOf(role), 7);
        message.role = role;
        // The expected names are compared against mailbox_role::wire, so the row strings must use
        // the wire spelling of each role.
        QCOMPARE(removalApplies(message, action), expected.contains(mailbox_role::wire(role)));
    }
}

QTEST_APPLESS_MAIN(TestRemovalDecision)
#include "test_removal_decision.moc"
