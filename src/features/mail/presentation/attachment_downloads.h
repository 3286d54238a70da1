#pragma once

// The attachments a message screen is downloading, by "key|fetchId": each downloads once at a time,
// then opens in the application the user picks or is saved as a copy where the user chooses. A
// failure shows in the snack bar; a closed chooser or dialog is none.

#include "features/mail/domain/message_item.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace velmo {

class AttachmentDownloads : public QObject {
    Q_OBJECT
public:
    explicit AttachmentDownloads(QObject *parent = nullptr);

    QStringList keys() const { return _downloading.values(); }
    bool contains(const QString &id) const { return _downloading.contains(id); }
    // Another message: what still downloads is no longer shown as downloading.
    void clear() { _downloading.clear(); }

    // An attachment ({fetchId, fileName, mediaType, size}) of `item`; ignored while it downloads.
    // `engine` carries the native channels.
    void start(const MessageItem &item, const QVariantMap &attachment, bool open, QObject *engine);

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> _download(QString id, MessageItem item, AttachmentInfo attachment, bool open,
                            QPointer<QObject> engine);

    QSet<QString> _downloading;
};

} // namespace velmo
