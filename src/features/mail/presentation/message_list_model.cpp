/*
 * Turns a cached message list into the rows of a QML list (day headers, conversations, thread
 * entries) and keeps them in step with the selection, the accounts, pending actions and the reader
 * pane. Every input change ends in _rebuild. _rebuild lays the pending intents over the cache's
 * messages, builds rows with buildMessageRows and hands them to _apply. _apply compares old and
 * new rows by key and emits removals, moves, inserts and dataChanged, so delegates keep their
 * state. The reader pane asks the model for a successor when its message goes. Swipes and trash go
 * through MessageActionRunner.
 */
#include "features/mail/presentation/message_list_model.h"

#include "core/async/guarded.h"
#include "core/async/held_work.h"

#include "core/async/async.h"
#include "core/container/service_container.h"
#include "core/logging/log.h"
#include "features/accounts/data/accounts_controller.h"
#include "features/mail/data/pending_actions.h"
#include "features/mail/presentation/inbox_pager.h"
#include "features/mail/presentation/mail_screen_state.h"
#include "features/mail/presentation/mail_values.h"
#include "features/mail/presentation/message_selection.h"
#include "features/mail/presentation/qml_message_item.h"
#include "features/mail/presentation/reader_pane_scope.h"
#include "shared/domain/relative_date.h"
#include "shared/domain/shown_text.h"
#include "ui/app_clock.h"

#include <QDateTime>

#include <algorithm>

namespace velmo {

namespace {

ServiceContainer &app()
{
    return ServiceContainer::instance();
}

// Archived or trashed messages are offered a way back to the inbox; swipeRemove and RestoresRole
// both use this.
bool restores(const MessageItem &item)
{
    return item.role == MailboxRole::archive || item.role == MailboxRole::trash;
}

bool sentOrDraft(const MessageItem &item)
{
    return item.role == MailboxRole::sent || item.role == MailboxRole::drafts;
}

} // namespace

// Each follow step does nothing when its service is not registered in the container, so the model
// also works without them.
MessageListModel::MessageListModel(QObject *parent) : QAbstractListModel(parent)
{
    _followSelection();
    _followAccounts();
    _followPending();
}

MessageListModel::~MessageListModel()
{
    // The pane holds a successor callback that captures this, so it must be cleared before the
    // model dies.
    if (_pane)
        _pane->clearSuccessor(this);
}

int MessageListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: no index has children.
    return parent.isValid() ? 0 : int(_rows.size());
}

QHash<int, QByteArray> MessageListModel::roleNames() const
{
    return {
        {KindRole, "kind"},
        {KeyRole, "key"},
        {DayTextRole, "dayText"},
        {MessageRole, "message"},
        {TitleRole, "title"},
        {SubjectRole, "subject"},
        {PreviewRole, "preview"},
        {DateRole, "date"},
        {UnreadRole, "unread"},
        {OutgoingRole, "outgoing"},
        {AvatarNameRole, "avatarName"},
        {AvatarAddressRole, "avatarAddress"},
        {AccountLabelRole, "accountLabel"},
        {CategoryRole, "category"},
        {CodeRole, "code"},
        {HasAttachmentsRole, "hasAttachments"},
        {FlaggedRole, "flagged"},
        {ThreadSizeRole, "threadSize"},
        {ExpandableRole, "expandable"},
        {ExpandedRole, "expanded"},
        {RestoresRole, "restores"},
        {SelectingRole, "selecting"},
        {SelectedRole, "selected"},
        {ActiveRole, "active"},
        {MessageCountRole, "messageCount"},
        {SentOrDraftRole, "sentOrDraft"},
    };
}

