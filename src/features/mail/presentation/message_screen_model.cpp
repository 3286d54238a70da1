#include "features/mail/presentation/message_screen_model.h"

#include "core/async/guarded.h"
#include "core/async/held_work.h"

#include "core/async/async.h"
#include "core/platform/native_channel_client.h"
#include "core/platform/native_channels.h"
#include "features/accounts/data/accounts_controller.h"
#include "features/mail/data/mail_actions.h"
#include "features/mail/data/message_loader.h"
#include "features/mail/presentation/inbox_pager.h"
#include "features/mail/presentation/mail_values.h"
#include "features/mail/presentation/message_action_runner.h"
#include "features/mail/presentation/message_actions_for.h"
#include "features/mail/presentation/qml_message_item.h"
#include "features/mail/presentation/reader_pane_scope.h"
#include "quillbase/text/mail_text.h"
#include "shared/domain/file_size.h"
#include "shared/domain/mail_errors.h"
#include "shared/domain/relative_date.h"

#include <QCoreApplication>
#include <QQmlEngine>
#include <QTimeZone>

namespace velmo {

ThreadSplit splitThread(const QList<MessageItem> &thread, const MessageRef &ref)
{
    for (qsizetype i = 0; i < thread.size(); ++i) {
        if (thread[i].ref == ref)
            return {thread.mid(0, i), thread.mid(i + 1)};
    }
    return {};
}

std::optional<QString> messageText(const std::optional<MessageBody> &body)
{
    if (!body)
        return std::nullopt;
    if (body->plain && !body->plain->trimmed().isEmpty())
        return *body->plain;
    if (body->html && !body->html->trimmed().isEmpty())
        return htmlToText(*body->html);
    return std::nullopt;
}

ComposeRequest replyRequest(ComposeMode mode, const MessageItem &item, const std::optional<MessageBody> &body)
{
    ComposeRequest r;
    r.mode = mode;
    r.original = item;
    // The quote is what the page showed, so mail with a blank plain part is quoted from its HTML.
    r.originalText = messageText(body).value_or(QString());
    if (body)
        r.originalAttachments = body->attachments;
    r.accountId = item.ref.accountId;
    return r;
}

bool isOwnMail(const MessageItem &item, const QSet<QString> &ownAddresses)
{
    return item.role == MailboxRole::sent || ownAddresses.contains(item.summary.from.email().toLower());
}

namespace {

QString contactsText(const QList<MailContact> &contacts)
{
    QStringList parts;
    for (const MailContact &c : contacts)
        parts.append(c.name() ? QStringLiteral("%1 <%2>").arg(*c.name(), c.email()) : c.email());
    return parts.join(QStringLiteral(", "));
}

QString cardSummary(const MessageItem &item)
{
    if (!item.summary.preview.isEmpty())
        return item.summary.preview;
    if (!item.summary.subject.isEmpty())
        return item.summary.subject;
    return QStringLiteral("(без текста)");
}

} // namespace

// ---- ThreadCardsModel

ThreadCardsModel::ThreadCardsModel(QObject *parent) : QAbstractListModel(parent) {}

int ThreadCardsModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(_rows.size()); }

QVariant ThreadCardsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= _rows.size())
        return {};
    const Row &r = _rows[index.row()];
    switch (role) {
    case KeyRole:
        return r.item.ref.key();
    case ItemRole:
        return toQml(r.item);
    case OwnRole:
        return r.own;
    case NameRole:
        return r.own ? QStringLiteral("Вы") : r.item.summary.from.displayName();
    case DateRole:
        return r.date;
    case SummaryRole:
        return cardSummary(r.item);
    default:
        return {};
    }
}

QHash<int, QByteArray> ThreadCardsModel::roleNames() const
{
    return {{KeyRole, "key"},   {ItemRole, "message"}, {OwnRole, "own"},
            {NameRole, "name"}, {DateRole, "date"},    {SummaryRole, "summary"}};
}

QStringList ThreadCardsModel::keys() const
{
    QStringList k;
    for (const Row &r : _rows)
        k.append(r.item.ref.key());
    return k;
}

