#pragma once

// MessageLoader supplies a message's body and its attachments as files: from offline storage when
// they are stored there, else from the server through the gateway (and then stored, when offline
// storage is on).

#include "features/mail/domain/message_item.h"

#include <QCoroTask>
#include <QString>

namespace velmo {

struct EmailAccount;
class AccountsController;
class ServiceContainer;

// A downloaded attachment: the file and the attachment's media type, for the share sheet.
struct AttachmentFile {
    QString path;
    QString mediaType;

    friend bool operator==(const AttachmentFile &, const AttachmentFile &) = default;
};

class MessageLoader {
public:
    static constexpr qint64 kAttachmentTimeoutMs = 600'000;

    explicit MessageLoader(ServiceContainer &container);

    QCoro::Task<MessageBody> body(MessageItem item);
    QCoro::Task<AttachmentFile> downloadAttachment(MessageItem item, AttachmentInfo attachment);

    // A plain part that holds HTML is shown as HTML; anything else is returned as it is.
    static MessageBody _withHtmlFromPlain(MessageBody body);
    static QString _safeFileName(const QString &name);

private:
    ServiceContainer &_container;
};

// The account with the id; fails with "Ящик удалён" when there is none.
EmailAccount requireAccount(ServiceContainer &container, const QString &accountId);
EmailAccount requireAccount(const AccountsController &accounts, const QString &accountId);

void provideMessageLoader(ServiceContainer &container);

} // namespace velmo