QVariant MessageListModel::data(const QModelIndex &index, int role) const
{
    // Out-of-range or invalid indexes yield an empty QVariant rather than touching _rows.
    if (!index.isValid() || index.row() < 0 || index.row() >= _rows.size())
        return {};
    const MessageRow &row = _rows.at(index.row());
    switch (role) {
    case KindRole:
        switch (row.kind) {
        case MessageRow::Kind::day:
            return QStringLiteral("day");
        case MessageRow::Kind::conversation:
            return QStringLiteral("conversation");
        case MessageRow::Kind::thread:
            return QStringLiteral("thread");
        }
        return {};
    case KeyRole:
        return row.key;
    case DayTextRole:
        return row.dayText;
    default:
        break;
    }
    // Day rows carry no messages, so every message-based role below is empty for them.
    if (row.messages.isEmpty())
        return {};
    // A row's first message stands for the whole row in every message-based role.
    const MessageItem &first = row.first();
    switch (role) {
    case MessageRole:
        return toQml(first);
    case TitleRole:
        return row.title;
    case SubjectRole:
        return first.summary.subject.isEmpty() ? QStringLiteral("(без темы)") : isolatedText(first.summary.subject);
    case PreviewRole:
        return first.summary.preview;
    case DateRole:
        return row.date;
    case UnreadRole:
        return !first.summary.seen;
    case OutgoingRole:
        return row.outgoing;
    case AvatarNameRole:
        return row.avatarName;
    case AvatarAddressRole:
        return row.avatarAddress;
    case AccountLabelRole:
        return row.accountLabel;
    case CategoryRole:
        return int(first.category);
    case CodeRole:
        return first.code.value_or(QString());
    case HasAttachmentsRole:
        return first.summary.hasAttachments;
    case FlaggedRole:
        return first.summary.flagged;
    case ThreadSizeRole:
        return first.threadSize;
    case ExpandableRole:
        return row.expandable;
    case ExpandedRole:
        return row.expanded;
    case RestoresRole:
        return restores(first);
    case SelectingRole:
        return _selecting;
    case SelectedRole: {
        MessageSelection *s = _selection();
        // A row counts as selected only while selection mode is on and its first message's key is
        // in the selection.
        return _selecting && s && s->contains(first.ref.key());
    }
    case ActiveRole:
        // Only conversation rows can be active; an empty active key never matches.
        return row.kind == MessageRow::Kind::conversation && !_activeKey.isEmpty() && _activeKey == row.key;
    case MessageCountRole:
        return int(row.messages.size());
    case SentOrDraftRole:
        // The user's own mail: the classifier's categories are for what arrives.
        return sentOrDraft(first);
    default:
        return {};
    }
}

// ---- inputs ----

void MessageListModel::setSource(MessageListValue *source)
{
    if (_source == source)
        return;
    // The old source's change connection is cut before switching, so its late changes cannot
    // overwrite the new list.
    disconnect(_sourceWatch);
    _source = source;
    if (_source) {
        // The lambda checks _source again because a change may arrive while no source is set.
        _sourceWatch = connect(_source, &CacheValueHandle::changed, this, [this] {
            if (_source)
                setMessages(_source->messages());
        });
        // Clearing the source sets no messages, so the last rows stay shown.
        setMessages(_source->messages());
    }
    Q_EMIT sourceChanged();
}

void MessageListModel::setShowCategory(bool show)
{
    if (_showCategory == show)
        return;
    _showCategory = show;
    Q_EMIT showCategoryChanged();
}

void MessageListModel::setReaderPane(ReaderPaneScope *pane)
{
    if (_pane == pane)
        return;
    disconnect(_paneWatch);
    // The old pane's successor callback captures this and is cleared before the pane is replaced.
    if (_pane)
        _pane->clearSuccessor(this);
    _pane = pane;
    if (_pane) {
        _paneWatch = connect(_pane, &ReaderPaneScope::openChanged, this, &MessageListModel::_openChanged);
        // The pane calls back into _successorOf to learn which message to open after its current
        // one goes.
        _pane->setSuccessor(this, [this](const QString &key) { return _successorOf(key); });
    }
    // Aligns the active row with the new pane's open key, or with none when the pane is cleared.
    _openChanged();
    Q_EMIT readerPaneChanged();
}

void MessageListModel::_openChanged()
{
    const QString key = _pane ? _pane->openKey() : QString();
    if (key == _activeKey)
        return;
    const QString before = _activeKey;
    _activeKey = key;
    // Both the previously active row and the newly active one are refreshed; rowOfKey gives -1 for
    // an empty or missing key, which is skipped.
    for (const QString &k : {before, key}) {
        const int row = rowOfKey(k);
        if (row >= 0)
            Q_EMIT dataChanged(index(row), index(row), {ActiveRole});
    }
}

MessageSelection *MessageListModel::_selection() const
{
    return _watchedSelection;
}

bool MessageListModel::selecting() const
{
    return _selecting;
}

