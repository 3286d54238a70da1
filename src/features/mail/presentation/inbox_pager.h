#pragma once

// How far back the inbox list reaches. It asks the cache for `limit` messages (100 at start, 50 more
// a step) and, once the cache has run out, pages older mail in from the servers of every shown
// account at once. The limit only grows for the whole run; an exhausted account stays exhausted.

#include "core/async/async.h"

#include <QHash>
#include <QLoggingCategory>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcScreens)

namespace velmo {

class ServiceContainer;
class InboxAccountFilter;
struct EmailAccount;

// Immutable: replaced, never changed in place.
struct InboxPagerState {
    static constexpr int kFirstLimit = 100;
    static constexpr int kStep = 50;

    int limit = kFirstLimit;
    // A fetch of older mail from the servers is running.
    bool loading = false;
    // Accounts whose server inbox has no older mail left, that have no inbox folder, or whose
    // folders were not cached when asked (until their next successful sync).
    QSet<QString> exhausted;

    struct Changes {
        std::optional<int> limit = std::nullopt;
        std::optional<bool> loading = std::nullopt;
        std::optional<QSet<QString>> exhausted = std::nullopt;
    };
    // The others kept: state.copy({.loading = true}).
    InboxPagerState copy(const Changes &changes) const;

    friend bool operator==(const InboxPagerState &, const InboxPagerState &) = default;
};

class InboxPager : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("one per app: MailScreenState.pager")
    Q_PROPERTY(int limit READ limit NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QStringList exhausted READ exhaustedIds NOTIFY changed)
public:
    InboxPager(ServiceContainer &container, InboxAccountFilter &filter, QObject *parent = nullptr);

    const InboxPagerState &state() const { return _state; }
    int limit() const { return _state.limit; }
    bool loading() const { return _state.loading; }
    QStringList exhaustedIds() const;

    // Whether the list can grow, given how many messages it shows and the accounts it shows.
    Q_INVOKABLE bool hasMore(int count, const QStringList &accountIds) const;
    // Grows the list: more of the cache, or older mail from the servers. Never fails; a call while
    // a fetch runs does nothing.
    QCoro::Task<> loadMore(int count);
    // loadMore for QML, not waited for.
    Q_INVOKABLE void startLoadMore(int count);

    // Whether an inbox list is on screen to follow the limit (set by its owner). While one is, a
    // raised limit keeps `loading` until a list of that limit is in: until then the shown count is
    // below the limit and a further scroll would ask the servers for mail the cache holds.
    void setListFollowed(std::function<bool()> followed) { _followed = std::move(followed); }
    // An inbox list asked the cache with `limit` (and got its answer, or failed).
    void listed(int limit);

Q_SIGNALS:
    // Every state change.
    void changed();
    // Only when the limit changed: the inbox values follow this alone.
    void limitChanged();

private:
    enum class Outcome { more, exhausted, unlisted, skipped };
    void _setState(InboxPagerState state);
    // The last successful sync of the account as the sync status has it.
    std::optional<qint64> _lastSynced(const QString &accountId) const;
    // Accounts of `_unlisted` whose sync went through since leave `exhausted`.
    void _resetSynced();
    QCoro::Task<Outcome> _loadOlder(EmailAccount account);

    // The new state with `limit`, loading until the list has it when a list follows.
    InboxPagerState _raised(int limit, QSet<QString> exhausted) const;

    ServiceContainer &_container;
    InboxAccountFilter &_filter;
    InboxPagerState _state;
    std::function<bool()> _followed;
    // The limit a followed list has not shown yet.
    std::optional<int> _awaited;
    // Accounts exhausted for want of cached folders, with their last successful sync then.
    QHash<QString, std::optional<qint64>> _unlisted;
    bool _followsSyncs = false;
};

} // namespace velmo
