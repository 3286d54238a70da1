/*
 * Counts, per account, mailbox and uid, the removals that hold a message back. hold increments the
 * count and returns a Hold that keeps the registry alive. The Hold's release or destructor
 * decrements it once; at zero the key is erased and released is emitted. contains and without read
 * the same map.
 */
#include "features/mail/data/pending_removals.h"

#include "core/container/service_container.h"

#include <utility>

namespace velmo {

PendingRemovals::Hold::Hold(std::shared_ptr<PendingRemovals> owner, MessageRef ref)
    : _owner(std::move(owner)), _ref(std::move(ref))
{
}

PendingRemovals::Hold::~Hold()
{
    release();
}

void PendingRemovals::Hold::release()
{
    if (!_owner)
        return;
    // std::exchange nulls _owner before the decrement, so a later release or the destructor does
    // nothing.
    const std::shared_ptr<PendingRemovals> owner = std::exchange(_owner, nullptr);
    owner->_release(_ref);
}

std::shared_ptr<PendingRemovals::Hold> PendingRemovals::hold(const MessageRef &ref)
{
    ++_held[_key(ref)];
    return std::make_shared<Hold>(shared_from_this(), ref);
}

void PendingRemovals::_release(const MessageRef &ref)
{
    const auto it = _held.find(_key(ref));
    // A key that is still counted above zero stays, so overlapping holds keep the message out
    // until the last one goes.
    if (it != _held.end() && --it->second <= 0) {
        _held.erase(it);
        Q_EMIT released();
    }
}

bool PendingRemovals::contains(const MessageRef &ref) const
{
    return _held.count(_key(ref)) > 0;
}

QList<qint64> PendingRemovals::without(const QString &accountId, const QString &path, QList<qint64> uids) const
{
    if (_held.empty())
        return uids;
    // Only exact matches of account, path and uid are filtered out.
    uids.removeIf([&](qint64 uid) { return _held.count(Key{accountId, path, uid}) > 0; });
    return uids;
}

void providePendingRemovals(ServiceContainer &container)
{
    // Providing again would drop a registry that already holds removals.
    if (container.created<PendingRemovals>())
        return;
    container.provide<PendingRemovals>([](ServiceContainer &) { return std::make_shared<PendingRemovals>(); });
}

} // namespace velmo