void MessageListModel::_followSelection()
{
    ServiceContainer &c = app();
    // The has check avoids a throwing lookup when no screen state exists; the try covers failures
    // while connecting.
    if (!c.has<MailScreenState>())
        return;
    try {
        MessageSelection *selection = c.get<MailScreenState>()->selection();
        _watchedSelection = selection;
        // Taken once here; afterwards only nonEmptyChanged updates it.
        _selecting = selection->nonEmpty();
        connect(selection, &MessageSelection::changed, this, &MessageListModel::_selectionChanged);
        connect(selection, &MessageSelection::nonEmptyChanged, this, [this] {
            // For example, selecting the first message turns selecting on, and clearing the last
            // one turns it off; repeated signals with no change are ignored.
            const bool now = _watchedSelection && _watchedSelection->nonEmpty();
            if (now == _selecting)
                return;
            _selecting = now;
            // Every row's checkbox appears or disappears together, so the whole range is refreshed
            // in one signal.
            if (!_rows.isEmpty())
                Q_EMIT dataChanged(index(0), index(int(_rows.size()) - 1), {SelectingRole, SelectedRole});
            Q_EMIT selectingChanged();
        });
    } catch (...) {
        logFailure(lcScreens(), QStringLiteral("message selection"), std::current_exception());
    }
}

void MessageListModel::_selectionChanged(const QStringList &keys)
{
    // Rows are told by their first message's key; a change of only folded messages shows nowhere.
    for (const QString &key : keys) {
        const int row = rowOfKey(key);
        if (row >= 0)
            Q_EMIT dataChanged(index(row), index(row), {SelectedRole});
    }
}

void MessageListModel::_followAccounts()
{
    ServiceContainer &c = app();
    if (!c.has<AccountsController>())
        return;
    try {
        std::shared_ptr<AccountsController> accounts = c.get<AccountsController>();
        // The lambda keeps only a weak reference to the controller; after it is gone, a late
        // signal does nothing.
        const auto read = [this, weak = std::weak_ptr<AccountsController>(accounts)] {
            std::shared_ptr<AccountsController> a = weak.lock();
            if (!a)
                return;
            QHash<QString, QString> labels;
            QSet<QString> own;
            for (const EmailAccount &account : a->state()) {
                // Own addresses are stored lower-cased, so comparisons against them ignore case.
                own.insert(account.email.toLower());
                // Labels are collected only with two or more accounts, so with a single account
                // the map stays empty.
                if (a->state().size() >= 2)
                    labels.insert(account.id, account.email);
            }
            // An accounts signal that changes neither labels nor own addresses causes no rebuild.
            if (labels == _accountLabels && own == _ownAddresses)
                return;
            _accountLabels = std::move(labels);
            _ownAddresses = std::move(own);
            // Bumping the counter makes _rebuild build rows from scratch instead of reusing the
            // previous rows, since labels and ownership may differ.
            ++_inputs;
            _rebuild();
        };
        read();
        connect(accounts.get(), &AccountsController::changed, this, read);
    } catch (...) {
        logFailure(lcScreens(), QStringLiteral("account list"), std::current_exception());
    }
}

void MessageListModel::_followPending()
{
    // find gives null when no pending actions are registered; the model then shows the cache as it
    // is.
    const std::shared_ptr<PendingActions> pending = app().find<PendingActions>();
    if (!pending)
        return;
    _pending = pending;
    // What is on its way to the server shows as the user left it: removed mail stays away, a read
    // or flag mark stays; a removal that was undone or refused shows the message again.
    connect(pending.get(), &PendingActions::changed, this, [this](const QStringList &keys) {
        // Rebuilds only when a changed key belongs to one of this list's messages, so other lists'
        // actions cost nothing here.
        const bool ours = std::any_of(_messages.cbegin(), _messages.cend(),
                                      [&keys](const MessageItem &m) { return keys.contains(m.ref.key()); });
        if (ours)
            _rebuild();
    });
}

void MessageListModel::setMessages(QList<MessageItem> messages)
{
    // Rows are rebuilt even for an equal list, so pending intents are laid over again; only a real
    // change emits messagesChanged.
    const bool same = messages == _messages;
    _messages = std::move(messages);
    _rebuild();
    if (!same)
        Q_EMIT messagesChanged();
}

QVariantList MessageListModel::allMessages() const
{
    // All messages are returned as the cache gave them, hidden and folded ones included.
    return toQml(_messages);
}