void ThreadCardsModel::apply(const QList<Row> &rows)
{
    const int before = count();
    QSet<QString> wanted;
    for (const Row &r : rows)
        wanted.insert(r.item.ref.key());
    for (int i = int(_rows.size()) - 1; i >= 0; --i) {
        if (!wanted.contains(_rows[i].item.ref.key())) {
            beginRemoveRows({}, i, i);
            _rows.removeAt(i);
            endRemoveRows();
        }
    }
    for (int i = 0; i < rows.size(); ++i) {
        const QString key = rows[i].item.ref.key();
        int at = -1;
        for (int j = i; j < _rows.size(); ++j) {
            if (_rows[j].item.ref.key() == key) {
                at = j;
                break;
            }
        }
        if (at < 0) {
            beginInsertRows({}, i, i);
            _rows.insert(i, rows[i]);
            endInsertRows();
            continue;
        }
        if (at != i) {
            beginMoveRows({}, at, at, {}, i);
            _rows.move(at, i);
            endMoveRows();
        }
        if (!(_rows[i].item == rows[i].item) || _rows[i].own != rows[i].own || _rows[i].date != rows[i].date) {
            _rows[i] = rows[i];
            Q_EMIT dataChanged(index(i), index(i));
        }
    }
    if (count() != before)
        Q_EMIT countChanged();
}

// ---- MessageScreenModel

MessageScreenModel::MessageScreenModel(QObject *parent)
    : ScreenModel(parent), _earlier(new ThreadCardsModel(this)), _later(new ThreadCardsModel(this))
{
}

MessageScreenModel::~MessageScreenModel() = default;

void MessageScreenModel::setAccountId(const QString &id)
{
    if (id == _ref.accountId)
        return;
    setReference(MessageRef(id, _ref.mailbox, _ref.uid));
}

void MessageScreenModel::setMailbox(const QString &mailbox)
{
    if (mailbox == _ref.mailbox)
        return;
    setReference(MessageRef(_ref.accountId, mailbox, _ref.uid));
}

void MessageScreenModel::setUid(double uid)
{
    if (qint64(uid) == _ref.uid)
        return;
    setReference(MessageRef(_ref.accountId, _ref.mailbox, qint64(uid)));
}

void MessageScreenModel::setReference(const MessageRef &ref)
{
    if (ref == _ref && _itemValue)
        return;
    _ref = ref;
    // Another message is another screen: nothing of the previous one carries over.
    _shown.reset();
    _messageMarked = false;
    _threadMarked = false;
    _expanded.clear();
    _quoteShown.clear();
    _downloading.clear();
    Q_EMIT referenceChanged();
    _rebind();
}

QObject *MessageScreenModel::readerPane() const { return _pane.data(); }

void MessageScreenModel::setReaderPane(QObject *pane)
{
    auto *scope = qobject_cast<ReaderPaneScope *>(pane);
    if (scope == _pane)
        return;
    _pane = scope;
    Q_EMIT readerPaneChanged();
}

void MessageScreenModel::_rebind()
{
    delete _itemValue;
    delete _bodyValue;
    delete _threadValue;
    _itemValue = nullptr;
    _bodyValue = nullptr;
    _threadValue = nullptr;
    if (_ref.accountId.isEmpty() || _ref.mailbox.isEmpty() || _ref.uid <= 0) {
        Q_EMIT changed();
        Q_EMIT bodyChanged();
        _updateCards();
        return;
    }
    _itemValue = new MessageItemValue(_ref, this);
    _bodyValue = new MessageBodyValue(_ref, this);
    _threadValue = new ThreadValue(_ref, this);
    connect(_itemValue, &CacheValueHandle::changed, this, &MessageScreenModel::_onItem);
    connect(_bodyValue, &CacheValueHandle::changed, this, &MessageScreenModel::bodyChanged);
    connect(_threadValue, &CacheValueHandle::changed, this, &MessageScreenModel::_onThread);
    _onItem();
    Q_EMIT bodyChanged();
}

