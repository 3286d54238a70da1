#pragma once

// MailActions: what the user or an agent does to one message. The cache changes first (the lists
// follow it at once), the server second through the gateway. Removals are undoable for 4 s: the
// row goes at once, the server operation waits, and an undo puts the row back without the server
// ever being asked; until the server has answered, PendingRemovals keeps the sync from storing the
// message again. A failed server change starts a resync of the account, which brings the cached
// state back in line with the server. Category moves also teach the classifier.

#include "core/async/clock.h"
#include "features/mail/data/mail_gateway.h"
#include "features/mail/data/pending_removal.h"
#include "features/mail/domain/message_item.h"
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
    // Removals still in their undo window are abandoned: their actions use this object.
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
    QCoro::Task<> setSeen(MessageItem item, bool read);
    QCoro::Task<> setFlagged(MessageItem item, bool flagged);

    // The message lies in the archive, the trash or another folder of the user's.
    static bool canMoveToInbox(const MessageItem &item);
    static constexpr RemovalRules kOwnRules{.archiveToggles = true};

    // Runs a server operation for the item's account; on failure resyncs the account (not
    // waited for) and rethrows. `answered` runs once the server has answered, before any resync.
    QCoro::Task<> _guard(MessageItem item, MailGateway::Body<void> operation, std::function<void()> answered = {});
    QCoro::Task<PendingRemovalPtr> _remove(MessageItem item, RemovalKind kind, MailGateway::Body<void> operation,
                                           Step afterCommit = {}, Step restore = {});
    static MailGateway::Body<void> _move(const MessageItem &item, const QString &target);

private:
    QCoro::Task<> _syncAccount(QString accountId);
    QCoro::Task<> _resync(QString accountId);
    std::optional<QString> _gmailCopies(const MessageItem &item) const;
    Step _learnStep(MessageItem item, MailCategory category);

    ServiceContainer &_container;
    Clock &_clock;
    std::vector<std::weak_ptr<PendingRemoval>> _removals;
};

void provideMailActions(ServiceContainer &container);

} // namespace velmo