// ---- rows ----

void MessageListModel::_rebuild()
{
    // The user's intent over the cache's rows.
    _hidden.clear();
    QList<MessageItem> shown = _messages;
    const std::shared_ptr<PendingActions> pending = _pending.lock();
    // With no pending actions, shown stays an exact copy of the cache's messages.
    if (pending && !pending->empty()) {
        for (qsizetype i = 0; i < _messages.size(); ++i) {
            const MessageItem &m = _messages.at(i);
            if (!pending->holds(m.ref))
                continue;
            // A message being removed is hidden by key; its copy in shown is still replaced by the
            // intended one.
            if (pending->removing(m.ref))
                _hidden.insert(m.ref.key());
            // shown gives the message as the pending marks leave it, for example already read
            // while MarkRead is on its way.
            MessageItem intended = pending->shown(m);
            if (!(intended == m))
                shown[i] = std::move(intended);
        }
    }
    MessageRowsInput input;
    input.hidden = _hidden;
    input.expanded = _expanded;
    input.accountLabels = _accountLabels;
    input.ownAddresses = _ownAddresses;
    input.nowMs = appClock(app()).nowMs();
    const QDate today = QDateTime::fromMSecsSinceEpoch(input.nowMs, input.zone).date();
    // The previous rows are reused only when the day, the time zone and the input counter are
    // unchanged; otherwise day texts, dates or labels could differ, and rows are built fresh.
    if (today == _rowsDay && input.zone == _rowsZone && _rowsInputs == _inputs) {
        // These point into the current rows, which buildMessageRows reads before _apply replaces
        // them.
        input.previous = &_rows;
        input.previousIndex = &_keyIndex();
    }
    QList<MessageRow> next = buildMessageRows(shown, input);
    _rowsDay = today;
    _rowsZone = input.zone;
    _rowsInputs = _inputs;
    _apply(std::move(next));
    // Rescheduled after every rebuild, so the timer always targets the midnight after the latest
    // build.
    _scheduleMidnight();
}

void MessageListModel::_scheduleMidnight()
{
    // "Сегодня" turns into "Вчера" and times into "вчера" at midnight, with no new mail.
    if (_rows.isEmpty()) {
        _midnight.reset();
        return;
    }
    Clock &clock = appClock(app());
    const qint64 now = clock.nowMs();
    const QTimeZone zone = QTimeZone::systemTimeZone();
    const QDate today = QDateTime::fromMSecsSinceEpoch(now, zone).date();
    // One second past midnight makes the rebuild land on the new day. For example, at 23:59:30 the
    // timer fires 31 seconds later.
    const qint64 next = today.addDays(1).startOfDay(zone).toMSecsSinceEpoch() + 1000;
    // The one-second floor keeps a clock at or past the target from scheduling an immediate tight
    // loop.
    _midnight = clock.singleShot(std::max<qint64>(next - now, 1000), [this] { _rebuild(); });
}