MessageScreenModel::PageState MessageScreenModel::pageState() const
{
    // A recompute keeps the message it had, so the page stays while a sync runs.
    if (_shown)
        return PageState::Content;
    if (!_itemValue)
        return PageState::Loading;
    if (_itemValue->failed())
        return PageState::Failed;
    if (_itemValue->missing())
        return PageState::Missing;
    return PageState::Loading;
}

QString MessageScreenModel::error() const { return _itemValue ? _itemValue->errorText() : QString(); }

QVariant MessageScreenModel::qmlItem() const { return _shown ? toQml(*_shown) : QVariant::fromValue(QmlMessageItem()); }

QString MessageScreenModel::subject() const
{
    if (!_shown)
        return {};
    return _shown->summary.subject.isEmpty() ? QStringLiteral("(без темы)") : _shown->summary.subject;
}

bool MessageScreenModel::inArchiveOrTrash() const
{
    return _shown && (_shown->role == MailboxRole::archive || _shown->role == MailboxRole::trash);
}

bool MessageScreenModel::canReplyAll() const
{
    return _shown && _shown->summary.to.size() + _shown->summary.cc.size() > 1;
}

QString MessageScreenModel::shortDate() const
{
    return _shown ? shortMailDate(_shown->summary.date, clock().nowMs(), QTimeZone::systemTimeZone()) : QString();
}

QString MessageScreenModel::recipientsLine() const
{
    if (!_shown)
        return {};
    QStringList names;
    for (const MailContact &c : _shown->summary.to)
        names.append(c.displayName());
    for (const MailContact &c : _shown->summary.cc)
        names.append(c.displayName());
    return QStringLiteral("кому: ") + (names.isEmpty() ? QStringLiteral("вам") : names.join(QStringLiteral(", ")));
}

QStringList MessageScreenModel::fieldLines() const
{
    if (!_shown)
        return {};
    const MailSummary &s = _shown->summary;
    QStringList lines{QStringLiteral("Кому: ") + contactsText(s.to)};
    if (!s.cc.isEmpty())
        lines.append(QStringLiteral("Копия: ") + contactsText(s.cc));
    if (s.replyTo)
        lines.append(QStringLiteral("Ответ на: ") + contactsText({*s.replyTo}));
    return lines;
}

QString MessageScreenModel::fullDate() const
{
    return _shown ? fullMailDate(_shown->summary.date, QTimeZone::systemTimeZone()) : QString();
}

bool MessageScreenModel::bodyLoading() const { return !_bodyValue || (_bodyValue->loading() && !_bodyValue->failed()); }
bool MessageScreenModel::bodyFailed() const { return _bodyValue && _bodyValue->failed(); }
QString MessageScreenModel::bodyError() const { return _bodyValue ? _bodyValue->errorText() : QString(); }

std::optional<MessageBody> MessageScreenModel::body() const
{
    return _bodyValue ? _bodyValue->body() : std::nullopt;
}

QVariantList MessageScreenModel::attachments() const { return _bodyValue ? _bodyValue->qmlAttachments() : QVariantList(); }

void MessageScreenModel::_onItem()
{
    if (_itemValue) {
        if (std::optional<MessageItem> found = _itemValue->item())
            _shown = std::move(found);
        else if (_itemValue->missing() || _itemValue->failed())
            _shown.reset();
    }
    Q_EMIT changed();
    if (!_shown)
        return;
    // Once per screen, whatever the message's state: a message the user marks unread while it is
    // open stays unread.
    if (!_messageMarked) {
        _messageMarked = true;
        if (!_shown->summary.seen)
            _markLater({*_shown});
    }
    _markThreadOnce();
    _updateCards();
}

void MessageScreenModel::_onThread()
{
    if (!_shown)
        return;
    _markThreadOnce();
    _updateCards();
}

void MessageScreenModel::_markThreadOnce()
{
    if (_threadMarked || !_threadValue || !_threadValue->ready())
        return;
    // Set even when nothing is unread, so mail arriving in the conversation later stays unread.
    _threadMarked = true;
    QList<MessageItem> unread;
    for (const MessageItem &m : _threadValue->messages()) {
        if (!m.summary.seen && !(m.ref == _ref))
            unread.append(m);
    }
    if (!unread.isEmpty())
        _markLater(std::move(unread));
}

