/*
 * Implements the page entries and the list model of one page stack, which the router edits and QML
 * draws. Each RouteEntry takes a key from a counter that only grows. RouteStack owns its entries
 * by parenting and exposes them with entry, key and location roles. Every removal goes through
 * truncate, which signals the model rows and the count and defers deletion. replaceWith keeps the
 * longest unchanged prefix, so pages that stay keep their objects.
 */
#include "ui/navigation/route_entry.h"

#include "ui/navigation/route_extra.h"

namespace velmo {

// Keys start at 1 and each new entry takes the next, so a rebuilt entry differs from a kept one
// even at the same location.
int RouteEntry::_nextKey = 1;

RouteEntry::RouteEntry(Spec spec, QObject *parent) : QObject(parent), _key(_nextKey++), _spec(std::move(spec))
{
}

void RouteEntry::setCanPop(bool canPop)
{
    if (_canPop == canPop)
        return;
    _canPop = canPop;
    Q_EMIT canPopChanged();
}

void RouteEntry::setCanQuit(bool canQuit)
{
    if (_canQuit == canQuit)
        return;
    _canQuit = canQuit;
    Q_EMIT canQuitChanged();
}

QStringList RouteEntry::parameterLines() const
{
    QStringList lines;
    for (auto it = _spec.properties.cbegin(); it != _spec.properties.cend(); ++it) {
        QString value;
        // A compose request shows as its mode's name plus any restored draft's subject; every
        // other value goes through toString.
        if (it.value().metaType() == QMetaType::fromType<ComposeRequest>()) {
            const auto request = it.value().value<ComposeRequest>();
            static const char *const modes[] = {"blank", "reply", "replyAll", "forward"};
            // The mode's integer value indexes the four names in order.
            value = QString::fromLatin1(modes[int(request.mode)]);
            if (request.restore)
                value += QStringLiteral(", restoring \"") + request.restore->subject + u'"';
        } else {
            value = it.value().toString();
        }
        lines.append(it.key() + QStringLiteral(": ") + value);
    }
    return lines;
}

RouteStack::RouteStack(QObject *parent) : QAbstractListModel(parent)
{
}

RouteStack::~RouteStack() = default;

int RouteStack::rowCount(const QModelIndex &parent) const
{
    // A flat list: children of any valid index have no rows.
    return parent.isValid() ? 0 : int(_entries.size());
}

QVariant RouteStack::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= _entries.size())
        return {};
    RouteEntry *entry = _entries.at(index.row());
    switch (role) {
    case EntryRole:
        return QVariant::fromValue(entry);
    case KeyRole:
        return entry->key();
    case LocationRole:
    // The display role shares the location.
    case Qt::DisplayRole:
        return entry->location();
    default:
        return {};
    }
}

QHash<int, QByteArray> RouteStack::roleNames() const
{
    return {{EntryRole, "entry"}, {KeyRole, "key"}, {LocationRole, "location"}};
}

QStringList RouteStack::locations() const
{
    QStringList out;
    for (const RouteEntry *e : _entries)
        out.append(e->location());
    return out;
}

void RouteStack::push(RouteEntry *entry)
{
    // Parenting makes the stack the entry's owner.
    entry->setParent(this);
    beginInsertRows({}, int(_entries.size()), int(_entries.size()));
    _entries.append(entry);
    endInsertRows();
    Q_EMIT countChanged();
}

void RouteStack::popTop()
{
    if (_entries.isEmpty())
        return;
    truncate(int(_entries.size()) - 1);
}

void RouteStack::truncate(int count)
{
    // Negative counts clamp to 0; a count at or above the size removes nothing and signals
    // nothing.
    count = std::max(0, count);
    if (count >= _entries.size())
        return;
    beginRemoveRows({}, count, int(_entries.size()) - 1);
    const QList<RouteEntry *> gone = _entries.mid(count);
    // Removed from the list between beginRemoveRows and endRemoveRows, so views see the rows go at
    // that point.
    _entries.resize(count);
    endRemoveRows();
    // The page of an entry may still be unwinding a signal of it (a button that popped it).
    for (RouteEntry *entry : gone)
        entry->deleteLater();
    Q_EMIT countChanged();
}

void RouteStack::replaceWith(const QList<RouteEntry::Spec> &specs)
{
    int kept = 0;
    // Stops at the first spec whose location or properties differ, or at any fullscreen dialog,
    // which is always recreated. Example: entries /a, /b, /c and specs /a, /d keep 1, truncate to
    // /a and push /d.
    while (kept < _entries.size() && kept < specs.size() && _entries[kept]->location() == specs[kept].location
           && _entries[kept]->properties() == specs[kept].properties && !specs[kept].fullscreenDialog)
        ++kept;
    truncate(kept);
    for (int i = kept; i < specs.size(); ++i)
        push(new RouteEntry(specs[i]));
}

} // namespace velmo