namespace {

// Most rows a sync compares are equal; the others mostly differ in what the cheap fields hold (a
// flag, the date, the thread's size), so those are looked at before whole messages.
bool sameRow(const MessageRow &a, const MessageRow &b)
{
    // Cheap fields first: a count, expansion or date difference rules out equality without
    // comparing whole messages.
    if (a.messages.size() != b.messages.size() || a.expanded != b.expanded || a.date != b.date)
        return false;
    if (!a.messages.isEmpty()) {
        const MailSummary &x = a.messages.first().summary;
        const MailSummary &y = b.messages.first().summary;
        if (x.seen != y.seen || x.flagged != y.flagged || x.date != y.date
            || a.messages.first().threadSize != b.messages.first().threadSize)
            return false;
    }
    // The full comparison only runs when every cheap field matched.
    return a == b;
}

// The roles whose data differ between two rows of one key (the selection's and the pane's roles
// follow the key and stay). Empty when only folded messages changed: nothing a row shows moved.
QList<int> changedRoles(const MessageRow &a, const MessageRow &b)
{
    using R = MessageListModel::Role;
    QList<int> roles;
    const auto mark = [&roles](bool differs, R role) {
        if (differs)
            roles.append(role);
    };
    mark(a.kind != b.kind, R::KindRole);
    mark(a.dayText != b.dayText, R::DayTextRole);
    mark(a.title != b.title, R::TitleRole);
    mark(a.date != b.date, R::DateRole);
    mark(a.outgoing != b.outgoing, R::OutgoingRole);
    mark(a.avatarName != b.avatarName, R::AvatarNameRole);
    mark(a.avatarAddress != b.avatarAddress, R::AvatarAddressRole);
    mark(a.accountLabel != b.accountLabel, R::AccountLabelRole);
    mark(a.expandable != b.expandable, R::ExpandableRole);
    mark(a.expanded != b.expanded, R::ExpandedRole);
    mark(a.messages.size() != b.messages.size(), R::MessageCountRole);
    // If one row has messages and the other none, every message-based role is marked; if both are
    // empty, only row-level roles can have changed.
    if (a.messages.isEmpty() || b.messages.isEmpty()) {
        if (a.messages.isEmpty() != b.messages.isEmpty())
            roles << R::MessageRole << R::SubjectRole << R::PreviewRole << R::UnreadRole << R::CategoryRole
                  << R::CodeRole << R::HasAttachmentsRole << R::FlaggedRole << R::ThreadSizeRole << R::RestoresRole
                  << R::SentOrDraftRole;
        return roles;
    }
    const MessageItem &x = a.first();
    const MessageItem &y = b.first();
    // Equal first messages mean only row-level roles can differ; a change in folded messages alone
    // shows as nothing beyond MessageCountRole.
    if (x == y)
        return roles;
    // MessageRole carries the whole first message to QML, so it is marked whenever that message
    // differs at all.
    roles.append(R::MessageRole);
    mark(x.summary.subject != y.summary.subject, R::SubjectRole);
    mark(x.summary.preview != y.summary.preview, R::PreviewRole);
    mark(x.summary.seen != y.summary.seen, R::UnreadRole);
    mark(x.category != y.category, R::CategoryRole);
    mark(x.code != y.code, R::CodeRole);
    mark(x.summary.hasAttachments != y.summary.hasAttachments, R::HasAttachmentsRole);
    mark(x.summary.flagged != y.summary.flagged, R::FlaggedRole);
    mark(x.threadSize != y.threadSize, R::ThreadSizeRole);
    mark(restores(x) != restores(y), R::RestoresRole);
    mark(sentOrDraft(x) != sentOrDraft(y), R::SentOrDraftRole);
    return roles;
}

} // namespace

int MessageListModel::_conversationRowOf(const QString &messageKey) const
{
    // An empty key never matches, so nothing is open and no conversation is found.
    if (messageKey.isEmpty())
        return -1;
    // A conversation row's key is its first message's key, so a direct lookup finds most cases
    // without scanning.
    const int row = rowOfKey(messageKey);
    if (isConversation(row))
        return row;
    // A folded message is found by scanning every conversation's messages; the result is the row
    // that holds it.
    for (int r = 0; r < _rows.size(); ++r) {
        if (!isConversation(r))
            continue;
        for (const MessageItem &m : _rows.at(r).messages)
            if (m.ref.key() == messageKey)
                return r;
    }
    return -1;
}

std::optional<MessageRef> MessageListModel::_successorAt(int row, const QString &gone) const
{
    // A row qualifies only as a conversation that does not contain the message being left.
    const auto usable = [&](int r) {
        if (!isConversation(r))
            return false;
        for (const MessageItem &m : _rows.at(r).messages)
            if (m.ref.key() == gone)
                return false;
        return true;
    };
    // Forward from row, then backward from row - 1. For example, row 5 of 10 rows tries 5 to 9,
    // then 4 down to 0. The clamps keep out-of-range starts within the list.
    for (int r = std::max(0, row); r < _rows.size(); ++r)
        if (usable(r))
            return _rows.at(r).first().ref;
    for (int r = std::min(row, int(_rows.size())) - 1; r >= 0; --r)
        if (usable(r))
            return _rows.at(r).first().ref;
    return std::nullopt;
}

std::optional<MessageRef> MessageListModel::_successorOf(const QString &messageKey) const
{
    const int row = _conversationRowOf(messageKey);
    if (row < 0)
        return std::nullopt;
    // Starts after the message's own conversation, so the next conversation down is preferred over
    // the one above.
    return _successorAt(row + 1, messageKey);
}

