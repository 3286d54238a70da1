/*
 * Drives the compose screen. It is set up once from a ComposeRequest, picks the sending account,
 * fills the three recipient lists, the subject and the text, and tracks changes against that first
 * fill. The text is laid out as the account's signature block above a header and the quoted or
 * forwarded original; _header records that header so that switching accounts swaps only the
 * screen's own signature. Attachments come from downloading the forwarded message's parts, from
 * the native file picker or from dropped files. send checks the recipients, the subject and the
 * account, then hands a single OutgoingMessage to the outbox and leaves the screen.
 */
#include "features/compose/presentation/compose_model.h"

#include "core/async/guarded.h"
#include "core/async/held_work.h"

#include "core/async/async.h"
#include "core/logging/log.h"
#include "core/platform/native_channel_client.h"
#include "core/platform/native_channels.h"
#include "features/accounts/data/accounts_controller.h"
#include "features/accounts/domain/signature.h"
#include "features/compose/data/outbox_controller.h"
#include "features/compose/domain/reply_rule.h"
#include "features/mail/data/message_loader.h"
#include "shared/domain/file_size.h"
#include "shared/domain/relative_date.h"
#include "ui/navigation/route_extra.h"

#include <QFileInfo>
#include <QPointer>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QVariantMap>

namespace velmo {

namespace {

// The first line of the header above a forwarded message.
const QString kForwardMark = QStringLiteral("\n\n---------- Пересланное письмо ----------\n");

// Linear search by id. A missing id gives nullopt, which setUp replaces with the first account and
// switchAccount ignores.
std::optional<EmailAccount> accountById(const QList<EmailAccount> &accounts, const QString &id)
{
    for (const EmailAccount &a : accounts) {
        if (a.id == id)
            return a;
    }
    return std::nullopt;
}

} // namespace

ComposeModel::ComposeModel(QObject *parent) : ScreenModel(parent)
{
    // Index 0 is To, 1 is Cc and 2 is Bcc, both in _fields and in _lists. Each field reports its
    // edits through _setList, with its index captured.
    const std::array<QString, 3> labels{QStringLiteral("Кому"), QStringLiteral("Копия"), QStringLiteral("Скрытая")};
    for (int i = 0; i < 3; ++i) {
        _fields[i] = new RecipientFieldController(labels[i], this);
        _fields[i]->setChangeHandler([this, i](const QList<MailContact> &contacts) { _setList(i, contacts); });
    }
    // Without an accounts service in the container the model still builds, but changes to the
    // account list are not relayed.
    if (container().has<AccountsController>()) {
        connect(service<AccountsController>().get(), &AccountsController::changed, this,
                &ComposeModel::accountsChanged);
    }
}

ComposeModel::~ComposeModel() = default;

void ComposeModel::setRequest(const QVariant &request)
{
    // The request is taken only once, so later assignments of the property change nothing. A value
    // that does not convert opens a blank screen.
    if (_setUp)
        return;
    setUp(request.canConvert<ComposeRequest>() ? request.value<ComposeRequest>() : ComposeRequest{});
}

void ComposeModel::setUp(const ComposeRequest &request)
{
    if (_setUp)
        return;
    _setUp = true;
    _request = request;
    // The account must be chosen before _prefill, because _prefill writes that account's signature
    // into the text.
    const QList<EmailAccount> accounts = service<AccountsController>()->state();
    if (request.accountId)
        _account = accountById(accounts, *request.accountId).value_or(EmailAccount{});
    if (_account.id.isEmpty() && !accounts.isEmpty())
        _account = accounts.first();
    _prefill(request);
    // This snapshot of the prefilled lists is the baseline that _updateDirty compares against.
    _initialLists = _lists;
    _copiesShown = !_lists[1].isEmpty() || !_lists[2].isEmpty();
    // A restored message, or files handed in with the request, count as changes from the start, so
    // leaving the screen asks before dropping them.
    _touched = request.restore.has_value() || !request.attachments.isEmpty();
    _updateDirty();
    Q_EMIT requestChanged();
    Q_EMIT subjectChanged();
    Q_EMIT textChanged();
    Q_EMIT accountChanged();
    Q_EMIT copiesShownChanged();
    Q_EMIT attachmentsChanged();
    // Forwarded files download only after the text and lists are set, and each one joins the list
    // as it arrives.
    if (request.mode == ComposeMode::forward && request.original)
        startHeld(_forwardAttachments(request), lcCompose(), QStringLiteral("вложения пересылаемого письма"));
}

QString ComposeModel::title() const
{
    switch (_request.mode) {
    case ComposeMode::reply:
    case ComposeMode::replyAll:
        return QStringLiteral("Ответ");
    case ComposeMode::forward:
        return QStringLiteral("Пересылка");
    case ComposeMode::blank:
        break;
    }
    return QStringLiteral("Новое письмо");
}

void ComposeModel::_prefill(const ComposeRequest &request)
{
    QString subject;
    QString text;
    // A restored message brings back everything as it was saved, including the text with its
    // signature and header; this branch only finds where that header stands.
    if (request.restore) {
        const OutgoingMessage &m = *request.restore;
        _lists = {m.to, m.cc, m.bcc};
        subject = m.subject;
        text = m.text;
        _attachments = m.attachments;
        // Where its own signature stands: above the header the screen wrote when it was first
        // composed. A reply keeps its original; a forward is known by its header's first line.
        if (m.original) {
            // Rebuilt from the stored summary by the same function that wrote the header when the
            // reply was first composed.
            _header = _replyHeader(m.original->summary);
            // Not there: the user changed it, and the text is left alone.
            _swapOff = !text.contains(_header);
        } else if (text.contains(kForwardMark)) {
            // A restored forward is recognized by the mark alone. A restored blank message keeps
            // _header empty, so the signature is searched for in the whole text.
            _header = kForwardMark;
        }
    } else {
        _lists = {request.to, request.cc, request.bcc};
        _attachments = request.attachments;
        subject = request.subject.value_or(QString());
        // New mail: the request's body followed by the signature block. For a reply or a forward
        // this text is replaced below, and the body is not used.
        text = request.body.value_or(QString()) + _signatureBlock(_account);
        if (request.original && request.mode != ComposeMode::blank) {
            const MailSummary &s = request.original->summary;
            // Trimmed, so blank lines at the start and end of the original are not quoted.
            const QString quoted = request.originalText.value_or(QString()).trimmed();
            const QString signature = _signatureBlock(_account);
            subject = ReplyRule::subject(request.mode, s.subject);
            if (request.mode == ComposeMode::forward) {
                QStringList to;
                for (const MailContact &c : s.to)
                    to << c.email();
                _header = kForwardMark + QStringLiteral("От: ") + s.from.displayName() + QStringLiteral(" <")
                    + s.from.email() + QStringLiteral(">\nДата: ") + fullMailDate(s.date) + QStringLiteral("\nТема: ")
                    + s.subject + QStringLiteral("\nКому: ") + to.join(QStringLiteral(", ")) + QStringLiteral("\n\n");
                // The signature comes first, so it sits above the header, where _switchTo looks
                // for it.
                text = signature + _header + quoted;
            } else {
                // The own address is the current account's, so a reply to all leaves this mailbox
                // out.
                const ReplyRule::Recipients recipients = ReplyRule::recipients(request.mode, s, _account.email);
                _lists[0] = recipients.to;
                // A plain reply keeps the copies the request brought.
                if (request.mode == ComposeMode::replyAll)
                    _lists[1] = recipients.cc;
                // Every line break the text field shows as one, each line quoted.
                static const QRegularExpression breaks(QStringLiteral("\r\n|[\n\r\u2028\u2029]"));
                // Example: "Hi\r\nBye" becomes "> Hi\n> Bye", with CRLF counted as one break. An
                // empty original still gives a single "> " line.
                QStringList lines = quoted.split(breaks);
                for (QString &line : lines)
                    line.prepend(QStringLiteral("> "));
                _header = _replyHeader(s);
                text = signature + _header + lines.join(QLatin1Char('\n'));
            }
        }
    }
    // Pushes the prefilled lists into the field controllers so the screen shows them.
    for (int i = 0; i < 3; ++i)
        _fields[i]->setContacts(_lists[i]);
    // Current and initial values start out equal, so the fill itself does not count as a change.
    _subject = _initialSubject = subject;
    _text = _initialBody = text;
}

QString ComposeModel::_replyHeader(const MailSummary &s)
{
    // Gives "\n\n<full date>, <name> <address> написал(а):\n". A restored reply is recognized by
    // rebuilding this exact string; if the saved text no longer contains it, _swapOff is set.
    return QStringLiteral("\n\n") + fullMailDate(s.date) + QStringLiteral(", ") + s.from.displayName()
        + QStringLiteral(" <") + s.from.email() + QStringLiteral("> написал(а):\n");
}

QString ComposeModel::_signatureBlock(const EmailAccount &account)
{
    // With no account at all, as when no mailbox exists, there is no signature.
    if (account.id.isEmpty() && account.email.isEmpty())
        return {};
    const QString signature = signatureFor(account);
    // The two leading line breaks belong to the block, so _switchTo replaces them together with
    // the signature.
    return signature.isEmpty() ? QString() : QStringLiteral("\n\n") + signature;
}

QVariantList ComposeModel::accountList() const
{
    QVariantList out;
    if (!container().has<AccountsController>())
        return out;
    for (const EmailAccount &a : service<AccountsController>()->state())
        out << QVariantMap{{QStringLiteral("id"), a.id}, {QStringLiteral("email"), a.email}};
    return out;
}

QVariantList ComposeModel::attachmentList() const
{
    QVariantList out;
    for (const OutgoingAttachment &a : _attachments)
        out << QVariantMap{{QStringLiteral("fileName"), a.fileName},
                           {QStringLiteral("label"), a.fileName + QStringLiteral(" · ") + formatFileSize(a.size)}};
    return out;
}

void ComposeModel::showCopies()
{
    if (_copiesShown)
        return;
    _copiesShown = true;
    Q_EMIT copiesShownChanged();
}

void ComposeModel::_setList(int field, const QList<MailContact> &contacts)
{
    // Also pushes the list back into its field controller, so both sides hold the same contacts
    // after an edit.
    _lists[field] = contacts;
    _fields[field]->setContacts(contacts);
    _updateDirty();
}

void ComposeModel::setSubject(const QString &subject)
{
    // An equal value returns early and emits nothing.
    if (subject == _subject)
        return;
    _subject = subject;
    Q_EMIT subjectChanged();
    _updateDirty();
}

void ComposeModel::setText(const QString &text)
{
    if (text == _text)
        return;
    _text = text;
    Q_EMIT textChanged();
    _updateDirty();
}

void ComposeModel::settle()
{
    // Takes the current subject and text as the new baseline. The lists and _touched are not
    // reset, so changes to those still count.
    _initialSubject = _subject;
    _initialBody = _text;
    _updateDirty();
}

void ComposeModel::_updateDirty()
{
    // The lists themselves, not their sizes: a swapped recipient is a change too. Typing changes the
    // text's length, so the comparison of a long quote rarely reads it.
    const bool dirty = _touched || _text != _initialBody || _subject != _initialSubject || _lists != _initialLists;
    // dirtyChanged fires only when the flag actually flips.
    if (dirty == _dirty)
        return;
    _dirty = dirty;
    Q_EMIT dirtyChanged();
}

void ComposeModel::switchAccount(const QString &accountId)
{
    const std::optional<EmailAccount> chosen = accountById(service<AccountsController>()->state(), accountId);
    // An unknown id is ignored, and the account stays as it was.
    if (chosen)
        _switchTo(*chosen);
}

void ComposeModel::_switchTo(const EmailAccount &account)
{
    const QString old = _signatureBlock(_account);
    const QString fresh = _signatureBlock(account);
    const QString text = _text;
    const bool unchanged = text == _initialBody;
    QString result = text;
    // _swapOff is set when a restored reply's header is no longer in the text; in that case text
    // the user has edited is never rewritten.
    if (!old.isEmpty() && !_swapOff) {
        // Only the block this screen wrote: the last one above its own header (the last one at all
        // in new mail), never one inside the quoted or forwarded text.
        qsizetype end = text.size();
        if (!_header.isEmpty())
            end = text.indexOf(_header);
        // Searches backward from end minus the block's length, so any block found ends at or
        // before the header. Example: with the header at 40 and a 12-character block, the search
        // starts at 28. If the header is missing from the text, indexOf gives -1 and nothing is
        // replaced.
        const qsizetype at = end < old.size() ? -1 : text.lastIndexOf(old, end - old.size());
        if (at >= 0) {
            result.replace(at, old.size(), fresh);
            // A text the user has not touched stays clean, because the baseline moves along with
            // the swap.
            if (unchanged)
                _initialBody = result;
        }
    }
    // The account changes even when no signature block was found.
    _account = account;
    Q_EMIT accountChanged();
    if (result != text) {
        _text = result;
        Q_EMIT textChanged();
        // textReplaced carries the whole new text for the view to take over, in addition to
        // textChanged.
        Q_EMIT textReplaced(result);
        _updateDirty();
    }
}

void ComposeModel::_say(const QString &text)
{
    // Without a messenger the message is dropped silently. Otherwise the current bar is hidden
    // first, so the new message shows at once.
    if (!container().has<SnackBarMessenger>())
        return;
    std::shared_ptr<SnackBarMessenger> bars = messenger();
    bars->hideCurrent();
    bars->showText(text);
}

void ComposeModel::send(bool withoutSubject)
{
    if (_handedOff)
        return; // one hand-off per screen: a double click or a held Ctrl+Enter sends once
    // Each field must first accept the input still pending in it; the first field that reports
    // failure stops the send with an address error.
    for (RecipientFieldController *field : _fields) {
        if (!field->commitPending()) {
            _say(QStringLiteral("Проверьте адрес — в нём ошибка"));
            return;
        }
    }
    // At least one recipient is needed, in To, Cc or Bcc.
    if (_lists[0].isEmpty() && _lists[1].isEmpty() && _lists[2].isEmpty()) {
        _say(QStringLiteral("Добавьте адресата"));
        return;
    }
    // Every contact in all three lists must be sendable; the first that is not stops the send.
    for (const QList<MailContact> &list : _lists) {
        for (const MailContact &c : list) {
            if (!isSendableAddress(c.email())) {
                _say(QStringLiteral("Проверьте адрес — в нём ошибка"));
                return;
            }
        }
    }
    // A blank subject makes the view ask first; sending without a subject needs withoutSubject
    // set.
    if (_subject.trimmed().isEmpty() && !withoutSubject) {
        Q_EMIT noSubjectQuestion();
        return;
    }
    // The mailbox may have gone in the background since the screen opened.
    const QList<EmailAccount> accounts = service<AccountsController>()->state();
    // The account is looked up again by id, and this fresh record, not _account, is what gets
    // sent.
    const std::optional<EmailAccount> current = accountById(accounts, _account.id);
    if (!current) {
        // The screen moves to the first remaining mailbox and its signature, and nothing is sent;
        // the user has to send again.
        if (!accounts.isEmpty())
            _switchTo(accounts.first());
        _say(QStringLiteral("Ящик удалён"));
        return;
    }
    OutgoingMessage message;
    message.account = *current;
    message.to = _lists[0];
    message.cc = _lists[1];
    message.bcc = _lists[2];
    message.subject = _subject.trimmed();
    message.text = _text;
    message.attachments = _attachments;
    // Only replies carry the original, so a forward or a blank message is sent without the
    // answered message attached.
    if (_request.mode == ComposeMode::reply || _request.mode == ComposeMode::replyAll)
        message.original = _request.original;
    // Set before the hand-off, so a repeated send returns at the guard; canSendChanged lets
    // bindings read canSend again.
    _handedOff = true;
    Q_EMIT canSendChanged();
    service<OutboxController>()->send(std::move(message));
    if (container().has<AppRouter>())
        router()->pop();
}

void ComposeModel::leave()
{
    // Unsaved changes make the view ask first; a clean screen simply closes.
    if (_dirty) {
        Q_EMIT discardQuestion();
        return;
    }
    discard();
}

void ComposeModel::discard()
{
    // Closes the screen without saving anything.
    if (container().has<AppRouter>())
        router()->pop();
}

void ComposeModel::_addAttachment(OutgoingAttachment attachment)
{
    // Does not set _touched, so forwarded files arriving after setUp do not make the screen dirty;
    // addFiles sets it for picked and dropped files.
    _attachments << std::move(attachment);
    Q_EMIT attachmentsChanged();
    _updateDirty();
}

void ComposeModel::removeAttachment(int index)
{
    // An index out of range is ignored.
    if (index < 0 || index >= _attachments.size())
        return;
    _attachments.removeAt(index);
    // A file taken out is a change too, a forwarded one as well.
    _touched = true;
    Q_EMIT attachmentsChanged();
    _updateDirty();
}

void ComposeModel::_setFetching(int fetching)
{
    // canSend is read before and after the change, so canSendChanged fires only when its answer
    // flips.
    const bool could = canSend();
    _fetching = fetching;
    Q_EMIT fetchingChanged();
    if (could != canSend())
        Q_EMIT canSendChanged();
}

QCoro::Task<> ComposeModel::_forwardAttachments(ComposeRequest request)
{
    // self detects the model's destruction across suspensions. The request is a copy taken by
    // value, so the loop does not depend on _request.
    const QPointer<ComposeModel> self(this);
    for (const AttachmentInfo &info : request.originalAttachments) {
        // The counter is raised per file before its download and lowered after it, whatever the
        // outcome.
        _setFetching(_fetching + 1);
        try {
            std::shared_ptr<MessageLoader> loader = service<MessageLoader>();
            const AttachmentFile file = co_await guarded(self, loader->downloadAttachment(*request.original, info));
            const QFileInfo fileInfo(file.path);
            // A download that reports success but leaves no file is treated as a failure and lands
            // in the catch below.
            if (!fileInfo.isFile())
                throw std::runtime_error("the downloaded file is not there");
            _addAttachment({file.path, info.fileName, info.mediaType, fileInfo.size()});
        } catch (...) {
            // If the model is gone, the coroutine ends without touching any member.
            if (!self)
                co_return;
            // A part that cannot be fetched is left out; the rest still goes.
            logFailure(lcCompose(), QStringLiteral("вложение пересылаемого письма"), std::current_exception());
        }
        _setFetching(_fetching - 1);
    }
}

void ComposeModel::pickFiles()
{
    // A second tap while the picker is open is ignored.
    if (_picking)
        return;
    startHeld(_pickFiles(false), lcCompose(), QStringLiteral("выбор файлов"));
}

void ComposeModel::pickImages()
{
    if (_picking)
        return;
    startHeld(_pickFiles(true), lcCompose(), QStringLiteral("выбор фото"));
}

QCoro::Task<> ComposeModel::_pickFiles(bool images)
{
    const QPointer<ComposeModel> self(this);
    _picking = true;
    QStringList paths;
    try {
        QVariantMap arguments;
        arguments.insert(QStringLiteral("multiple"), true);
        if (images)
            arguments.insert(QStringLiteral("images"), true);
        // channelHost, when set, replaces the QML engine as the object the native call goes
        // through.
        QObject *host = channelHost ? channelHost.data() : qmlEngine(this);
        const QString channel = QString::fromLatin1(channels::kFilePicker);
        const QString method = QStringLiteral("pickFiles");
        const QVariant result = co_await callNativeChannel(host, channel, method, arguments);
        paths = result.toStringList();
    } catch (...) {
        // A failing or busy picker ends the pick with nothing attached.
        logFailure(lcCompose(), QStringLiteral("выбор файлов"), std::current_exception());
    }
    // Returns without touching any member if the model was destroyed while the picker was open.
    if (!self)
        co_return;
    // Reset after both success and failure, so the picker can be opened again.
    _picking = false;
    co_await addFiles(paths);
}

void ComposeModel::addDroppedFiles(const QList<QUrl> &urls)
{
    QStringList paths;
    // Only local file URLs are kept. If none remain, nothing starts.
    for (const QUrl &url : urls)
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    if (paths.isEmpty())
        return;
    startHeld(addFiles(std::move(paths)), lcCompose(), QStringLiteral("вложение перетащенных файлов"));
}

QCoro::Task<> ComposeModel::addFiles(QStringList paths)
{
    for (const QString &path : paths) {
        const QFileInfo info(path);
        // Directories and vanished paths are skipped, and each file added marks the screen as
        // changed.
        if (!info.isFile())
            continue;
        _touched = true;
        _addAttachment({path, info.fileName(), _guessMediaType(path), info.size()});
    }
    co_return;
}

QString ComposeModel::_guessMediaType(const QString &path)
{
    static const QList<std::pair<QStringList, QString>> types{
        {{QStringLiteral("jpg"), QStringLiteral("jpeg")}, QStringLiteral("image/jpeg")},
        {{QStringLiteral("png")}, QStringLiteral("image/png")},
        {{QStringLiteral("heic")}, QStringLiteral("image/heic")},
        {{QStringLiteral("gif")}, QStringLiteral("image/gif")},
        {{QStringLiteral("pdf")}, QStringLiteral("application/pdf")},
        {{QStringLiteral("doc")}, QStringLiteral("application/msword")},
        {{QStringLiteral("docx")},
         QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document")},
        {{QStringLiteral("xls")}, QStringLiteral("application/vnd.ms-excel")},
        {{QStringLiteral("xlsx")}, QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet")},
        {{QStringLiteral("txt")}, QStringLiteral("text/plain")},
        {{QStringLiteral("zip")}, QStringLiteral("application/zip")},
    };
    // The extension counts only when the last dot comes after the last slash or backslash.
    // Examples: "Scan.JPG" gives image/jpeg, while "/tmp/a.b/file", "README" and "name." all fall
    // back to application/octet-stream.
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    const qsizetype slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    if (dot > slash) {
        const QString ext = path.mid(dot + 1).toLower();
        for (const auto &[exts, type] : types) {
            if (exts.contains(ext))
                return type;
        }
    }
    return QStringLiteral("application/octet-stream");
}

} // namespace velmo