void MessageScreenModel::_markLater(QList<MessageItem> items)
{
    _markCalls += int(items.size());
    // On the next turn of the loop, after the page has drawn; not cancelled when the page goes.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [items = std::move(items)] {
            auto actions = ServiceContainer::instance().get<MailActions>();
            if (!actions)
                return;
            for (const MessageItem &item : items)
                startHeld(actions->setSeen(item, true), lcScreens(), QStringLiteral("отметка прочитанным"));
        },
        Qt::QueuedConnection);
}

QSet<QString> MessageScreenModel::_ownAddresses() const
{
    QSet<QString> own;
    if (auto accounts = service<AccountsController>()) {
        for (const EmailAccount &a : accounts->state())
            own.insert(a.email.toLower());
    }
    return own;
}

void MessageScreenModel::_updateCards()
{
    ThreadSplit split;
    if (_shown && _threadValue && _threadValue->ready())
        split = splitThread(_threadValue->messages(), _ref);
    const QSet<QString> own = _ownAddresses();
    const qint64 now = clock().nowMs();
    auto rows = [&](const QList<MessageItem> &items) {
        QList<ThreadCardsModel::Row> out;
        for (const MessageItem &m : items)
            out.append({m, isOwnMail(m, own), shortMailDate(m.summary.date, now, QTimeZone::systemTimeZone())});
        return out;
    };
    _earlier->apply(rows(split.earlier));
    _later->apply(rows(split.later));
}

void MessageScreenModel::close()
{
    if (_pane) {
        _pane->close();
        return;
    }
    if (auto r = router())
        r->pop();
}

void MessageScreenModel::_runAction(MessageAction action, bool removal)
{
    if (!_shown)
        return;
    std::shared_ptr<MessageActionRunner> runner = MessageActionRunner::of(container());
    if (removal) {
        startHeld(_removeShown(runner, action), lcScreens(), QStringLiteral("действие с письмом"));
        return;
    }
    startHeld(runner->run({*_shown}, action), lcScreens(), QStringLiteral("действие с письмом"));
}

QCoro::Task<> MessageScreenModel::_removeShown(std::shared_ptr<MessageActionRunner> runner, MessageAction action)
{
    // The screen closes once the message has gone (its undo bar is up); after a failure it stays
    // open under the error.
    const QPointer<MessageScreenModel> self(this);
    QCoro::Task<bool> removal = runner->runChecked({*_shown}, action);
    const bool removed = co_await guarded(self, std::move(removal));
    if (removed)
        close();
}

void MessageScreenModel::toggleFlag()
{
    if (_shown)
        _runAction(_shown->summary.flagged ? MessageAction::Unflag : MessageAction::Flag, false);
}

void MessageScreenModel::archiveOrRestore()
{
    _runAction(inArchiveOrTrash() ? MessageAction::ToInbox : MessageAction::Archive, true);
}

void MessageScreenModel::trash() { _runAction(MessageAction::Trash, true); }

void MessageScreenModel::reloadBody()
{
    if (_bodyValue)
        _bodyValue->reload();
}

void MessageScreenModel::toggleExpanded(const QString &key)
{
    if (!_expanded.remove(key))
        _expanded.insert(key);
    Q_EMIT flagsChanged();
}

void MessageScreenModel::toggleQuote(const QString &key)
{
    if (!_quoteShown.remove(key))
        _quoteShown.insert(key);
    Q_EMIT flagsChanged();
}

void MessageScreenModel::openLink(const QString &uri)
{
    const QUrl url(uri, QUrl::StrictMode);
    if (url.scheme().compare(QLatin1String("mailto"), Qt::CaseInsensitive) == 0) {
        // Only recipients, subject and text come from a link: never a file.
        if (auto r = router())
            r->push(QStringLiteral("/compose"), QVariant::fromValue(ComposeRequest::mailto(url)));
        return;
    }
    startHeld(_launch(uri), lcScreens(), QStringLiteral("открытие ссылки"));
}

