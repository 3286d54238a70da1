/*
 * Runs at most one download per attachment id at a time. start turns the attachment map into an
 * AttachmentInfo, claims the id "key|fetchId" in _downloading and launches _download as held work.
 * The coroutine downloads through the MessageLoader from the service container, then passes the
 * file to the native share channel to open or share. Finally it releases the id and emits changed.
 * A failure reaches the snack bar only while this object still exists.
 */
#include "features/mail/presentation/attachment_downloads.h"

#include "core/async/guarded.h"
#include "core/async/held_work.h"
#include "core/container/service_container.h"
#include "core/platform/native_channel_client.h"
#include "core/platform/native_channels.h"
#include "features/mail/data/message_loader.h"
#include "features/mail/presentation/inbox_pager.h"
#include "features/mail/presentation/message_action_runner.h"
#include "ui/controls/snack_bar_messenger.h"

namespace velmo {

AttachmentDownloads::AttachmentDownloads(QObject *parent) : QObject(parent)
{
}

void AttachmentDownloads::start(const MessageItem &item, const QVariantMap &attachment, bool open, QObject *engine)
{
    AttachmentInfo info;
    info.fetchId = attachment.value(QStringLiteral("fetchId")).toString();
    info.fileName = attachment.value(QStringLiteral("fileName")).toString();
    info.mediaType = attachment.value(QStringLiteral("mediaType")).toString();
    // A missing size defaults to -1, so any negative value leaves size unset rather than claiming
    // zero bytes.
    const qint64 size = attachment.value(QStringLiteral("size"), -1).toLongLong();
    if (size >= 0)
        info.size = size;
    // Example: "a|INBOX|7|2" for fetch id "2" of message "a|INBOX|7". A second start with this id
    // while it runs returns without effect.
    const QString id = item.ref.key() + QLatin1Char('|') + info.fetchId;
    if (_downloading.contains(id))
        return;
    _downloading.insert(id);
    // Emitted before the work starts, so the screen shows the download at once.
    Q_EMIT changed();
    startHeld(_download(id, item, info, open, engine), lcScreens(), QStringLiteral("вложение"));
}

QCoro::Task<> AttachmentDownloads::_download(QString id, MessageItem item, AttachmentInfo attachment, bool open,
                                             QPointer<QObject> engine)
{
    // The object can be destroyed while the coroutine waits, so every later use of members goes
    // through self.
    const QPointer<AttachmentDownloads> self(this);
    ServiceContainer &services = ServiceContainer::instance();
    std::shared_ptr<SnackBarMessenger> bar = services.get<SnackBarMessenger>();
    std::shared_ptr<MessageLoader> loader = services.get<MessageLoader>();
    try {
        // A missing loader fails through the same catch as a failed download.
        if (!loader)
            throw std::runtime_error("no message loader");
        const AttachmentFile file = co_await guarded(self, loader->downloadAttachment(item, attachment));
        // Opened in the application the user picks, or saved where the user chooses; a closed
        // chooser or dialog ("dismissed") is no error.
        QVariantMap arguments;
        arguments.insert(QStringLiteral("path"), file.path);
        arguments.insert(QStringLiteral("mediaType"), file.mediaType);
        const QString method = open ? QStringLiteral("openFile") : QStringLiteral("shareFile");
        const QVariant answer =
            co_await callNativeChannel(engine, QString::fromLatin1(channels::kShare), method, arguments);
        // Nothing could ask the user before a program or script ran: it is only offered for saving.
        if (open && answer.toMap().value(QStringLiteral("status")).toString() == QLatin1String("refused")) {
            if (bar)
                bar->showText(QStringLiteral("Такие файлы запускают программы, поэтому Velmo их не открывает. "
                                             "Сохраните копию, если доверяете отправителю."));
            co_await callNativeChannel(engine, QString::fromLatin1(channels::kShare), QStringLiteral("shareFile"),
                                       arguments);
        }
    } catch (...) {
        // All errors are caught here. They are shown only if the object is still alive and a snack
        // bar exists.
        if (self && bar)
            showActionError(*bar, std::current_exception());
    }
    // Once the object is gone, its _downloading set went with it, so there is nothing to release.
    if (!self)
        co_return;
    // This also runs after a failure, so the attachment can be started again. After clear(), the
    // removal finds nothing.
    self->_downloading.remove(id);
    Q_EMIT self->changed();
}

} // namespace velmo
