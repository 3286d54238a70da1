// What the actions sheet and the selection bar offer, as tables: OfferedActions over folder roles,
// categories and flags; the sheet's heading, categories and tiles; the undo bar's texts.

#include "core/container/service_container.h"
#include "features/accounts/data/relay_registrar.h"
#include "features/mail/data/mail_actions.h"
#include "features/mail/data/pending_actions.h"
#include "features/mail/data/pending_removal.h"
#include "features/mail/presentation/mail_screen_state.h"
#include "features/mail/presentation/message_action_runner.h"
#include "features/mail/presentation/message_actions_sheet_model.h"
#include "features/mail/presentation/offered_actions.h"
#include "features/mail/presentation/qml_message_actions.h"
#include "features/mail/presentation/qml_message_item.h"
#include "ui/controls/snack_bar_messenger.h"

#include <QTest>

using namespace velmo;

namespace {

// "inbox", "archive:spam", "trash:newsletters:seen:flagged": role, then category and flags.
MessageItem item(const QString &spec, qint64 uid)
{
    // The spec's first word is the folder role; it is also used as the folder name in the ref,
    // under account "a". For example, "trash:newsletters:seen:flagged" splits into the role
    // "trash", then "newsletters", "seen" and "flagged".
    const QStringList parts = spec.split(u':');
    MessageItem m;
    m.ref = MessageRef(QStringLiteral("a"), parts[0], uid);
    m.role = mailbox_role::parse(parts[0]);
    m.summary.uid = uid;
    // The subject carries the uid, so the sheet table's single-message heading reads "Тема 1" for
    // the first spec.
    m.summary.subject = QStringLiteral("Тема %1").arg(uid);
    // This sender address is what the sheet heading appends after the subject.
    m.summary.from = MailContact(QStringLiteral("bob@example.org"), QStringLiteral("Bob"));
    // Each word after the role is tried in turn: "seen" or "flagged" sets that flag, any other
    // word is parsed as a category, and unknown words are skipped. A later category replaces an
    // earlier one. Per the tables, a spec with no category reads as "important".
    for (const QString &p : parts.mid(1)) {
        if (p == QLatin1String("seen"))
            m.summary.seen = true;
        else if (p == QLatin1String("flagged"))
            m.summary.flagged = true;
        else if (auto c = tryParseMailCategory(p))
            m.category = *c;
    }
    return m;
}

// Builds the selection in the given order, so one spec list maps to one OfferedActions input.
QList<MessageItem> items(const QStringList &specs)
{
    QList<MessageItem> list;
    // Uids count from 1, not 0, so the first message is uid 1 and its subject is "Тема 1".
    for (qsizetype i = 0; i < specs.size(); ++i)
        list.append(item(specs[i], i + 1));
    return list;
}

// The answers in one line, for a readable table.
QString answers(const OfferedActions &a)
{
    // The seen and flag answers always open the line; the optional answers follow in a fixed
    // order, and the common category (or "mixed") always closes it. Each row's expected string
    // therefore has one fixed shape.
    QStringList out{actionName(a.seen()), actionName(a.flag())};
    if (a.canArchive())
        out << QStringLiteral("archive");
    if (a.canMoveToInbox())
        out << QStringLiteral("toInbox");
    if (a.deletesForever())
        out << QStringLiteral("forever");
    if (a.areSpam())
        out << QStringLiteral("spam");
    if (a.onlyRestore())
        out << QStringLiteral("restore");
    // A selection whose categories differ, and the empty selection, both end in "mixed".
    out << (a.commonCategory() ? wireName(*a.commonCategory()) : QStringLiteral("mixed"));
    return out.join(u' ');
}

// Builds a removal that only carries its kind: the commit and the action finish at once. The text
// functions under test read only the kind.
PendingRemovalPtr removal(RemovalKind kind)
{
    PendingRemoval::Commit commit = [](bool) -> QCoro::Task<> { co_return; };
    PendingRemoval::Action none = []() -> QCoro::Task<> { co_return; };
    return PendingRemoval::create(kind, commit, none, nullptr);
}

} // namespace

// Each slot with a _data twin is a table-driven QTest case; actionNames and keys check fixed
// cases.
class TestOfferedActions : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void answers_data();
    void answers();
    void sheet_data();
    void sheet();
    void removalTexts_data();
    void removalTexts();
    void actionNames();
    void looks_data();
    void looks();
    void keys();
};

