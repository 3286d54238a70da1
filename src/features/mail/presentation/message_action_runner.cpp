/*
 * Runs message actions on lists of messages and reports the outcome in the snack bar. runChecked
 * first claims each message through PendingActions so that no message is acted on twice. It then
 * takes the action's plan from kPlans, which follows MessageAction's order, calls onRemoved for
 * removing plans, and runs the plan's per-message operation either all at once or one after
 * another, keeping the PendingRemovals that come back. Spam and not-spam then sync sender rules to
 * the relay. One bar follows: the first error, an undo offer for removals not yet committed, or a
 * count; swipe and moveToCategory claim the same way but stop at their first failure.
 */
#include "features/mail/presentation/message_action_runner.h"

#include "core/async/held_work.h"

#include "core/async/async.h"
#include "core/container/service_container.h"
#include "features/accounts/data/relay_registrar.h"
#include "features/mail/data/mail_actions.h"
#include "features/mail/presentation/inbox_pager.h"
#include "shared/domain/mail_errors.h"
#include "shared/domain/shown_text.h"
#include "ui/controls/snack_bar_messenger.h"

#include <QPointer>

#include <algorithm>
#include <array>
#include <vector>

// Tasks are bound to named locals before they are awaited (GCC 12 mis-compiles some temporaries
// inside co_await expressions).