bool MessageListModel::_removedByUser(const QString &messageKey) const
{
    // Hidden keys come from pending removals seen at the last rebuild; the pending check also
    // catches removals registered since.
    if (_hidden.contains(messageKey))
        return true;
    const std::optional<MessageRef> ref = messageRefFromKey(messageKey);
    const std::shared_ptr<PendingActions> pending = _pending.lock();
    return ref && pending && pending->removing(*ref);
}

void MessageListModel::_apply(QList<MessageRow> next)
{
    const int before = int(_rows.size());
    // The conversations around the message open beside the list, nearest first, in case the user
    // removed it meanwhile: the first one still there takes its place.
    const int openRow = _pane ? _conversationRowOf(_activeKey) : -1;
    QStringList around;
    if (openRow >= 0) {
        // Neighbours are listed below first and then above, nearest first in each direction, which
        // sets the replacement order.
        for (int r = openRow + 1; r < _rows.size(); ++r)
            if (isConversation(r))
                around.append(_rows.at(r).key);
        for (int r = openRow - 1; r >= 0; --r)
            if (isConversation(r))
                around.append(_rows.at(r).key);
    }
    QSet<QString> nextKeys;
    nextKeys.reserve(next.size());
    for (const MessageRow &r : next)
        nextKeys.insert(r.key);

    // 1. Rows that are gone, in ranges from the end.
    for (int i = int(_rows.size()) - 1; i >= 0;) {
        if (nextKeys.contains(_rows.at(i).key)) {
            --i;
            continue;
        }
        int first = i;
        while (first > 0 && !nextKeys.contains(_rows.at(first - 1).key))
            --first;
        beginRemoveRows({}, first, i);
        _rows.remove(first, i - first + 1);
        endRemoveRows();
        i = first - 1;
    }

    // 2. Walk the new order: keep, move up, or insert runs of new rows. A row taken from `next` is
    // moved out of it: only later positions of `next` are read after that.
    QSet<QString> currentKeys;
    // After step 1 every remaining row's key also occurs in next, so a key found here lies
    // somewhere in next.
    currentKeys.reserve(_rows.size());
    for (const MessageRow &r : std::as_const(_rows))
        currentKeys.insert(r.key);
    // Rows whose shown data changed, with the roles that did.
    QList<std::pair<int, QList<int>>> changed;
    const auto update = [&](int i) {
        if (sameRow(_rows.at(i), next.at(i)))
            return;
        QList<int> roles = changedRoles(_rows.at(i), next.at(i));
        _rows[i] = std::move(next[i]);
        if (!roles.isEmpty())
            changed.append({i, std::move(roles)});
    };
    for (int i = 0; i < next.size();) {
        // Same key at the same position: the row stays put and only its data may change.
        if (i < _rows.size() && _rows.at(i).key == next.at(i).key) {
            update(i);
            ++i;
            continue;
        }
        // A key present but not at i must sit further down, since every position before i already
        // matches next.
        if (currentKeys.contains(next.at(i).key)) {
            int from = i + 1;
            // This search always ends, because the key is known to lie at a position after i.
            while (_rows.at(from).key != next.at(i).key)
                ++from;
            beginMoveRows({}, from, from, {}, i);
            _rows.move(from, i);
            endMoveRows();
            update(i);
            ++i;
            continue;
        }
        // Consecutive new keys are inserted with one begin/end pair instead of one per row.
        int end = i + 1;
        while (end < next.size() && !currentKeys.contains(next.at(end).key))
            ++end;
        beginInsertRows({}, i, end - 1);
        // Empty rows are inserted first and then filled by moving out of next, so each row's data
        // is copied only once.
        _rows.insert(i, end - i, MessageRow{});
        for (int k = i; k < end; ++k)
            _rows[k] = std::move(next[k]);
        endInsertRows();
        i = end;
    }
    // Positions shifted, so the key index is rebuilt on its next use.
    _rowIndexDirty = true;

    // 3. What changed in place, in ranges of rows next to each other with the same roles. A row is
    // only ever updated at its final position, so the positions are in order.
    for (qsizetype k = 0; k < changed.size();) {
        qsizetype end = k;
        while (end + 1 < changed.size() && changed.at(end + 1).first == changed.at(end).first + 1
               && changed.at(end + 1).second == changed.at(k).second)
            ++end;
        Q_EMIT dataChanged(index(changed.at(k).first), index(changed.at(end).first), changed.at(k).second);
        k = end + 1;
    }
    // countChanged follows only a real change in the row count, not moves or updates.
    if (int(_rows.size()) != before)
        Q_EMIT countChanged();

    // The open message went with a removal of the user's: the conversation now in its place opens.
    if (openRow >= 0 && _pane && _pane->openKey() == _activeKey && _conversationRowOf(_activeKey) < 0
        && _removedByUser(_activeKey)) {
        // The first neighbour still present takes the open message's place; with none left the
        // pane gets nullopt.
        for (const QString &key : std::as_const(around)) {
            const int row = rowOfKey(key);
            if (isConversation(row)) {
                _pane->replaceRemovedWith(_rows.at(row).first().ref);
                return;
            }
        }
        _pane->replaceRemovedWith(std::nullopt);
    }
}