void TestOfferedActions::answers_data()
{
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("expected");
    // With nothing selected there is no unread or unflagged message, so the offer falls to
    // markUnread and unflag.
    QTest::newRow("nothing") << QStringList{} << "markUnread unflag mixed";
    QTest::newRow("one unread in the inbox") << QStringList{"inbox"} << "markRead flag archive important";
    QTest::newRow("read and flagged") << QStringList{"inbox:seen:flagged"} << "markUnread unflag archive important";
    // One unread message is enough to offer markRead for the whole selection, even when the others
    // are read.
    QTest::newRow("one unread among read ones")
        << QStringList{"inbox:seen", "inbox", "inbox:seen"} << "markRead flag archive important";
    // Only an all-trash selection offers "forever" and "restore" together, and it drops "archive".
    QTest::newRow("all in the trash") << QStringList{"trash:seen", "trash", "trash"}
                                      << "markRead flag toInbox forever restore important";
    // A mix of archive and trash still offers restore and toInbox, but not forever, because not
    // every message is in the trash.
    QTest::newRow("archive and trash") << QStringList{"archive", "trash"} << "markRead flag toInbox restore important";
    // A folder outside the known roles offers both archiving and the way back to the inbox.
    QTest::newRow("an other-role folder returns to the inbox")
        << QStringList{"other"} << "markRead flag archive toInbox important";
    QTest::newRow("archive and inbox") << QStringList{"archive", "inbox"} << "markRead flag archive important";
    // The junk role alone marks the selection as spam, whatever its category.
    QTest::newRow("junk folder is spam") << QStringList{"junk:newsletters"} << "markRead flag archive spam newsletters";
    // The first "spam" is the areSpam answer and the second is the common category's wire name.
    QTest::newRow("classed spam in the inbox") << QStringList{"inbox:spam"} << "markRead flag archive spam spam";
    // One message that is not spam clears the spam answer, and the two categories make the line
    // end in "mixed".
    QTest::newRow("one not spam") << QStringList{"inbox:spam", "inbox:codes"} << "markRead flag archive mixed";
    QTest::newRow("sent mail") << QStringList{"sent:seen:flagged", "sent:seen:flagged"}
                               << "markUnread unflag archive important";
}

void TestOfferedActions::answers()
{
    QFETCH(QStringList, messages);
    QFETCH(QString, expected);
    // The leading :: picks the file's helper, not the slot of the same name.
    QCOMPARE(::answers(OfferedActions(items(messages))), expected);
}

// Titles are the heading as shown; categories are wire names joined by spaces; tiles are labels
// joined by '|', each prefixed with '!' when destructive.
void TestOfferedActions::sheet_data()
{
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("categories");
    QTest::addColumn<QString>("tiles");

    // The categories offered are the ones the message is not already in: an inbox message with no
    // category part is "important", so the other three are listed.
    QTest::newRow("one unread inbox message") << QStringList{"inbox"} << "Тема 1 · bob@example.org"
                                              << "codes notifications newsletters"
                                              << "Отметить прочитанным|Отметить флажком|В архив|!Удалить|!Это спам";
    QTest::newRow("flagged and read") << QStringList{"inbox:seen:flagged:codes"} << "Тема 1 · bob@example.org"
                                      << "important notifications newsletters"
                                      << "Отметить непрочитанным|Снять флажок|В архив|!Удалить|!Это спам";
    // For more than one message, the heading is a count and no sender. An all-trash selection
    // turns the destructive tile into deleting forever and offers the return to the inbox.
    QTest::newRow("three in the trash")
        << QStringList{"trash", "trash", "trash"} << "Выбрано: 3"
        << "codes notifications newsletters"
        << "Отметить прочитанным|Отметить флажком|Вернуть во «Входящие»|!Удалить навсегда|!Это спам";
    QTest::newRow("all newsletters") << QStringList{"inbox:newsletters", "archive:newsletters"} << "Выбрано: 2"
                                     << "important codes notifications"
                                     << "Отметить прочитанным|Отметить флажком|В архив|!Удалить|!Это спам";
    // In the junk folder the spam tile becomes "Не спам" and loses its destructive mark.
    QTest::newRow("in the junk folder") << QStringList{"junk"} << "Тема 1 · bob@example.org"
                                        << "codes notifications newsletters"
                                        << "Отметить прочитанным|Отметить флажком|В архив|!Удалить|Не спам";
    // With two categories in play, none is common, so all four are offered.
    QTest::newRow("mixed categories offer all four")
        << QStringList{"inbox:codes", "inbox:spam"} << "Выбрано: 2"
        << "important codes notifications newsletters"
        << "Отметить прочитанным|Отметить флажком|В архив|!Удалить|!Это спам";
}

