#pragma once

// MailScreenState: everything the mail screens show, as state of the app rather than of a page.
// The cache-backed values (CacheValue, recomputed on every cache revision), the inbox's choices
// (category tab, mailbox filter), the one message selection, the inbox pager, and whether any
// account syncs. Screens watch the values through the handles of mail_values.h.
//
// Kept values (folders, inbox pages, counts, recent codes) stay for the run once made; values made
// per key (a folder page, a thread, a message, a body, search results) die with their last handle.
// Every value reads its services from the container at each computation.

#include "core/container/service_container.h"
#include "features/mail/domain/message_item.h"
#include "features/mail/presentation/cache_value.h"
#include "features/mail/presentation/inbox_account_filter.h"
#include "features/mail/presentation/inbox_pager.h"
#include "features/mail/presentation/message_selection.h"
#include "features/mail/presentation/selected_category.h"
#include "quillbase/classify/mail_category.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>

class QQmlEngine;
class QJSEngine;

namespace velmo {

class MailScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(velmo::SelectedCategory *selectedCategory READ selectedCategory CONSTANT)
    Q_PROPERTY(velmo::InboxAccountFilter *accountFilter READ accountFilter CONSTANT)
    Q_PROPERTY(velmo::MessageSelection *selection READ selection CONSTANT)
    Q_PROPERTY(velmo::InboxPager *pager READ pager CONSTANT)
    // Any account's sync is running.
    Q_PROPERTY(bool syncing READ isSyncing NOTIFY syncingChanged)

public:
    using Items = QList<MessageItem>;
    using Counts = QMap<MailCategory, int>;
    using Folders = QList<MailFolder>;

    explicit MailScreenState(ServiceContainer &container, QObject *parent = nullptr);
    ~MailScreenState() override;

    // QML's singleton: the app container's state.
    static MailScreenState *create(QQmlEngine *, QJSEngine *);

    ServiceContainer &container() const { return _container; }

    SelectedCategory *selectedCategory() const { return _selectedCategory; }
    InboxAccountFilter *accountFilter() const { return _accountFilter; }
    MessageSelection *selection() const { return _selection; }
    InboxPager *pager() const { return _pager; }
    bool isSyncing() const { return _syncing; }

    // ---- values (watch them through a handle; see mail_values.h) ----
    // Kept.
    std::shared_ptr<CacheValue<Folders>> folders(const QString &accountId);
    // None: every category but spam / all accounts; at most the pager's limit.
    std::shared_ptr<CacheValue<Items>> inboxMessages(std::optional<MailCategory> category,
                                                     std::optional<QString> accountId);
    // The inbox pages of every other tab of `accountId` computed once, watched or not, so that the
    // first switch to a tab shows its page at once as later ones do (they are kept: a write meanwhile
    // makes the switch query again, the page shown until it answers). Asks nothing of a tab
    // computed before.
    void prepareInboxTabs(std::optional<MailCategory> shown, std::optional<QString> accountId);
    // Unread messages only, or all of them; none: all accounts.
    std::shared_ptr<CacheValue<Counts>> categoryCounts(std::optional<QString> accountId, bool unreadOnly);
    std::shared_ptr<CacheValue<Items>> recentCodes();
    // Released with their last watcher.
    std::shared_ptr<CacheValue<Items>> folderMessages(const QString &accountId, const QString &path, int limit);
    // The thread of the cached message, oldest first; empty when the message is not cached.
    std::shared_ptr<CacheValue<Items>> thread(const MessageRef &ref);
    // The cached message; an uncached one syncs its account once and is read again. None when it
    // is still missing, or the account's last sync failure when there is one.
    std::shared_ptr<CacheValue<std::optional<MessageItem>>> messageItem(const MessageRef &ref);
    // Computed once per watch (no revision): "Письмо не найдено" when the message is not cached.
    std::shared_ptr<CacheValue<MessageBody>> messageBody(const MessageRef &ref);
    std::shared_ptr<CacheValue<Items>> searchResults(const QString &query);

Q_SIGNALS:
    void syncingChanged();

private:
    template<typename T>
    using Weak = std::weak_ptr<CacheValue<T>>;

    // Recomputes on the cache's revisions that wrote to one of `tables` (those the query reads).
    void _followRevision(CacheValueBase &value, std::initializer_list<std::string_view> tables = {"messages"});
    void _updateSyncing();

    ServiceContainer &_container;
    SelectedCategory *_selectedCategory;
    InboxAccountFilter *_accountFilter;
    MessageSelection *_selection;
    InboxPager *_pager;
    bool _syncing = false;

    std::map<QString, std::shared_ptr<CacheValue<Folders>>> _folders;
    std::map<std::pair<std::optional<MailCategory>, std::optional<QString>>, std::shared_ptr<CacheValue<Items>>> _inbox;
    std::map<std::pair<std::optional<QString>, bool>, std::shared_ptr<CacheValue<Counts>>> _counts;
    std::shared_ptr<CacheValue<Items>> _recentCodes;
    std::map<std::tuple<QString, QString, int>, Weak<Items>> _folderMessages;
    std::map<QString, Weak<Items>> _threads;
    std::map<QString, Weak<std::optional<MessageItem>>> _messageItems;
    std::map<QString, Weak<MessageBody>> _bodies;
    std::map<QString, Weak<Items>> _searches;
};

// Registers MailScreenState; it needs PendingActions (a refusal of the server shows in the app's
// snack bar).
void provideMailScreenState(ServiceContainer &container);

} // namespace velmo