namespace velmo {

namespace {

// Caption of the undo bar's button; its action calls startUndo on every removal of the run.
const QString kUndo = QStringLiteral("Отменить");

// The bar of a run without removals over several messages.
QString countText(MessageAction action, int count)
{
    // Only the four marks get a count. Any other action that reaches here, such as a not-spam run
    // that made no removals, shows the generic text.
    switch (action) {
    case MessageAction::MarkRead:
        return QStringLiteral("Отмечено прочитанными: %1").arg(count);
    case MessageAction::MarkUnread:
        return QStringLiteral("Отмечено новыми: %1").arg(count);
    case MessageAction::Flag:
        return QStringLiteral("Отмечено флажком: %1").arg(count);
    case MessageAction::Unflag:
        return QStringLiteral("Флажок снят: %1").arg(count);
    default:
        return QStringLiteral("Готово");
    }
}

QString removalsPrefix(RemovalKind kind)
{
    switch (kind) {
    case RemovalKind::archive:
        return QStringLiteral("Перенесено в архив: ");
    case RemovalKind::trash:
        return QStringLiteral("Перенесено в корзину: ");
    case RemovalKind::deleteForever:
        return QStringLiteral("Удалено навсегда: ");
    case RemovalKind::spam:
        return QStringLiteral("Перенесено в спам: ");
    case RemovalKind::notSpam:
    case RemovalKind::toInbox:
        // notSpam and toInbox read the same; textGroup treats them as one kind for this reason.
        return QStringLiteral("Возвращено во «Входящие»: ");
    }
    // Reached only for a value outside the listed enumerators; the caller then gets an empty
    // prefix.
    return {};
}

// Removals of these two kinds read alike.
int textGroup(RemovalKind kind)
{
    // Gives toInbox notSpam's number, so a run mixing the two still counts as one kind. For
    // example, {notSpam, toInbox} reads "Возвращено во «Входящие»: 2".
    return kind == RemovalKind::toInbox ? int(RemovalKind::notSpam) : int(kind);
}

void showText(SnackBarMessenger &messenger, const QString &text)
{
    messenger.showText(text);
}

// ---- what each action does to one message ----

using Actions = std::shared_ptr<MailActions>;

// Marks produce no PendingRemoval; the null result tells the run there is nothing to undo.
QCoro::Task<PendingRemovalPtr> markSeen(Actions actions, MessageItem m, bool read)
{
    co_await actions->setSeen(std::move(m), read);
    co_return PendingRemovalPtr();
}

QCoro::Task<PendingRemovalPtr> markFlagged(Actions actions, MessageItem m, bool flagged)
{
    co_await actions->setFlagged(std::move(m), flagged);
    co_return PendingRemovalPtr();
}

// Whatever MailActions::remove returns is passed through; the run keeps only non-null results as
// removals.
QCoro::Task<PendingRemovalPtr> removeAs(Actions actions, MessageItem m, RemovalAction action)
{
    // The lists' rules: what is archived or trashed already is not archived again.
    co_return co_await actions->remove(std::move(m), action);
}

// Chosen per action by its plan: only spam and not-spam walk in turn.
enum class Walk {
    together, // every message's operation started at once
    inTurn, // each awaited before the next
};

using Intent = PendingActions::Intent;

// One row per action. Each operation binds that action's own arguments, so every row has the same
// signature.
struct ActionPlan {
    Walk walk;
    // What the lists show of each message while the run acts on it.
    Intent intent;
    // onRemoved runs before the first operation (the message's own screen closes).
    bool removes;
    // The classifier learnt from the senders: the rules go on to the relay.
    bool teachesRules;
    // A plain function pointer: the captureless lambdas in kPlans convert to it.
    QCoro::Task<PendingRemovalPtr> (*operation)(Actions, MessageItem);
};

// By MessageAction's order.
const std::array<ActionPlan, 9> kPlans{{
    {Walk::together, Intent::seen, false, false,
     [](Actions a, MessageItem m) { return markSeen(std::move(a), std::move(m), true); }},
    {Walk::together, Intent::unseen, false, false,
     [](Actions a, MessageItem m) { return markSeen(std::move(a), std::move(m), false); }},
    {Walk::together, Intent::flag, false, false,
     [](Actions a, MessageItem m) { return markFlagged(std::move(a), std::move(m), true); }},
    {Walk::together, Intent::unflag, false, false,
     [](Actions a, MessageItem m) { return markFlagged(std::move(a), std::move(m), false); }},
    {Walk::together, Intent::remove, true, false,
     [](Actions a, MessageItem m) { return removeAs(std::move(a), std::move(m), RemovalAction::archive); }},
    {Walk::together, Intent::remove, true, false,
     [](Actions a, MessageItem m) { return removeAs(std::move(a), std::move(m), RemovalAction::toInbox); }},
    {Walk::together, Intent::remove, true, false,
     [](Actions a, MessageItem m) { return removeAs(std::move(a), std::move(m), RemovalAction::trash); }},
    {Walk::inTurn, Intent::remove, true, true,
     [](Actions a, MessageItem m) { return removeAs(std::move(a), std::move(m), RemovalAction::spam); }},
    // Only what lies in junk leaves its list, once its removal is made.
    {Walk::inTurn, Intent::none, false, true,
     [](Actions a, MessageItem m) { return removeAs(std::move(a), std::move(m), RemovalAction::notSpam); }},
}};
// planOf indexes this table with no range check, so it needs one row per enum value, just like
// kLooks.
static_assert(kPlans.size() == std::size_t(MessageAction::NotSpam) + 1);

const ActionPlan &planOf(MessageAction action)
{
    // action must be a valid enumerator; messageActionFrom yields only such values from QML ints.
    return kPlans[std::size_t(action)];
}

} // namespace

// ---- texts and bars ----

QString removalText(RemovalKind kind)
{
    switch (kind) {
    case RemovalKind::archive:
        return QStringLiteral("Письмо в архиве");
    case RemovalKind::trash:
        return QStringLiteral("Письмо в корзине");
    case RemovalKind::deleteForever:
        return QStringLiteral("Письмо удалено");
    case RemovalKind::spam:
        return QStringLiteral("Перенесено в спам");
    case RemovalKind::notSpam:
    case RemovalKind::toInbox:
        return QStringLiteral("Возвращено во «Входящие»");
    }
    return {};
}

// One removal gives its kind's sentence. Three trash removals give "Перенесено в корзину: 3",
// while trash plus archive give "Убрано из списка: 2". An empty list gives an empty string.
QString removalsText(const QList<PendingRemovalPtr> &removals)
{
    if (removals.isEmpty())
        return {};
    if (removals.size() == 1)
        return removalText(removals.first()->kind());
    const RemovalKind first = removals.first()->kind();
    const bool oneKind = std::all_of(removals.cbegin(), removals.cend(), [first](const PendingRemovalPtr &r) {
        return textGroup(r->kind()) == textGroup(first);
    });
    const QString count = QString::number(removals.size());
    return oneKind ? removalsPrefix(first) + count : QStringLiteral("Убрано из списка: ") + count;
}

void showActionError(SnackBarMessenger &messenger, const std::exception_ptr &error)
{
    showText(messenger, describeMailError(error));
}

void showRemovalsSnackBar(SnackBarMessenger &messenger, const QList<PendingRemovalPtr> &removals, const QString &text)
{
    // There is nothing to offer or report for an empty list.
    if (removals.isEmpty())
        return;
    // A removal that no longer exists counts as done. The checks hold weak pointers, so only the
    // bar's undo action keeps removals alive.
    const auto allDone = [](const QList<std::weak_ptr<PendingRemoval>> &list) {
        return std::all_of(list.cbegin(), list.cend(), [](const std::weak_ptr<PendingRemoval> &weak) {
            const PendingRemovalPtr removal = weak.lock();
            return !removal || removal->done();
        });
    };
    QList<std::weak_ptr<PendingRemoval>> watched(removals.cbegin(), removals.cend());
    if (allDone(watched)) {
        // Committed already: "Отменить" could change nothing.
        showText(messenger, text.isEmpty() ? removalsText(removals) : text);
        return;
    }
    // The bar has no duration. The doneChanged connections below hide it by its id.
    SnackBarMessenger::Bar bar;
    bar.text = text.isEmpty() ? removalsText(removals) : text;
    bar.actionText = kUndo;
    // Captures the shared pointers, so the removals live as long as the bar's action does.
    bar.action = [removals] {
        for (const PendingRemovalPtr &removal : removals)
            removal->startUndo();
    };
    bar.durationMs = std::nullopt;
    const int id = messenger.show(std::move(bar));
    // Once every removal has committed, an undo would change nothing: the offer goes with them.
    QPointer<SnackBarMessenger> bars(&messenger);
    for (const PendingRemovalPtr &removal : removals) {
        // Each doneChanged re-checks the whole run, so the bar goes only when the last removal is
        // done. For example, three removals hide it on the third.
        QObject::connect(removal.get(), &PendingRemoval::doneChanged, &messenger, [bars, watched, allDone, id] {
            if (bars && allDone(watched))
                bars->hide(id);
        });
    }
}

// ---- MessageActionRunner ----

std::shared_ptr<MessageActionRunner> MessageActionRunner::of(ServiceContainer &container)
{
    return std::make_shared<MessageActionRunner>(container.get<MailActions>(), container.get<RelayRegistrar>(),
                                                 container.get<SnackBarMessenger>(), container.get<PendingActions>());
}

MessageActionRunner::MessageActionRunner(std::shared_ptr<MailActions> actions,
                                         std::shared_ptr<RelayRegistrar> registrar,
                                         std::shared_ptr<SnackBarMessenger> messenger,
                                         std::shared_ptr<PendingActions> pending)
    : _actions(std::move(actions)),
      _registrar(std::move(registrar)),
      _messenger(std::move(messenger)),
      _pending(std::move(pending))
{
}

// Returns only the messages this run may act on, each with its hold, so a second run on them skips
// them.
MessageActionRunner::Claim MessageActionRunner::_claim(const QList<MessageItem> &messages,
                                                       PendingActions::Intent intent) const
{
    Claim claim;
    // A read or flag mark takes the message from nobody: the last one made stands.
    const bool marks = intent != PendingActions::Intent::none && intent != PendingActions::Intent::remove;
    for (const MessageItem &item : messages) {
        // Acted on already (a double click, the sheet and a swipe at once), or its removal waits
        // for the server or an undo: a second action must not start.
        if (_pending->acting(item.ref) || _pending->removing(item.ref))
            continue;
        // The hold is kept in the claim next to its item, for as long as the claim exists.
        claim.intents.push_back(_pending->hold(item.ref, intent, /*acting*/ !marks));
        claim.items.append(item);
    }
    return claim;
}

void MessageActionRunner::_syncPreferences() const
{
    // Started without awaiting: the run does not wait for the relay. The string labels the work
    // under the screens log category.
    startHeld(_registrar->syncPreferences(), lcScreens(), QStringLiteral("правила отправителей"));
}

QCoro::Task<> MessageActionRunner::run(QList<MessageItem> given, MessageAction action, OnRemoved onRemoved)
{
    // run drops the success flag; callers that need it call runChecked.
    QCoro::Task<bool> checked = runChecked(std::move(given), action, std::move(onRemoved));
    co_await std::move(checked);
}

QCoro::Task<bool> MessageActionRunner::runChecked(QList<MessageItem> given, MessageAction action, OnRemoved onRemoved)
{
    // Keeps the runner alive across the awaits below, even if its owner drops it meanwhile.
    const std::shared_ptr<MessageActionRunner> self = shared_from_this();
    const ActionPlan &plan = planOf(action);
    // The claim lives in the coroutine frame until the end, so its holds cover every operation;
    // messages refers into it.
    const Claim claim = _claim(given, plan.intent);
    const QList<MessageItem> &messages = claim.items;
    if (messages.isEmpty())
        co_return false; // every one is being acted on already

    // Runs before any operation, even if every operation later fails.
    if (plan.removes && onRemoved)
        onRemoved();
    QList<PendingRemovalPtr> removals;
    std::exception_ptr failure;
    if (plan.walk == Walk::together) {
        // Every operation started at once, then all awaited.
        std::vector<Completion<PendingRemovalPtr>> running;
        for (const MessageItem &m : messages)
            running.push_back(share(plan.operation(_actions, m)));
        for (Completion<PendingRemovalPtr> &c : running) {
            try {
                PendingRemovalPtr removal = co_await c;
                if (removal)
                    removals.append(std::move(removal));
            } catch (...) {
                // Only the first error is kept; later ones are dropped, but the successful
                // removals are still collected.
                if (!failure)
                    failure = std::current_exception();
            }
        }
    } else {
        // Each awaited before the next starts; a failure does not stop the others.
        for (const MessageItem &m : messages) {
            try {
                QCoro::Task<PendingRemovalPtr> step = plan.operation(_actions, m);
                PendingRemovalPtr removal = co_await std::move(step);
                if (removal)
                    removals.append(std::move(removal));
            } catch (...) {
                if (!failure)
                    failure = std::current_exception();
            }
        }
    }
    // Runs even when some operations failed.
    if (plan.teachesRules)
        _syncPreferences();

    // For example, marking three messages read with no failure shows "Отмечено прочитанными: 3". A
    // single successful mark shows nothing.
    if (failure)
        showActionError(*_messenger, failure); // the removals that did succeed commit without an offer
    else if (!removals.isEmpty())
        showRemovalsSnackBar(*_messenger, removals);
    else if (messages.size() > 1)
        showText(*_messenger, countText(action, int(messages.size())));
    // False both on any failure and, earlier, when nothing could be claimed.
    co_return !failure;
}

QCoro::Task<> MessageActionRunner::swipe(QList<MessageItem> given, MessageAction action)
{
    // Marks and archive/toInbox go message by message here. Flag, unflag, trash, spam and not-spam
    // go through run, with no onRemoved.
    const bool turnByTurn = action == MessageAction::MarkRead || action == MessageAction::MarkUnread
        || action == MessageAction::Archive || action == MessageAction::ToInbox;
    if (!turnByTurn) {
        QCoro::Task<> all = run(std::move(given), action);
        co_await std::move(all);
        co_return;
    }
    const std::shared_ptr<MessageActionRunner> self = shared_from_this();
    const ActionPlan &plan = planOf(action);
    const Claim claim = _claim(given, plan.intent);
    QList<PendingRemovalPtr> removals;
    std::exception_ptr failure;
    for (const MessageItem &m : claim.items) {
        try {
            // As the run decides: an archived copy is not archived again, a Sent copy stays out of
            // the inbox.
            QCoro::Task<PendingRemovalPtr> step = plan.operation(_actions, m);
            PendingRemovalPtr removal = co_await std::move(step);
            if (removal)
                removals.append(std::move(removal));
        } catch (...) {
            // The loop breaks right after, so this is always the first failure.
            failure = std::current_exception();
        }
        if (failure)
            break; // the rest stay where they are
    }
    // A failure after some removals still offers undo for those removals, with the error as the
    // bar's text. For example, if archiving three fails on the second, the first gets an undo bar.
    // An empty claim shows nothing.
    if (failure && removals.isEmpty())
        showActionError(*_messenger, failure);
    else if (failure)
        showRemovalsSnackBar(*_messenger, removals, describeMailError(failure));
    else if (!removals.isEmpty())
        showRemovalsSnackBar(*_messenger, removals);
}

QCoro::Task<> MessageActionRunner::moveToCategory(QList<MessageItem> given, MailCategory category)
{
    const std::shared_ptr<MessageActionRunner> self = shared_from_this();
    // Intent none: the message is held as acting, so a second move or action on it is skipped.
    const Claim claim = _claim(given, PendingActions::Intent::none);
    const QList<MessageItem> &messages = claim.items;
    if (messages.isEmpty())
        co_return;
    std::shared_ptr<MailActions> actions = _actions;
    for (const MessageItem &m : messages) {
        std::exception_ptr failure;
        try {
            QCoro::Task<> step = actions->moveToCategory(m, category);
            co_await std::move(step);
        } catch (...) {
            failure = std::current_exception();
        }
        // Messages moved before the failure stay moved. Rules are not synced, and no summary is
        // shown.
        if (failure) {
            // The rest stay where they are, and nothing is passed on.
            showActionError(*_messenger, failure);
            co_return;
        }
    }
    // Syncs rules only after every claimed message has moved.
    _syncPreferences();
    // Senders are compared by email address alone. Two messages from one address under different
    // names count as one sender, and the text uses the first message's shown name.
    const QString sender = messages.first().summary.from.email();
    const bool oneSender = std::all_of(messages.cbegin(), messages.cend(),
                                       [&sender](const MessageItem &m) { return m.summary.from.email() == sender; });
    const QString name = label(category);
    if (oneSender) {
        showText(*_messenger,
                 QStringLiteral("Письма от ") + shownName(messages.first().summary.from) + QStringLiteral(" теперь в «")
                     + name + QStringLiteral("»"));
    } else {
        showText(*_messenger,
                 QStringLiteral("Перенесено в «") + name + QStringLiteral("»: ") + QString::number(messages.size())
                     + QStringLiteral(". Velmo запомнит отправителей"));
    }
}

} // namespace velmo
