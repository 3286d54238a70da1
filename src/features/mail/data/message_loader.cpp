/*
 * Loads a message's body and its attachments: each request first asks local storage (MailCache for
 * bodies, MailStorage for attachment files) and only on a miss resolves the account and fetches
 * through MailGateway::use, which runs a lambda against a MailRemote. A fetched body becomes a
 * MessageBody and is saved only when offline storage is enabled, after which a trim is scheduled.
 * A fetched attachment is always written to a file that MailStorage names. The requireAccount
 * helpers turn an unknown account id into a StateError, so a load for a removed account fails
 * instead of fetching.
 */
#include "features/mail/data/message_loader.h"

#include "core/async/async.h"
#include "core/container/service_container.h"
#include "features/accounts/data/accounts_controller.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/mail_gateway.h"
#include "features/mail/data/mail_storage.h"
#include "features/mail/data/storage_files.h"
#include "quillbase/remote/state_error.h"
#include "quillbase/text/mail_text.h"

namespace velmo {

namespace {

// True for a missing text and for one of only whitespace, so an html part of blanks counts as
// absent.
bool isBlank(const std::optional<QString> &text)
{
    return !text || text->trimmed().isEmpty();
}

} // namespace

EmailAccount requireAccount(ServiceContainer &container, const QString &accountId)
{
    // Resolves the controller from the container and defers to the overload below.
    return requireAccount(*container.get<AccountsController>(), accountId);
}

EmailAccount requireAccount(const AccountsController &accounts, const QString &accountId)
{
    std::optional<EmailAccount> account = accounts.byId(accountId);
    // A StateError carries two texts: the one shown to the user and a log detail naming the id.
    if (!account)
        throw StateError(QStringLiteral("Ящик удалён"), QStringLiteral("no account %1").arg(accountId));
    return *account;
}

MessageLoader::MessageLoader(ServiceContainer &container) : _container(container)
{
}

MessageBody MessageLoader::_withHtmlFromPlain(MessageBody body)
{
    // Returned unchanged when there is real HTML or no plain part to promote: html "<b>x</b>"
    // stops here, while html "  " with plain "<p>Hi</p>" goes on to the HTML check.
    if (!isBlank(body.html) || !body.plain)
        return body;
    if (!looksLikeHtml(*body.plain))
        return body;
    // A fresh body leaves plain empty so the viewer gets only the HTML; the attachments move over.
    MessageBody html;
    html.html = body.plain;
    html.attachments = std::move(body.attachments);
    return html;
}

QString MessageLoader::_safeFileName(const QString &name)
{
    return storage_files::safeFileName(name);
}

QCoro::Task<MessageBody> MessageLoader::body(MessageItem item)
{
    // The services before the first suspension: a load whose screen has gone may end after the
    // container. (A container without one fails where it is needed.)
    std::shared_ptr<MailCache> cache = _container.get<MailCache>();
    std::shared_ptr<AccountsController> accounts = _container.find<AccountsController>();
    std::shared_ptr<MailGateway> gateway = _container.find<MailGateway>();
    std::shared_ptr<MailStorage> storage = _container.find<MailStorage>();
    // A cached body is served without any network access.
    std::optional<MessageBody> stored = co_await cache->body(item.ref);
    if (stored) {
        // touchBody runs detached so the caller does not wait on it; a failure there is only
        // logged under lcStorage.
        startDetached(cache->touchBody(item.ref), lcStorage(), QStringLiteral("время чтения письма"));
        co_return _withHtmlFromPlain(std::move(*stored));
    }

    // Only on a cache miss must the accounts controller and gateway exist; required() fails here
    // without them, so a cached body still loads.
    const EmailAccount account = requireAccount(*ServiceContainer::required(accounts), item.ref.accountId);
    gateway = ServiceContainer::required(std::move(gateway));
    const QString path = item.ref.mailbox;
    const qint64 uid = item.ref.uid;
    const qint64 size = item.summary.size;
    // The lambda captures copies of path, uid and size rather than item, because the gateway calls
    // it later with its own MailRemote.
    MailGateway::Body<MailBody> fetch = [path, uid, size](MailRemote &remote) { return remote.body(path, uid, size); };
    const MailBody fetched = co_await gateway->use<MailBody>(account, std::move(fetch));

    MessageBody body;
    body.html = fetched.html;
    body.plain = fetched.plain;
    for (const MailAttachment &a : fetched.attachments)
        body.attachments.append(AttachmentInfo{a.fetchId, a.fileName, a.mediaType, a.size});

    // With offline storage off, the fetched body is returned but not cached, so each later open
    // fetches it again.
    storage = ServiceContainer::required(std::move(storage));
    if (storage->enabled()) {
        co_await cache->saveBody(item.ref, body);
        // The trim is scheduled after the save, since the new body adds to what storage holds.
        storage->scheduleTrim();
    }
    co_return _withHtmlFromPlain(std::move(body));
}

QCoro::Task<AttachmentFile> MessageLoader::downloadAttachment(MessageItem item, AttachmentInfo attachment)
{
    // Sanitised once, so the lookup and the new file both use the same name.
    const QString name = _safeFileName(attachment.fileName);
    std::shared_ptr<MailStorage> storage = _container.get<MailStorage>();
    std::shared_ptr<AccountsController> accounts = _container.find<AccountsController>();
    std::shared_ptr<MailGateway> gateway = _container.find<MailGateway>();
    // A file saved earlier for this ref, fetchId and name is returned without contacting the
    // server.
    std::optional<QString> saved = co_await storage->savedAttachment(item.ref, attachment.fetchId, name);
    if (saved)
        co_return AttachmentFile{*saved, attachment.mediaType};

    const EmailAccount account = requireAccount(*ServiceContainer::required(accounts), item.ref.accountId);
    gateway = ServiceContainer::required(std::move(gateway));
    const QString path = item.ref.mailbox;
    const qint64 uid = item.ref.uid;
    const QString fetchId = attachment.fetchId;
    MailGateway::Body<QByteArray> fetch = [path, uid, fetchId](MailRemote &remote) {
        return remote.attachment(path, uid, fetchId);
    };
    // Attachments pass their own 600 s limit (kAttachmentTimeoutMs); the body fetch passes none.
    const QByteArray bytes = co_await gateway->use<QByteArray>(account, std::move(fetch), kAttachmentTimeoutMs);
    // Storage is asked for a path only after the download succeeded, so a failed fetch never
    // reaches storage.
    const QString file = co_await storage->attachmentFile(item.ref, attachment.fetchId, name);
    co_await storage->saveAttachment(file, bytes);
    co_return AttachmentFile{file, attachment.mediaType};
}

void provideMessageLoader(ServiceContainer &container)
{
    container.provide<MessageLoader>([](ServiceContainer &c) { return std::make_shared<MessageLoader>(c); });
}

} // namespace velmo
