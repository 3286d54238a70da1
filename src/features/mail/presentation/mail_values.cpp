/*
 * Gives QML (or C++) a per-screen QObject handle onto one of MailScreenState's shared cache
 * values. Each handle class keeps its own parameters and, in _find, turns them into the key it
 * asks the app container's state for. rebind looks the value up again whenever a parameter
 * changes, or once componentComplete runs for a handle made by QML. _attach swaps the watched
 * value, forwards its changed signal and moves the watcher count from the old value to the new
 * one. The accessors read the current result through _as and fall back to a static empty result
 * when there is none.
 */
#include "features/mail/presentation/mail_values.h"

#include "core/container/service_container.h"
#include "features/mail/presentation/mail_screen_state.h"
#include "features/mail/presentation/qml_message_item.h"
#include "shared/domain/mail_errors.h"
#include "shared/domain/shown_text.h"

namespace velmo {

namespace {

// Turns QML's empty text into none, so that "" reaches the all-accounts key rather than a key for
// an empty account id.
std::optional<QString> noneIfEmpty(const QString &text)
{
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

} // namespace

// ---- CacheValueHandle ----

CacheValueHandle::CacheValueHandle(QObject *parent) : QObject(parent)
{
}

CacheValueHandle::~CacheValueHandle()
{
    // The connection is cut before the watcher is given back, so no changed signal can reach a
    // handle that is being destroyed.
    disconnect(_watch);
    if (_value)
        _value->removeWatcher();
}

QString CacheValueHandle::errorText() const
{
    // Empty while the value has not failed, so QML can bind to it without checking failed first.
    return failed() ? describeMailError(failure()) : QString();
}

MailScreenState *CacheValueHandle::state()
{
    // Looked up on every call: before MailScreenState is registered this is null, and rebind then
    // detaches the handle.
    ServiceContainer &container = ServiceContainer::instance();
    if (!container.has<MailScreenState>())
        return nullptr;
    return container.get<MailScreenState>().get();
}

void CacheValueHandle::classBegin()
{
    // QML sets the properties one by one after this; while _completing holds, each setter's rebind
    // does nothing, and only the final key is looked up once in componentComplete.
    _completing = true;
}

void CacheValueHandle::componentComplete()
{
    _completing = false;
    rebind();
}

void CacheValueHandle::rebind()
{
    if (_completing)
        return;
    MailScreenState *s = state();
    // With no state, or a key that _find rejects, the handle watches nothing and its accessors
    // show the empty fallbacks.
    _attach(s ? _find(*s) : nullptr);
}

void CacheValueHandle::_attach(std::shared_ptr<CacheValueBase> value)
{
    // A rebind whose key has not changed gets the same shared_ptr back from the state's map, so it
    // adds no watcher and emits no signal.
    if (value == _value)
        return;
    disconnect(_watch);
    // Holding the old value here keeps it alive until its watcher is removed below, even when this
    // handle was its last owner.
    std::shared_ptr<CacheValueBase> previous = std::move(_value);
    _value = std::move(value);
    if (_value) {
        _watch = connect(_value.get(), &CacheValueBase::changed, this, &CacheValueHandle::changed);
        // May compute at once; connected first so that nothing is missed.
        _value->addWatcher();
    }
    if (previous)
        previous->removeWatcher();
    // Also emitted when detaching to null, so that QML rereads every accessor.
    Q_EMIT changed();
}

// ---- lists ----

const QList<MessageItem> &MessageListValue::messages() const
{
    // A static empty list keeps the returned reference valid while there is no value or no result
    // yet.
    static const QList<MessageItem> none;
    const std::optional<QList<MessageItem>> &items = _as<QList<MessageItem>>();
    return items ? *items : none;
}

QVariantList MessageListValue::qmlItems() const
{
    return toQml(messages());
}

// QML's constructor: bound once QML has set the parameters (componentComplete).
InboxMessagesValue::InboxMessagesValue(QObject *parent) : MessageListValue(parent)
{
}

// A handle made from C++ gets no componentComplete, so it binds at once.
InboxMessagesValue::InboxMessagesValue(std::optional<MailCategory> category, std::optional<QString> accountId,
                                       QObject *parent)
    : MessageListValue(parent), _category(category), _accountId(std::move(accountId))
{
    rebind();
}

void InboxMessagesValue::setKey(std::optional<MailCategory> category, std::optional<QString> accountId)
{
    // Stores "" as none, so both share one inbox key.
    if (accountId && accountId->isEmpty())
        accountId.reset();
    if (category == _category && accountId == _accountId)
        return;
    _category = category;
    _accountId = std::move(accountId);
    Q_EMIT parametersChanged();
    rebind();
}

void InboxMessagesValue::setCategoryIndex(int index)
{
    // Any index outside MailCategory, for example -1, selects no category, which is the inbox of
    // every category but spam.
    const bool known = index >= 0 && index < int(allMailCategories.size());
    setKey(known ? std::optional<MailCategory>(MailCategory(index)) : std::nullopt, _accountId);
}

void InboxMessagesValue::setAccountIdText(const QString &id)
{
    setKey(_category, noneIfEmpty(id));
}

std::shared_ptr<CacheValueBase> InboxMessagesValue::_find(MailScreenState &state)
{
    return state.inboxMessages(_category, _accountId);
}

FolderMessagesValue::FolderMessagesValue(QObject *parent) : MessageListValue(parent)
{
}

FolderMessagesValue::FolderMessagesValue(QString accountId, QString path, int limit, QObject *parent)
    : MessageListValue(parent), _accountId(std::move(accountId)), _path(std::move(path)), _limit(limit)
{
    rebind();
}

void FolderMessagesValue::setAccountId(const QString &id)
{
    if (id == _accountId)
        return;
    _accountId = id;
    Q_EMIT parametersChanged();
    rebind();
}

void FolderMessagesValue::setPath(const QString &path)
{
    if (path == _path)
        return;
    _path = path;
    Q_EMIT parametersChanged();
    rebind();
}

void FolderMessagesValue::setLimit(int limit)
{
    if (limit == _limit)
        return;
    _limit = limit;
    Q_EMIT parametersChanged();
    rebind();
}

std::shared_ptr<CacheValueBase> FolderMessagesValue::_find(MailScreenState &state)
{
    // Nothing is watched until both the account and the path are set. The limit is part of the
    // key, so a limit of 50 and one of 100 are two separate values.
    if (_accountId.isEmpty() || _path.isEmpty())
        return nullptr;
    return state.folderMessages(_accountId, _path, _limit);
}

ThreadValue::ThreadValue(QObject *parent) : MessageListValue(parent)
{
}

ThreadValue::ThreadValue(const MessageRef &ref, QObject *parent) : MessageListValue(parent), _key(ref.key())
{
    rebind();
}

void ThreadValue::setMessageKey(const QString &key)
{
    if (key == _key)
        return;
    _key = key;
    Q_EMIT parametersChanged();
    rebind();
}

std::shared_ptr<CacheValueBase> ThreadValue::_find(MailScreenState &state)
{
    // The key string is parsed back into a MessageRef; a key that does not parse leaves the handle
    // detached.
    const std::optional<MessageRef> ref = messageRefFromKey(_key);
    return ref ? state.thread(*ref) : nullptr;
}

SearchResultsValue::SearchResultsValue(QObject *parent) : MessageListValue(parent)
{
}

SearchResultsValue::SearchResultsValue(const QString &query, QObject *parent) : MessageListValue(parent), _query(query)
{
    rebind();
}

void SearchResultsValue::setQuery(const QString &query)
{
    if (query == _query)
        return;
    _query = query;
    Q_EMIT parametersChanged();
    rebind();
}

std::shared_ptr<CacheValueBase> SearchResultsValue::_find(MailScreenState &state)
{
    // An empty query searches nothing and watches no value.
    return _query.isEmpty() ? nullptr : state.searchResults(_query);
}

RecentCodesValue::RecentCodesValue(QObject *parent) : MessageListValue(parent)
{
    // This handle has no parameters, so it binds even from the QML constructor. The rebind in
    // componentComplete then finds the same kept value, which _attach ignores.
    rebind();
}

std::shared_ptr<CacheValueBase> RecentCodesValue::_find(MailScreenState &state)
{
    return state.recentCodes();
}

// ---- folders ----

FoldersValue::FoldersValue(QObject *parent) : CacheValueHandle(parent)
{
}

FoldersValue::FoldersValue(const QString &accountId, QObject *parent) : CacheValueHandle(parent), _accountId(accountId)
{
    rebind();
}

void FoldersValue::setAccountId(const QString &id)
{
    if (id == _accountId)
        return;
    _accountId = id;
    Q_EMIT parametersChanged();
    rebind();
}

const QList<MailFolder> &FoldersValue::folders() const
{
    static const QList<MailFolder> none;
    const auto &folders = _as<QList<MailFolder>>();
    return folders ? *folders : none;
}

QVariantList FoldersValue::qmlFolders() const
{
    QVariantList list;
    // Each folder becomes a map for QML, with its role given as the role's wire name.
    for (const MailFolder &f : folders()) {
        list.append(QVariantMap{{QStringLiteral("accountId"), f.accountId},
                                {QStringLiteral("path"), f.path},
                                {QStringLiteral("name"), f.name},
                                {QStringLiteral("role"), mailbox_role::wire(f.role)},
                                {QStringLiteral("unread"), f.unread}});
    }
    return list;
}

std::shared_ptr<CacheValueBase> FoldersValue::_find(MailScreenState &state)
{
    // Without an account there is no folder list to watch.
    return _accountId.isEmpty() ? nullptr : state.folders(_accountId);
}

// ---- counts ----

CategoryCountsValue::CategoryCountsValue(QObject *parent) : CacheValueHandle(parent)
{
}

CategoryCountsValue::CategoryCountsValue(std::optional<QString> accountId, bool unreadOnly, QObject *parent)
    : CacheValueHandle(parent), _accountId(std::move(accountId)), _unreadOnly(unreadOnly)
{
    rebind();
}

void CategoryCountsValue::setAccountIdText(const QString &id)
{
    // The text is normalised before it is compared, so "" after none counts as no change.
    const std::optional<QString> next = noneIfEmpty(id);
    if (next == _accountId)
        return;
    _accountId = next;
    Q_EMIT parametersChanged();
    rebind();
}

void CategoryCountsValue::setUnreadOnly(bool unreadOnly)
{
    if (unreadOnly == _unreadOnly)
        return;
    _unreadOnly = unreadOnly;
    Q_EMIT parametersChanged();
    rebind();
}

const QMap<MailCategory, int> &CategoryCountsValue::counts() const
{
    static const QMap<MailCategory, int> none;
    const auto &counts = _as<QMap<MailCategory, int>>();
    return counts ? *counts : none;
}

QVariantMap CategoryCountsValue::qmlCounts() const
{
    QVariantMap map;
    // Keys each count by the category's wire name, because QML maps take string keys.
    for (auto it = counts().cbegin(); it != counts().cend(); ++it)
        map.insert(wireName(it.key()), it.value());
    return map;
}

int CategoryCountsValue::countOf(int category) const
{
    // An index outside MailCategory counts 0, just as a category missing from the map does.
    if (category < 0 || category >= int(allMailCategories.size()))
        return 0;
    return counts().value(MailCategory(category), 0);
}

std::shared_ptr<CacheValueBase> CategoryCountsValue::_find(MailScreenState &state)
{
    return state.categoryCounts(_accountId, _unreadOnly);
}

// ---- one message ----

MessageItemValue::MessageItemValue(QObject *parent) : CacheValueHandle(parent)
{
}

MessageItemValue::MessageItemValue(const MessageRef &ref, QObject *parent) : CacheValueHandle(parent), _key(ref.key())
{
    rebind();
}

void MessageItemValue::setMessageKey(const QString &key)
{
    if (key == _key)
        return;
    _key = key;
    Q_EMIT parametersChanged();
    rebind();
}

std::optional<MessageItem> MessageItemValue::item() const
{
    const auto &value = _as<std::optional<MessageItem>>();
    // A value that is not computed yet and a message that is missing both give none.
    return value ? *value : std::nullopt;
}

QVariant MessageItemValue::qmlItem() const
{
    const std::optional<MessageItem> message = item();
    // A missing message still gives QML an object: an empty QmlMessageItem instead of an invalid
    // QVariant.
    return message ? toQml(*message) : QVariant::fromValue(QmlMessageItem());
}

std::shared_ptr<CacheValueBase> MessageItemValue::_find(MailScreenState &state)
{
    const std::optional<MessageRef> ref = messageRefFromKey(_key);
    return ref ? state.messageItem(*ref) : nullptr;
}

MessageBodyValue::MessageBodyValue(QObject *parent) : CacheValueHandle(parent)
{
}

MessageBodyValue::MessageBodyValue(const MessageRef &ref, QObject *parent) : CacheValueHandle(parent), _key(ref.key())
{
    rebind();
}

void MessageBodyValue::setMessageKey(const QString &key)
{
    if (key == _key)
        return;
    _key = key;
    Q_EMIT parametersChanged();
    rebind();
}

QVariantList MessageBodyValue::qmlAttachments() const
{
    QVariantList list;
    if (!body())
        return list;
    for (const AttachmentInfo &a : body()->attachments) {
        list.append(QVariantMap{{QStringLiteral("fetchId"), a.fetchId},
                                // Shown as it will be saved: no control may turn it around.
                                {QStringLiteral("fileName"), withoutBidiControls(a.fileName)},
                                {QStringLiteral("mediaType"), a.mediaType},
                                {QStringLiteral("size"), double(a.size.value_or(-1))}});
    }
    return list;
}

void MessageBodyValue::reload()
{
    // Does nothing while unbound. A body does not follow cache revisions, so this refresh is the
    // only way to recompute it while it is watched.
    if (value())
        value()->refresh();
}

std::shared_ptr<CacheValueBase> MessageBodyValue::_find(MailScreenState &state)
{
    const std::optional<MessageRef> ref = messageRefFromKey(_key);
    return ref ? state.messageBody(*ref) : nullptr;
}

} // namespace velmo
