#pragma once

// MessageActionRunner carries one action out over a list of messages through MailActions and tells
// the user the outcome in one snack bar, with one "Отменить" for everything that was removed. It
// takes the mail actions, the registrar and the app's messenger when it is made and lives as long
// as its calls, so a bar or sheet that started it may go meanwhile.
//
// The snack bars: showActionError, showRemovalsSnackBar and the texts removalText/removalsText,
// for every screen that acts on mail itself.

#include "features/mail/data/pending_removal.h"
#include "features/mail/domain/message_item.h"
#include "features/mail/presentation/message_actions_for.h"
#include "quillbase/classify/mail_category.h"

#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>

#include <exception>
#include <functional>
#include <memory>

namespace velmo {

class MailActions;
class PendingRemovals;
class RelayRegistrar;
class ServiceContainer;
class SnackBarMessenger;

// The messages some runner is acting on right now. A second action on one of them (a double click,
// the sheet and a swipe at once) leaves it out instead of starting a second removal.
class MessagesInAction {
public:
    // Marks the messages not yet taken as taken and gives them; the rest are left out.
    class Claim {
    public:
        Claim(std::shared_ptr<MessagesInAction> owner, QList<MessageItem> items);
        ~Claim();
        Claim(const Claim &) = delete;
        Claim &operator=(const Claim &) = delete;
        const QList<MessageItem> &items() const { return _items; }

    private:
        std::shared_ptr<MessagesInAction> _owner;
        QList<MessageItem> _items;
    };

    bool contains(const MessageRef &ref) const { return _keys.contains(ref.key()); }

private:
    friend class Claim;
    QSet<QString> _keys;
};

class MessageActionRunner : public std::enable_shared_from_this<MessageActionRunner> {
public:
    using OnRemoved = std::function<void()>;

    // The app's services and messenger, from `container`.
    static std::shared_ptr<MessageActionRunner> of(ServiceContainer &container);

    MessageActionRunner(std::shared_ptr<MailActions> actions, std::shared_ptr<RelayRegistrar> registrar,
                        std::shared_ptr<SnackBarMessenger> messenger, std::shared_ptr<MessagesInAction> inAction,
                        std::shared_ptr<PendingRemovals> pending);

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
    // Leaves out the messages another call is acting on, and those whose removal is pending.
    std::unique_ptr<MessagesInAction::Claim> _claim(const QList<MessageItem> &messages) const;
    void _syncPreferences() const;

    std::shared_ptr<MailActions> _actions;
    std::shared_ptr<RelayRegistrar> _registrar;
    std::shared_ptr<SnackBarMessenger> _messenger;
    std::shared_ptr<MessagesInAction> _inAction;
    std::shared_ptr<PendingRemovals> _pending;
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