const QHash<QString, int> &MessageListModel::_keyIndex() const
{
    // The index is rebuilt lazily from the rows after any change marked it dirty; duplicate keys
    // map to their last row.
    if (_rowIndexDirty) {
        _rowIndex.clear();
        _rowIndex.reserve(_rows.size());
        for (int i = 0; i < _rows.size(); ++i)
            _rowIndex.insert(_rows.at(i).key, i);
        _rowIndexDirty = false;
    }
    return _rowIndex;
}

int MessageListModel::rowOfKey(const QString &key) const
{
    if (key.isEmpty())
        return -1;
    return _keyIndex().value(key, -1);
}

QString MessageListModel::keyAt(int row) const
{
    // An out-of-range row gives an empty key, which rowOfKey treats as no row.
    return row >= 0 && row < _rows.size() ? _rows.at(row).key : QString();
}

bool MessageListModel::isConversation(int row) const
{
    return row >= 0 && row < _rows.size() && _rows.at(row).kind == MessageRow::Kind::conversation;
}

QVariant MessageListModel::itemAt(int row) const
{
    // Day rows and out-of-range rows give an empty QVariant.
    if (row < 0 || row >= _rows.size() || _rows.at(row).messages.isEmpty())
        return {};
    return toQml(_rows.at(row).first());
}

QVariantList MessageListModel::messagesAt(int row) const
{
    // Only conversation rows expose their messages; thread entries and day rows give an empty
    // list.
    if (!isConversation(row))
        return {};
    return toQml(_rows.at(row).messages);
}

int MessageListModel::nextConversation(int row, int step) const
{
    // A zero step asks only whether the row itself is a conversation.
    if (step == 0)
        return isConversation(row) ? row : -1;
    const int direction = step > 0 ? 1 : -1;
    int left = std::abs(step);
    int found = -1;
    // Counts conversations, skipping other rows. For example, with rows [day, conv, conv, day,
    // conv] and row 1, step 2 gives 4. When fewer than |step| conversations lie that way, the
    // farthest one found is returned, and -1 only when there is none.
    for (int r = row + direction; r >= 0 && r < _rows.size() && left > 0; r += direction) {
        if (isConversation(r)) {
            found = r;
            --left;
        }
    }
    return found;
}

QList<MessageItem> MessageListModel::_conversation(const QString &key) const
{
    const int row = rowOfKey(key);
    // Only a conversation row yields messages; any other key gives an empty list, which callers
    // treat as nothing to do.
    return isConversation(row) ? _rows.at(row).messages : QList<MessageItem>{};
}

// ---- threads and selection ----

void MessageListModel::toggleThread(int row)
{
    if (!isConversation(row) || !_rows.at(row).expandable)
        return;
    // Expansion is remembered per thread key, so it survives rebuilds and row moves.
    const QString thread = _rows.at(row).first().threadKey();
    // remove reports false when the thread was not expanded, in which case it is added instead.
    if (!_expanded.remove(thread))
        _expanded.insert(thread);
    _rebuild();
}

void MessageListModel::toggleSelection(int row)
{
    MessageSelection *selection = _selection();
    if (!selection || !isConversation(row))
        return;
    const MessageRow &r = _rows.at(row);
    // An unselected row adds only its first message; a selected row drops every message it holds.
    if (!selection->contains(r.first().ref.key())) {
        selection->toggle(r.first());
        return;
    }
    // The row stood for every one of them: none stays selected behind it.
    QSet<QString> drop;
    for (const MessageItem &m : r.messages)
        drop.insert(m.ref.key());
    QList<MessageItem> kept = selection->items();
    // Other rows' selections are kept and the rest replaces the selection in one call.
    kept.removeIf([&drop](const MessageItem &m) { return drop.contains(m.ref.key()); });
    selection->selectAll(kept);
}

