/*
 * Drives the screen of one opened message. The three reference setters all go through
 * setReference. setReference clears everything kept for the previous message and calls _rebind,
 * which creates fresh item, body and thread cache handles. Item changes arrive in _onItem: it
 * keeps the last found message in _shown, reports it to _reads and refreshes the earlier and later
 * thread card models. Thread changes take the same route through _onThread. Header properties read
 * _shown, body properties read the body handle, and the actions run only while a message is shown.
 * Expanded, quote and download keys live here, so delegates rebuilt by a sync can restore them.
 */
#include "features/mail/presentation/message_screen_model.h"

#include "features/accounts/data/accounts_controller.h"
#include "features/mail/presentation/attachment_downloads.h"
#include "features/mail/presentation/mail_values.h"
#include "features/mail/presentation/message_link.h"
#include "features/mail/presentation/message_page_actions.h"
#include "features/mail/presentation/qml_message_item.h"
#include "features/mail/presentation/reader_pane_scope.h"
#include "shared/domain/file_size.h"
#include "shared/domain/relative_date.h"
#include "shared/domain/shown_text.h"

#include <QQmlEngine>
#include <QTimeZone>

namespace velmo {

namespace {

// Formats each contact as "name <address>" when it has a name, otherwise the address alone, and
// joins them with ", ". An empty list gives an empty string, so the "Кому: " line in fieldLines
// can end with nothing after it.
QString contactsText(const QList<MailContact> &contacts)
{
    QStringList parts;
    for (const MailContact &c : contacts)
        parts.append(c.name() ? QStringLiteral("%1 <%2>").arg(isolatedText(*c.name()), shownAddress(c.email()))
                              : shownAddress(c.email()));
    return parts.join(QStringLiteral(", "));
}

} // namespace

MessageScreenModel::MessageScreenModel(QObject *parent)
    : ScreenModel(parent),
      _earlier(new ThreadCardsModel(this)),
      _later(new ThreadCardsModel(this)),
      _downloads(new AttachmentDownloads(this))
{
    // Every change in the downloads re-emits flagsChanged, which is the notify signal of the
    // downloading property.
    connect(_downloads, &AttachmentDownloads::changed, this, &MessageScreenModel::flagsChanged);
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

// QML passes the uid as a double. It is truncated to qint64 before the comparison, so 12.7 and 12
// name the same message.
void MessageScreenModel::setUid(double uid)
{
    if (qint64(uid) == _ref.uid)
        return;
    setReference(MessageRef(_ref.accountId, _ref.mailbox, qint64(uid)));
}

void MessageScreenModel::setReference(const MessageRef &ref)
{
    // An unchanged reference returns early only while an item handle exists. Without one (before
    // the first bind, or after an incomplete reference left none) the call goes on and rebinds.
    if (ref == _ref && _itemValue)
        return;
    _ref = ref;
    // Another message is another screen: nothing of the previous one carries over.
    _shown.reset();
    _reads.reset();
    _expanded.clear();
    _quoteShown.clear();
    _downloads->clear();
    Q_EMIT referenceChanged();
    _rebind();
}

QObject *MessageScreenModel::readerPane() const
{
    return _pane.data();
}

void MessageScreenModel::setReaderPane(QObject *pane)
{
    // Any object that is not a ReaderPaneScope is stored as null, so inPane becomes false. The
    // QPointer also turns null if the pane is destroyed.
    auto *scope = qobject_cast<ReaderPaneScope *>(pane);
    if (scope == _pane)
        return;
    _pane = scope;
    Q_EMIT readerPaneChanged();
}

void MessageScreenModel::_rebind()
{
    // The old handles are deleted before new ones are made, so the previous message's lookups can
    // no longer signal _onItem or _onThread.
    delete _itemValue;
    delete _bodyValue;
    delete _threadValue;
    _itemValue = nullptr;
    _bodyValue = nullptr;
    _threadValue = nullptr;
    // An incomplete reference (empty account or mailbox, or a uid of 0 or less) leaves all three
    // handles null. pageState then reads Loading, bodyLoading reads true, and _updateCards applies
    // a default ThreadSplit, because setReference has already reset _shown.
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
    // Called once directly so the page reflects whatever the new handle already holds, rather than
    // waiting for its first changed signal.
    _onItem();
    Q_EMIT bodyChanged();
}

MessageScreenModel::PageState MessageScreenModel::pageState() const
{
    // A recompute keeps the message it had, so the page stays while a sync runs.
    if (_shown)
        return PageState::Content;
    // With no handles the page reads Loading. Failure is checked before missing, and a handle that
    // is neither failed nor missing also reads Loading.
    if (!_itemValue)
        return PageState::Loading;
    if (_itemValue->failed())
        return PageState::Failed;
    if (_itemValue->missing())
        return PageState::Missing;
    return PageState::Loading;
}

QString MessageScreenModel::error() const
{
    return _itemValue ? _itemValue->errorText() : QString();
}

QVariant MessageScreenModel::qmlItem() const
{
    return _shown ? toQml(*_shown) : QVariant::fromValue(QmlMessageItem());
}

QString MessageScreenModel::subject() const
{
    if (!_shown)
        return {};
    // An empty subject shows a placeholder; any other subject is passed through isolatedText.
    return _shown->summary.subject.isEmpty() ? QStringLiteral("(без темы)") : isolatedText(_shown->summary.subject);
}

bool MessageScreenModel::inArchiveOrTrash() const
{
    return _shown && (_shown->role == MailboxRole::archive || _shown->role == MailboxRole::trash);
}

bool MessageScreenModel::canReplyAll() const
{
    // Reply all is offered when To and Cc together hold more than one contact. One To plus one Cc
    // gives 2, so true; a single To gives 1, so false.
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
        names.append(shownName(c));
    for (const MailContact &c : _shown->summary.cc)
        names.append(shownName(c));
    // Lists shownName for every To contact, then every Cc contact. With no recipients at all the
    // line reads "кому: вам".
    return QStringLiteral("кому: ") + (names.isEmpty() ? QStringLiteral("вам") : names.join(QStringLiteral(", ")));
}

QStringList MessageScreenModel::fieldLines() const
{
    if (!_shown)
        return {};
    const MailSummary &s = _shown->summary;
    // The To line is always present, even for an empty list. The Cc and Reply-To lines are added
    // only when there is something to show.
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

bool MessageScreenModel::bodyLoading() const
{
    // With no handle the body counts as loading. A failed handle is never counted as loading, so
    // bodyLoading and bodyFailed are never both true.
    return !_bodyValue || (_bodyValue->loading() && !_bodyValue->failed());
}
bool MessageScreenModel::bodyFailed() const
{
    return _bodyValue && _bodyValue->failed();
}
QString MessageScreenModel::bodyError() const
{
    return _bodyValue ? _bodyValue->errorText() : QString();
}

std::optional<MessageBody> MessageScreenModel::body() const
{
    return _bodyValue ? _bodyValue->body() : std::nullopt;
}

QVariantList MessageScreenModel::attachments() const
{
    return _bodyValue ? _bodyValue->qmlAttachments() : QVariantList();
}

void MessageScreenModel::_onItem()
{
    // A found item replaces _shown. _shown is cleared only on a final missing or failed answer;
    // otherwise the previous message is kept, which is how pageState stays Content during a
    // recompute.
    if (_itemValue) {
        if (std::optional<MessageItem> found = _itemValue->item())
            _shown = std::move(found);
        else if (_itemValue->missing() || _itemValue->failed())
            _shown.reset();
    }
    // changed is emitted before the read and card steps, so the header properties update even when
    // nothing is shown.
    Q_EMIT changed();
    if (!_shown)
        return;
    // Runs on every item update that has a message. _markThreadOnce passes the thread to _reads
    // only when the thread handle is ready.
    _reads.messageShown(*_shown);
    _markThreadOnce();
    _updateCards();
}

void MessageScreenModel::_onThread()
{
    // Thread updates that arrive before any message is shown are dropped. _onItem catches up
    // later, because it also marks the thread and rebuilds the cards.
    if (!_shown)
        return;
    _markThreadOnce();
    _updateCards();
}

void MessageScreenModel::_markThreadOnce()
{
    if (_threadValue && _threadValue->ready())
        _reads.threadKnown(_threadValue->messages(), _ref);
}

QSet<QString> MessageScreenModel::_ownAddresses() const
{
    QSet<QString> own;
    // Collects the lowercased address of every account, for the card rows. Without an
    // AccountsController service the set is empty.
    if (auto accounts = service<AccountsController>()) {
        for (const EmailAccount &a : accounts->state())
            own.insert(a.email.toLower());
    }
    return own;
}

void MessageScreenModel::_updateCards()
{
    ThreadSplit split;
    // The conversation is split around _ref only when a message is shown and the thread is ready.
    // Otherwise the default split is applied, which still replaces the rows of both card models.
    if (_shown && _threadValue && _threadValue->ready())
        split = splitThread(_threadValue->messages(), _ref);
    const QSet<QString> own = _ownAddresses();
    const qint64 now = clock().nowMs();
    _earlier->apply(ThreadCardsModel::rowsOf(split.earlier, own, now));
    _later->apply(ThreadCardsModel::rowsOf(split.later, own, now));
}

void MessageScreenModel::close()
{
    // Inside a pane, the pane closes itself. Only a page of its own pops the router, and nothing
    // happens when there is no router.
    if (_pane) {
        _pane->close();
        return;
    }
    if (auto r = router())
        r->pop();
}

void MessageScreenModel::leaveRemoved()
{
    if (_pane) {
        // The pane receives the removed message's key so it can show the message that takes its
        // place. Outside a pane this is a plain close.
        _pane->replaceRemoved(_ref.key());
        return;
    }
    close();
}

void MessageScreenModel::_runAction(MessageAction action, bool removal)
{
    if (_shown)
        runPageAction(this, *_shown, action, removal, [this] { leaveRemoved(); });
}

void MessageScreenModel::toggleFlag()
{
    if (_shown)
        _runAction(_shown->summary.flagged ? MessageAction::Unflag : MessageAction::Flag, false);
}

void MessageScreenModel::archiveOrRestore()
{
    // In the archive or trash the same button moves the message back to the inbox; anywhere else
    // it archives. Both count as removals.
    _runAction(inArchiveOrTrash() ? MessageAction::ToInbox : MessageAction::Archive, true);
}

void MessageScreenModel::trash()
{
    _runAction(MessageAction::Trash, true);
}

void MessageScreenModel::reloadBody()
{
    if (_bodyValue)
        _bodyValue->reload();
}

void MessageScreenModel::toggleExpanded(const QString &key)
{
    // QSet::remove returns whether the key was present, so one call toggles: a present key is
    // removed, an absent one inserted.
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
    openMessageLink(uri, qmlEngine(this));
}

void MessageScreenModel::openAttachment(const QString &key, const QVariant &message, const QVariantMap &attachment)
{
    _attachment(key, message, attachment, true);
}

void MessageScreenModel::saveAttachment(const QString &key, const QVariant &message, const QVariantMap &attachment)
{
    _attachment(key, message, attachment, false);
}

void MessageScreenModel::_attachment(const QString &key, const QVariant &message, const QVariantMap &attachment,
                                     bool open)
{
    // The message comes from the QML value when it converts. Failing that, only the shown
    // message's own key falls back to _shown; any other key is ignored.
    std::optional<MessageItem> item = messageItemFrom(message);
    if (!item && key == _ref.key())
        item = _shown;
    if (!item)
        return;
    _downloads->start(*item, attachment, open, qmlEngine(this));
}

QStringList MessageScreenModel::downloading() const
{
    return _downloads->keys();
}

void MessageScreenModel::_compose(ComposeMode mode)
{
    if (!_shown)
        return;
    // Does nothing without a shown message or a router. body() is empty when there is no body
    // handle.
    if (auto r = router())
        r->push(QStringLiteral("/compose"), QVariant::fromValue(replyRequest(mode, *_shown, body())));
}

QString MessageScreenModel::sizeText(const QVariant &size) const
{
    bool ok = false;
    const qint64 bytes = size.toLongLong(&ok);
    // A value that is not a number, or a negative one, passes nullopt to formatFileSize: -1 gives
    // nullopt, 2048 gives 2048.
    return formatFileSize(ok && bytes >= 0 ? std::optional(bytes) : std::nullopt);
}

bool MessageScreenModel::hasTextOf(QObject *bodyValue) const
{
    // Accepts any QObject from QML; anything that is not a MessageBodyValue reads as having no
    // text.
    auto *v = qobject_cast<MessageBodyValue *>(bodyValue);
    return v && messageText(v->body()).has_value();
}

QString MessageScreenModel::textOf(QObject *bodyValue) const
{
    auto *v = qobject_cast<MessageBodyValue *>(bodyValue);
    return v ? messageText(v->body()).value_or(QString()) : QString();
}

} // namespace velmo
