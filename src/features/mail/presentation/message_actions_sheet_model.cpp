/*
 * Holds the state behind the QML actions sheet. Its heading, offered categories, note and tiles
 * are recomputed from the stored messages on every read, most of them through OfferedActions.
 * setMessages also takes a MessageActionRunner from the container. A chosen action or category
 * move is handed to that runner and started held, not awaited, so it continues after the sheet
 * closes. When taking the runner throws, the model keeps no runner, and runAction and
 * moveToCategory quietly do nothing.
 */
#include "features/mail/presentation/message_actions_sheet_model.h"

#include "core/async/held_work.h"

#include "core/async/async.h"
#include "features/mail/presentation/inbox_pager.h"
#include "features/mail/presentation/message_action_runner.h"
#include "features/mail/presentation/offered_actions.h"
#include "features/mail/presentation/qml_message_item.h"
#include "shared/domain/shown_text.h"

#include <QVariantMap>

namespace velmo {

namespace {

// `title` in place of the table's own (the trash's "Удалить навсегда").
QVariantMap tile(MessageAction action, const char *title = nullptr)
{
    // The look table supplies the machine name, icon, default title and the destructive flag for
    // each action.
    const MessageActionLook &look = lookOf(action);
    // "action" carries the enum's integer, which QML passes back to runAction, where
    // messageActionFrom checks it again.
    return QVariantMap{{QStringLiteral("action"), int(action)},
                       {QStringLiteral("name"), QString::fromLatin1(look.name)},
                       {QStringLiteral("label"), QString::fromUtf8(title ? title : look.title)},
                       {QStringLiteral("icon"), QString::fromLatin1(look.icon)},
                       {QStringLiteral("destructive"), look.destructive}};
}

} // namespace

MessageActionsSheetModel::MessageActionsSheetModel(QObject *parent) : ScreenModel(parent)
{
}

MessageActionsSheetModel::~MessageActionsSheetModel() = default;

void MessageActionsSheetModel::setMessages(QList<MessageItem> messages)
{
    // Skipped only when the messages are equal and a runner already exists, so setting the same
    // list again retries taking a runner after an earlier failure.
    if (messages == _messages && _runner)
        return;
    _messages = std::move(messages);
    // Taken now, before the sheet shows: the services and the messenger outlive the sheet in it.
    try {
        _runner = MessageActionRunner::of(container());
    } catch (const std::exception &e) {
        qCWarning(lcScreens, "no message actions: %s", e.what());
        // Drops any runner from an earlier call, so the sheet offers no working action rather than
        // one bound to stale services.
        _runner.reset();
    }
    // Emitted even when only the runner was retaken, so every derived property rereads.
    Q_EMIT messagesChanged();
}

QVariantList MessageActionsSheetModel::qmlMessages() const
{
    return toQml(_messages);
}

void MessageActionsSheetModel::setQmlMessages(const QVariantList &list)
{
    QList<MessageItem> messages;
    for (const QVariant &value : list) {
        // Values messageItemFrom cannot read are dropped silently, so count can be smaller than
        // the list QML passed.
        if (auto item = messageItemFrom(value))
            messages.append(*item);
    }
    setMessages(std::move(messages));
}

QString MessageActionsSheetModel::title() const
{
    if (_messages.size() == 1) {
        const QString subject = _messages.first().summary.subject;
        // isolatedText keeps the subject's text direction from spilling into the surrounding
        // heading.
        return subject.isEmpty() ? QStringLiteral("(без темы)") : isolatedText(subject);
    }
    // Covers zero messages too, which reads "Выбрано: 0".
    return QStringLiteral("Выбрано: %1").arg(_messages.size());
}

QString MessageActionsSheetModel::senderEmail() const
{
    return _messages.size() == 1 ? shownAddress(_messages.first().summary.from.email()) : QString();
}

QVariantList MessageActionsSheetModel::categories() const
{
    // Spam has its own action; the messages' shared category is where they are already.
    const std::optional<MailCategory> common = OfferedActions(_messages).commonCategory();
    QVariantList list;
    // Spam is left out because it has its own tile. For example, messages all in codes get
    // important, notifications and newsletters.
    for (MailCategory c :
         {MailCategory::important, MailCategory::codes, MailCategory::notifications, MailCategory::newsletters}) {
        // A nullopt common category compares unequal to every value, so mixed categories offer all
        // four.
        if (c != common)
            list.append(int(c));
    }
    return list;
}

QString MessageActionsSheetModel::note() const
{
    return _messages.size() == 1 ? QStringLiteral("Velmo запомнит отправителя и будет раскладывать его письма так же.")
                                 : QStringLiteral("Velmo запомнит отправителей и будет раскладывать их письма так же.");
}

QVariantList MessageActionsSheetModel::tiles() const
{
    const OfferedActions answers(_messages);
    // The read and flag tiles always come first; their direction follows the seen and flag
    // answers.
    QVariantList list{tile(answers.seen()), tile(answers.flag())};
    if (answers.canMoveToInbox())
        list.append(tile(MessageAction::ToInbox));
    if (answers.canArchive())
        list.append(tile(MessageAction::Archive));
    // The trash tile is always offered; only its label changes when every message already sits in
    // the trash.
    list.append(tile(MessageAction::Trash, answers.deletesForever() ? "Удалить навсегда" : nullptr));
    list.append(tile(answers.areSpam() ? MessageAction::NotSpam : MessageAction::Spam));
    return list;
}

void MessageActionsSheetModel::runAction(MessageAction given, const QJSValue &onRemoved)
{
    const std::optional<MessageAction> action = messageActionFrom(int(given));
    if (!action || !_runner)
        return;
    MessageActionRunner::OnRemoved removed;
    if (onRemoved.isCallable()) {
        // The JS function is copied into the closure so it can be called after this QJSValue
        // argument is gone.
        removed = [callback = onRemoved]() mutable { callback.call(); };
    }
    // The run is started and not awaited; the runner was taken in setMessages, so it works without
    // the sheet.
    startHeld(_runner->run(_messages, *action, std::move(removed)), lcScreens(), QStringLiteral("действие с письмами"));
}

void MessageActionsSheetModel::moveToCategory(int category)
{
    // The integer from QML is an index into allMailCategories; anything outside it, or a missing
    // runner, is ignored.
    if (category < 0 || category >= int(allMailCategories.size()) || !_runner)
        return;
    startHeld(_runner->moveToCategory(_messages, MailCategory(category)), lcScreens(),
              QStringLiteral("перенос в категорию"));
}

} // namespace velmo