void TestOfferedActions::sheet()
{
    QFETCH(QStringList, messages);
    QFETCH(QString, title);
    QFETCH(QString, categories);
    QFETCH(QString, tiles);
    // The runner's services, none of which is used here.
    ServiceContainer services;
    services.override<MailActions>(std::make_shared<MailActions>(services));
    provideRelayRegistrar(services);
    services.override<SnackBarMessenger>(std::make_shared<SnackBarMessenger>());
    providePendingActions(services);
    provideMailScreenState(services);
    // The scoped instance is set up before the model is built, so the container is in place while
    // the model exists.
    ServiceContainer::ScopedInstance scoped(services);
    MessageActionsSheetModel model;
    // The model takes the messages in their QML form, not as MessageItem values.
    model.setQmlMessages(toQml(items(messages)));
    QCOMPARE(model.count(), messages.size());
    // The sender is appended only when the model gives one. Multi-message rows expect the count
    // alone, so senderEmail must be empty for them.
    const QString heading = model.senderEmail().isEmpty() ? model.title() : model.title() + " · " + model.senderEmail();
    QCOMPARE(heading, title);
    QStringList offered;
    // Categories come back as integers inside QVariants and are cast back to MailCategory to get
    // their wire names.
    for (const QVariant &c : model.categories())
        offered << wireName(MailCategory(c.toInt()));
    QCOMPARE(offered.join(u' '), categories);
    QStringList shown;
    for (const QVariant &t : model.tiles()) {
        const QVariantMap tile = t.toMap();
        shown << (tile.value("destructive").toBool() ? "!" : "") + tile.value("label").toString();
        // Each tile's integer action must decode to a MessageAction, and its name and icon must
        // match the ones actionName and lookOf give for that action.
        const std::optional<MessageAction> action = messageActionFrom(tile.value("action").toInt());
        QVERIFY(action);
        QCOMPARE(tile.value("name").toString(), actionName(*action));
        QCOMPARE(tile.value("icon").toString(), QString::fromLatin1(lookOf(*action).icon));
    }
    QCOMPARE(shown.join(u'|'), tiles);
    // The note is singular for one message and plural for any other count.
    QCOMPARE(model.note(),
             messages.size() == 1
                 ? QStringLiteral("Velmo запомнит отправителя и будет раскладывать его письма так же.")
                 : QStringLiteral("Velmo запомнит отправителей и будет раскладывать их письма так же."));
}

void TestOfferedActions::removalTexts_data()
{
    // Kinds travel as ints because the table column is a QList<int>.
    QTest::addColumn<QList<int>>("kinds");
    QTest::addColumn<QString>("text");
    using K = RemovalKind;
    QTest::newRow("archive") << QList<int>{int(K::archive)} << "Письмо в архиве";
    QTest::newRow("trash") << QList<int>{int(K::trash)} << "Письмо в корзине";
    QTest::newRow("forever") << QList<int>{int(K::deleteForever)} << "Письмо удалено";
    QTest::newRow("spam") << QList<int>{int(K::spam)} << "Перенесено в спам";
    QTest::newRow("not spam") << QList<int>{int(K::notSpam)} << "Возвращено во «Входящие»";
    QTest::newRow("to inbox") << QList<int>{int(K::toInbox)} << "Возвращено во «Входящие»";
    // QList<int>(4, …) holds four copies of the same kind, the "count of one kind" case.
    QTest::newRow("four archived") << QList<int>(4, int(K::archive)) << "Перенесено в архив: 4";
    QTest::newRow("two trashed") << QList<int>(2, int(K::trash)) << "Перенесено в корзину: 2";
    QTest::newRow("three forever") << QList<int>(3, int(K::deleteForever)) << "Удалено навсегда: 3";
    QTest::newRow("two spam") << QList<int>(2, int(K::spam)) << "Перенесено в спам: 2";
    // notSpam and toInbox count as one kind, so the two together read like two of one kind.
    QTest::newRow("not spam and to inbox read alike")
        << QList<int>{int(K::notSpam), int(K::toInbox)} << "Возвращено во «Входящие»: 2";
    // Kinds that differ otherwise fall back to a neutral text with the total count.
    QTest::newRow("a trash run with some deleted for good")
        << QList<int>{int(K::trash), int(K::deleteForever), int(K::trash)} << "Убрано из списка: 3";
}