QCoro::Task<> MessageScreenModel::_launch(QString uri)
{
    std::shared_ptr<SnackBarMessenger> bar = messenger();
    QObject *engine = qmlEngine(this);
    QVariantMap arguments;
    arguments.insert(QStringLiteral("url"), uri);
    try {
        co_await callNativeChannel(engine, QString::fromLatin1(channels::kUrlLauncher), QStringLiteral("launch"),
                                   arguments);
    } catch (...) {
        if (bar)
            showActionError(*bar, std::current_exception());
    }
}

void MessageScreenModel::openAttachment(const QString &key, const QVariant &message, const QVariantMap &attachment)
{
    _attachment(key, message, attachment, true);
}

void MessageScreenModel::saveAttachment(const QString &key, const QVariant &message, const QVariantMap &attachment)
{
    _attachment(key, message, attachment, false);
}

void MessageScreenModel::_attachment(const QString &key, const QVariant &message, const QVariantMap &attachment, bool open)
{
    std::optional<MessageItem> item = messageItemFrom(message);
    if (!item && key == _ref.key())
        item = _shown;
    if (!item)
        return;
    AttachmentInfo info;
    info.fetchId = attachment.value(QStringLiteral("fetchId")).toString();
    info.fileName = attachment.value(QStringLiteral("fileName")).toString();
    info.mediaType = attachment.value(QStringLiteral("mediaType")).toString();
    const qint64 size = attachment.value(QStringLiteral("size"), -1).toLongLong();
    if (size >= 0)
        info.size = size;
    const QString id = item->ref.key() + QLatin1Char('|') + info.fetchId;
    if (_downloading.contains(id))
        return;
    _downloading.insert(id);
    Q_EMIT flagsChanged();
    startHeld(_download(id, *item, info, open), lcScreens(), QStringLiteral("вложение"));
}

QCoro::Task<> MessageScreenModel::_download(QString id, MessageItem item, AttachmentInfo attachment, bool open)
{
    const QPointer<MessageScreenModel> self(this);
    std::shared_ptr<SnackBarMessenger> bar = messenger();
    std::shared_ptr<MessageLoader> loader = service<MessageLoader>();
    QPointer<QObject> engine = qmlEngine(this);
    try {
        if (!loader)
            throw std::runtime_error("no message loader");
        const AttachmentFile file = co_await guarded(self, loader->downloadAttachment(item, attachment));
        // Opened in the application the user picks, or saved where the user chooses; a closed
        // chooser or dialog ("dismissed") is no error.
        QVariantMap arguments;
        arguments.insert(QStringLiteral("path"), file.path);
        arguments.insert(QStringLiteral("mediaType"), file.mediaType);
        const QString method = open ? QStringLiteral("openFile") : QStringLiteral("shareFile");
        co_await callNativeChannel(engine, QString::fromLatin1(channels::kShare), method, arguments);
    } catch (...) {
        if (self && bar)
            showActionError(*bar, std::current_exception());
    }
    if (!self)
        co_return;
    self->_downloading.remove(id);
    Q_EMIT self->flagsChanged();
}

void MessageScreenModel::_compose(ComposeMode mode)
{
    if (!_shown)
        return;
    if (auto r = router())
        r->push(QStringLiteral("/compose"), QVariant::fromValue(replyRequest(mode, *_shown, body())));
}

QString MessageScreenModel::sizeText(const QVariant &size) const
{
    bool ok = false;
    const qint64 bytes = size.toLongLong(&ok);
    return formatFileSize(ok && bytes >= 0 ? std::optional(bytes) : std::nullopt);
}

bool MessageScreenModel::hasTextOf(QObject *bodyValue) const
{
    auto *v = qobject_cast<MessageBodyValue *>(bodyValue);
    return v && messageText(v->body()).has_value();
}

QString MessageScreenModel::textOf(QObject *bodyValue) const
{
    auto *v = qobject_cast<MessageBodyValue *>(bodyValue);
    return v ? messageText(v->body()).value_or(QString()) : QString();
}

} // namespace velmo
