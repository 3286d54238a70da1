#pragma once

// MailActions: what the user or an agent does to one message. The cache changes first (the lists
// follow it at once), the server second. Each server change is kept in PendingActions (and so in
// mail.db) until the server has answered: one that cannot reach the server waits for the
// account's next pass, so an outage or a restart never undoes it. Removals are undoable for 4 s:
// the row goes at once, the server change waits, and an undo puts the row back without the server
// ever being asked. A refused change puts the cached row back and starts a resync of the account.
// Category moves also teach the classifier.

#include "core/async/clock.h"
#include "features/mail/data/pending_removal.h"
#include "features/mail/domain/message_item.h"
#include "features/mail/domain/pending_action.h"
#include "features/mail/domain/removal_decision.h"
#include "quillbase/classify/mail_category.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmo {

class ServiceContainer;

class MailActions {
public:
    using Step = std::function<QCoro::Task<>()>;

    explicit MailActions(ServiceContainer &container, Clock &clock = Clock::system());
    // Removals still in their undo window are abandoned here: mail.db keeps them, and the next
    // start carries them out.
    ~MailActions();
    MailActions(const MailActions &) = delete;
    MailActions &operator=(const MailActions &) = delete;

    // The removal decideRemoval gives the message under `rules`; nullptr when it is refused and
    // the message stays, except: spam always teaches the classifier and gives a removal (one that
    // only teaches it back on undo when the message stays), not spam teaches it too, and a return
    // to an inbox the account lacks fails with "У ящика нет папки «Входящие»".
    QCoro::Task<PendingRemovalPtr> remove(MessageItem item, RemovalAction action, RemovalRules rules = {});
    // remove() with the message actions' own rules: archived mail goes back to the inbox, trashed
    // mail can be archived.
    QCoro::Task<PendingRemovalPtr> trash(MessageItem item);
    QCoro::Task<PendingRemovalPtr> archive(MessageItem item);
    QCoro::Task<PendingRemovalPtr> moveToInbox(MessageItem item);
    QCoro::Task<PendingRemovalPtr> markSpam(MessageItem item);
    // nullptr when the message stays where it is.
    QCoro::Task<PendingRemovalPtr> markNotSpam(MessageItem item);
    // Commits at once.
    QCoro::Task<> moveToCategory(MessageItem item, MailCategory category);
    // A refusal of the server reaches the caller; a server that cannot be reached keeps the mark
    // for the account's next pass.
    QCoro::Task<> setSeen(MessageItem item, bool read);
    QCoro::Task<> setFlagged(MessageItem item, bool flagged);

    // The message lies in the archive, the trash or another folder of the user's.
    static bool canMoveToInbox(const MessageItem &item);
    static constexpr RemovalRules kOwnRules{.archiveToggles = true};

    // Takes the row away and keeps `removal` for the server, to be sent when its undo window ends.
    QCoro::Task<PendingRemovalPtr> _remove(MessageItem item, Removal removal, Step afterCommit = {}, Step restore = {});

private:
    QCoro::Task<> _syncAccount(QString accountId);
    QCoro::Task<> _mark(MessageItem item, PendingAction::Kind kind, bool value);
    std::optional<QString> _gmailCopies(const MessageItem &item) const;
    Step _learnStep(MessageItem item, MailCategory category);

    ServiceContainer &_container;
    Clock &_clock;
    std::vector<std::weak_ptr<PendingRemoval>> _removals;
};

void provideMailActions(ServiceContainer &container);

} // namespace velmo
