#pragma once

// MessageActionRunner carries one action out over a list of messages through MailActions and tells
// the user the outcome in one snack bar, with one "Отменить" for everything that was removed. It
// takes the mail actions, the registrar and the app's messenger when it is made and lives as long
// as its calls, so a bar or sheet that started it may go meanwhile.
//
// The snack bars: showActionError, showRemovalsSnackBar and the texts removalText/removalsText,
// for every screen that acts on mail itself.

#include "features/mail/data/pending_actions.h"
#include "features/mail/data/pending_removal.h"
#include "features/mail/domain/message_item.h"
#include "features/mail/presentation/offered_actions.h"
#include "quillbase/classify/mail_category.h"

#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace velmo {

class MailActions;
class RelayRegistrar;
class ServiceContainer;
class SnackBarMessenger;

class MessageActionRunner : public std::enable_shared_from_this<MessageActionRunner> {
public:
    using OnRemoved = std::function<void()>;

    // The app's services and messenger, from `container`.
    static std::shared_ptr<MessageActionRunner> of(ServiceContainer &container);

    MessageActionRunner(std::shared_ptr<MailActions> actions, std::shared_ptr<RelayRegistrar> registrar,
                        std::shared_ptr<SnackBarMessenger> messenger, std::shared_ptr<PendingActions> pending);

    // Never fails. `onRemoved` runs before the first operation of a removal (not for notSpam).
    QCoro::Task<> run(QList<MessageItem> messages, MessageAction action, OnRemoved onRemoved = {});
    // run, telling whether it acted without a failure (false too when every message was being acted
    // on already).
    QCoro::Task<bool> runChecked(QList<MessageItem> messages, MessageAction action, OnRemoved onRemoved = {});
    // One message after another; the first failure ends it. Never fails.
    QCoro::Task<> moveToCategory(QList<MessageItem> messages, MailCategory category);
    // A swipe's action on a conversation (markRead, markUnread, archive, toInbox): one message after
    // another, the first failure ends it and is shown, with "Отменить" for those already removed.
    // A read change shows nothing when it succeeds, so a pending undo bar stays. Never fails.
    QCoro::Task<> swipe(QList<MessageItem> messages, MessageAction action);

    const std::shared_ptr<SnackBarMessenger> &messenger() const { return _messenger; }

private:
    // The messages this call acts on, with the action's intent shown for each until it ends.
    struct Claim {
        QList<MessageItem> items;
        std::vector<PendingActions::TicketPtr> intents;
    };
    // Leaves out the messages another call is acting on, and those whose removal is on its way.
    Claim _claim(const QList<MessageItem> &messages, PendingActions::Intent intent) const;
    void _syncPreferences() const;

    std::shared_ptr<MailActions> _actions;
    std::shared_ptr<RelayRegistrar> _registrar;
    std::shared_ptr<SnackBarMessenger> _messenger;
    std::shared_ptr<PendingActions> _pending;
};

// The undo bar's text for one removal, and for a list of them.
QString removalText(RemovalKind kind);
QString removalsText(const QList<PendingRemovalPtr> &removals);

// describeMailError of the failure, hiding the bar on screen; it hides by itself.
void showActionError(SnackBarMessenger &messenger, const std::exception_ptr &error);
// The undo bar: removalsText and "Отменить", which undoes every removal in list order. It stays
// until dismissed or replaced, or until every removal is done (committed), after which an undo
// could change nothing; when all are done already it is a plain text bar. Nothing for an empty
// list.
// `text` in place of removalsText (a failure that ended the run).
void showRemovalsSnackBar(SnackBarMessenger &messenger, const QList<PendingRemovalPtr> &removals,
                          const QString &text = {});

} // namespace velmo