void TestOfferedActions::removalTexts()
{
    QFETCH(QList<int>, kinds);
    QFETCH(QString, text);
    QList<PendingRemovalPtr> removals;
    for (int k : kinds)
        removals << removal(RemovalKind(k));
    QCOMPARE(removalsText(removals), text);
    // For a single removal, the text for its kind alone must equal the text for the list.
    if (removals.size() == 1)
        QCOMPARE(removalText(removals.first()->kind()), text);
}

void TestOfferedActions::actionNames()
{
    // Walks every action from MarkRead through NotSpam by integer value and checks that the name
    // maps back to the same action.
    for (int a = int(MessageAction::MarkRead); a <= int(MessageAction::NotSpam); ++a)
        QCOMPARE(actionFromName(actionName(MessageAction(a))), std::optional<MessageAction>(MessageAction(a)));
    // "delete" is no action name: the trash action's name is "trash".
    QCOMPARE(actionFromName(QStringLiteral("delete")), std::nullopt);
}

void TestOfferedActions::looks_data()
{
    // What the selection bar, the swipes and the message page's app bar show for each action.
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("tooltip");
    QTest::addColumn<QString>("icon");
    using A = MessageAction;
    QTest::newRow("mark read") << int(A::MarkRead) << "markRead"
                               << "Прочитано"
                               << "Прочитано"
                               << "mark-read";
    QTest::newRow("mark unread") << int(A::MarkUnread) << "markUnread"
                                 << "Новое"
                                 << "Новое"
                                 << "mark-unread";
    QTest::newRow("flag") << int(A::Flag) << "flag"
                          << "Флажок"
                          << "Флажок"
                          << "flag";
    QTest::newRow("unflag") << int(A::Unflag) << "unflag"
                            << "Снять флажок"
                            << "Снять флажок"
                            << "unflag";
    QTest::newRow("archive") << int(A::Archive) << "archive"
                             << "В архив"
                             << "В архив"
                             << "archive";
    QTest::newRow("to inbox") << int(A::ToInbox) << "toInbox"
                              << "Вернуть"
                              << "Во «Входящие»"
                              << "inbox";
    QTest::newRow("trash") << int(A::Trash) << "trash"
                           << "Удалить"
                           << "Удалить"
                           << "trash";
    QTest::newRow("spam") << int(A::Spam) << "spam"
                          << "Это спам"
                          << "Это спам"
                          << "spam";
    QTest::newRow("not spam") << int(A::NotSpam) << "notSpam"
                              << "Не спам"
                              << "Не спам"
                              << "not-spam";
    // Values outside the enum, such as 9 and -1, give empty strings for every look.
    QTest::newRow("out of range") << 9 << ""
                                  << ""
                                  << ""
                                  << "";
    QTest::newRow("negative") << -1 << ""
                              << ""
                              << ""
                              << "";
}

void TestOfferedActions::looks()
{
    QFETCH(int, action);
    QFETCH(QString, name);
    QFETCH(QString, label);
    QFETCH(QString, tooltip);
    QFETCH(QString, icon);
    const QmlMessageActions actions;
    // The raw integer is cast as it is, out-of-range values included, so QmlMessageActions must
    // handle them.
    const auto a = MessageAction(action);
    QCOMPARE(actions.name(a), name);
    QCOMPARE(actions.label(a), label);
    QCOMPARE(actions.tooltip(a), tooltip);
    QCOMPARE(actions.icon(a), icon);
}

void TestOfferedActions::keys()
{
    // A folder path may hold the separator itself.
    const MessageRef ref(QStringLiteral("acc-1"), QStringLiteral("Work|2024/Q1"), 42);
    // A key made from a folder that holds the '|' separator must still parse back to the same ref.
    QCOMPARE(messageRefFromKey(ref.key()), std::optional<MessageRef>(ref));
    // A uid that is not a number makes the key invalid.
    QCOMPARE(messageRefFromKey(QStringLiteral("acc|INBOX|x")), std::nullopt);
    // A key with only two fields is rejected, as is the empty string below.
    QCOMPARE(messageRefFromKey(QStringLiteral("acc|42")), std::nullopt);
    QCOMPARE(messageRefFromKey(QString()), std::nullopt);
    const MessageItem m = item(QStringLiteral("inbox"), 5);
    // An item must survive the trip to its QML form and back unchanged.
    QCOMPARE(messageItemFrom(toQml(m)), std::optional<MessageItem>(m));
    // A plain key string in a QVariant is not an item, even though it names one.
    QCOMPARE(messageItemFrom(QVariant(QStringLiteral("a|INBOX|5"))), std::nullopt);
}

// Because the Q_OBJECT class lives in this .cpp file, its moc output is included here.
QTEST_MAIN(TestOfferedActions)
#include "test_offered_actions.moc"