void MessageListModel::selectRange(int fromRow, int toRow)
{
    MessageSelection *selection = _selection();
    if (!selection)
        return;
    // Both ends are sorted and clamped. For example, fromRow 7 and toRow 2 cover rows 2 to 7.
    const int lo = std::max(0, std::min(fromRow, toRow));
    const int hi = std::min(int(_rows.size()) - 1, std::max(fromRow, toRow));
    QList<MessageItem> items = selection->items();
    bool added = false;
    for (int r = lo; r <= hi; ++r) {
        if (!isConversation(r))
            continue;
        // Only each conversation's first message is added, matching how toggleSelection selects a
        // row.
        const MessageItem &first = _rows.at(r).first();
        if (!selection->contains(first.ref.key())) {
            items.append(first);
            added = true;
        }
    }
    // The selection is replaced only when the range added something, so an already selected range
    // sends no change.
    if (added)
        selection->selectAll(items);
}

void MessageListModel::selectAll()
{
    // Selects every cached message, folded and hidden ones included, not only the visible rows'
    // first messages.
    if (MessageSelection *selection = _selection())
        selection->selectAll(_messages);
}

bool MessageListModel::isOwn(const QVariant &message) const
{
    const std::optional<MessageItem> item = messageItemFrom(message);
    // Checked against the lower-cased own addresses collected from the accounts.
    return item && isOwnInThread(*item, _ownAddresses);
}

QString MessageListModel::shortDate(const QVariant &message) const
{
    const std::optional<MessageItem> item = messageItemFrom(message);
    // A value that cannot be read as a message gives an empty string.
    return item ? shortMailDate(item->summary.date, appClock(app()).nowMs(), QTimeZone::systemTimeZone()) : QString();
}

// ---- acting on mail ----

void MessageListModel::swipeRead(const QString &key)
{
    const QList<MessageItem> conversation = _conversation(key);
    if (conversation.isEmpty())
        return;
    // The first message decides the direction. For example, if it is unread, every unread message
    // in the conversation is marked read, and already read ones are left out.
    const bool read = !conversation.first().summary.seen;
    QList<MessageItem> changing;
    for (const MessageItem &m : conversation) {
        if (m.summary.seen != read)
            changing.append(m);
    }
    startHeld(_run(changing, read ? MessageAction::MarkRead : MessageAction::MarkUnread, true), lcScreens(),
              QStringLiteral("прочитано"));
}

void MessageListModel::swipeRemove(const QString &key)
{
    const QList<MessageItem> conversation = _conversation(key);
    if (conversation.isEmpty())
        return;
    // An archived or trashed conversation goes back to the inbox; anything else is archived.
    _remove(key, restores(conversation.first()) ? MessageAction::ToInbox : MessageAction::Archive, true);
}

void MessageListModel::trashConversation(const QString &key)
{
    // Trash goes through the plain run, not the swipe path, so it gets run's handling and bar.
    _remove(key, MessageAction::Trash, false);
}

void MessageListModel::_remove(const QString &key, MessageAction action, bool swiped)
{
    const QList<MessageItem> conversation = _conversation(key);
    if (conversation.isEmpty())
        return;
    // The runner holds the removal's intent from its first step: the conversation leaves the list
    // before any wait, and what is not removed after all shows again when the run ends.
    startHeld(_run(conversation, action, swiped), lcScreens(), QStringLiteral("убрать из списка"));
}

QCoro::Task<> MessageListModel::_run(QList<MessageItem> messages, MessageAction action, bool swiped)
{
    // Held as a QPointer so the wait can notice the model's destruction.
    const QPointer<MessageListModel> self(this);
    std::shared_ptr<MessageActionRunner> runner = MessageActionRunner::of(app());
    // The runner decides per message: an archived or trashed copy is not archived again, a Sent
    // copy is not moved into the inbox.
    QCoro::Task<> run = swiped ? runner->swipe(messages, action) : runner->run(messages, action);
    co_await guarded(self, std::move(run));
    // Emitted after every run that goes through here, read swipes included.
    Q_EMIT removalFinished();
}

} // namespace velmo
