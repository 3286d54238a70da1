#pragma once

// MessageScreenModel: one opened message, on its own page or in the reading pane. It watches the
// message, its body and its thread in MailScreenState, marks the message and the conversation's
// unread messages read once, splits the conversation around the message, and carries out what the
// page asks: the app bar's actions through MessageActionRunner (which leaves out a second action on
// a message already being acted on), links, attachment downloads and the reply requests.
//
// What the page's delegates may lose when a sync replaces them is kept here by key: which thread
// cards and sender header are expanded, whose quote is shown, which attachments are downloading.
//
// Its jobs: ReadMarker marks read, thread_cards_model.h splits the conversation, reply_request.h
// makes the reply, message_page_actions.h runs the app bar's actions, message_link.h opens links,
// AttachmentDownloads downloads attachments.
//
//   MessageScreenModel { id: model; accountId: page.accountId; mailbox: page.mailbox; uid: page.uid
//                        readerPane: page.readerPane }

#include "features/compose/domain/outgoing_message.h"
#include "features/mail/domain/message_item.h"
#include "features/mail/presentation/message_action.h"
#include "features/mail/presentation/read_marker.h"
#include "features/mail/presentation/reply_request.h"
#include "features/mail/presentation/thread_cards_model.h"
#include "ui/screen_model.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace velmo {

class AttachmentDownloads;
class MessageBodyValue;
class MessageItemValue;
class ReaderPaneScope;
class ThreadValue;

class MessageScreenModel : public ScreenModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString accountId READ accountId WRITE setAccountId NOTIFY referenceChanged)
    Q_PROPERTY(QString mailbox READ mailbox WRITE setMailbox NOTIFY referenceChanged)
    Q_PROPERTY(double uid READ uid WRITE setUid NOTIFY referenceChanged)
    Q_PROPERTY(QString messageKey READ messageKey NOTIFY referenceChanged)
    // The pane this page is shown in; null on a page of its own.
    Q_PROPERTY(QObject *readerPane READ readerPane WRITE setReaderPane NOTIFY readerPaneChanged)
    Q_PROPERTY(bool inPane READ inPane NOTIFY readerPaneChanged)

    Q_PROPERTY(PageState pageState READ pageState NOTIFY changed)
    // describeMailError of the lookup's failure.
    Q_PROPERTY(QString error READ error NOTIFY changed)
    // The messageItem; not valid before the first content.
    Q_PROPERTY(QVariant item READ qmlItem NOTIFY changed)
    Q_PROPERTY(QString subject READ subject NOTIFY changed)
    Q_PROPERTY(bool inArchiveOrTrash READ inArchiveOrTrash NOTIFY changed)
    Q_PROPERTY(bool canReplyAll READ canReplyAll NOTIFY changed)
    // The sender header: the date, the collapsed "кому: …" line, the expanded lines and date.
    Q_PROPERTY(QString shortDate READ shortDate NOTIFY changed)
    Q_PROPERTY(QString recipientsLine READ recipientsLine NOTIFY changed)
    Q_PROPERTY(QStringList fieldLines READ fieldLines NOTIFY changed)
    Q_PROPERTY(QString fullDate READ fullDate NOTIFY changed)

    Q_PROPERTY(bool bodyLoading READ bodyLoading NOTIFY bodyChanged)
    Q_PROPERTY(bool bodyFailed READ bodyFailed NOTIFY bodyChanged)
    Q_PROPERTY(QString bodyError READ bodyError NOTIFY bodyChanged)
    // The shown message's body (see messageText); hasText false: "В письме нет текста.".
    Q_PROPERTY(bool hasText READ hasText NOTIFY bodyChanged)
    Q_PROPERTY(QString text READ text NOTIFY bodyChanged)
    // {fetchId, fileName, mediaType, size} per attachment.
    Q_PROPERTY(QVariantList attachments READ attachments NOTIFY bodyChanged)

    Q_PROPERTY(ThreadCardsModel *earlier READ earlier CONSTANT)
    Q_PROPERTY(ThreadCardsModel *later READ later CONSTANT)

    // Keys of the expanded thread cards (and of the sender header, by its message's key), of the
    // messages whose quote is shown; "key|fetchId" of the attachments downloading.
    Q_PROPERTY(QStringList expandedKeys READ expandedKeys NOTIFY flagsChanged)
    Q_PROPERTY(QStringList quoteShownKeys READ quoteShownKeys NOTIFY flagsChanged)
    Q_PROPERTY(QStringList downloading READ downloading NOTIFY flagsChanged)

public:
    enum class PageState { Loading, Content, Missing, Failed };
    Q_ENUM(PageState)

    explicit MessageScreenModel(QObject *parent = nullptr);
    ~MessageScreenModel() override;

    QString accountId() const { return _ref.accountId; }
    void setAccountId(const QString &id);
    QString mailbox() const { return _ref.mailbox; }
    void setMailbox(const QString &mailbox);
    double uid() const { return double(_ref.uid); }
    void setUid(double uid);
    void setReference(const MessageRef &ref);
    const MessageRef &reference() const { return _ref; }
    QString messageKey() const { return _ref.key(); }
    QObject *readerPane() const;
    void setReaderPane(QObject *pane);
    bool inPane() const { return readerPane() != nullptr; }

    PageState pageState() const;
    QString error() const;
    std::optional<MessageItem> item() const { return _shown; }
    QVariant qmlItem() const;
    QString subject() const;
    bool inArchiveOrTrash() const;
    bool canReplyAll() const;
    QString shortDate() const;
    QString recipientsLine() const;
    QStringList fieldLines() const;
    QString fullDate() const;

    bool bodyLoading() const;
    bool bodyFailed() const;
    QString bodyError() const;
    std::optional<MessageBody> body() const;
    bool hasText() const { return messageText(body()).has_value(); }
    QString text() const { return messageText(body()).value_or(QString()); }
    QVariantList attachments() const;

    ThreadCardsModel *earlier() const { return _earlier; }
    ThreadCardsModel *later() const { return _later; }

    QStringList expandedKeys() const { return _expanded.values(); }
    QStringList quoteShownKeys() const { return _quoteShown.values(); }
    QStringList downloading() const;

    // Leaves the screen: empties the pane, or pops the page.
    Q_INVOKABLE void close();
    // Leaves the screen of a message the user removes: the pane shows the message that takes its
    // place in the list beside it; a page is popped.
    Q_INVOKABLE void leaveRemoved();
    // The app bar: "Флажок"/"Снять флажок", "В архив"/"Во «Входящие»", "Удалить". A removal leaves
    // the screen (leaveRemoved) once it is done and shows the undo bar.
    Q_INVOKABLE void toggleFlag();
    Q_INVOKABLE void archiveOrRestore();
    Q_INVOKABLE void trash();
    // "Повторить" of a failed body.
    Q_INVOKABLE void reloadBody();

    Q_INVOKABLE void toggleExpanded(const QString &key);
    Q_INVOKABLE void toggleQuote(const QString &key);

    // A link of the text: "mailto" opens compose, anything else the url launcher.
    Q_INVOKABLE void openLink(const QString &uri);
    // An attachment of the message `key` (the shown one or a thread card's), downloaded and opened in
    // the application the user picks; ignored while that attachment downloads.
    Q_INVOKABLE void openAttachment(const QString &key, const QVariant &message, const QVariantMap &attachment);
    // The same, downloaded and saved as a copy where the user chooses.
    Q_INVOKABLE void saveAttachment(const QString &key, const QVariant &message, const QVariantMap &attachment);
    // "Ответить", "Ответить всем", "Переслать".
    Q_INVOKABLE void reply() { _compose(ComposeMode::reply); }
    Q_INVOKABLE void replyAll() { _compose(ComposeMode::replyAll); }
    Q_INVOKABLE void forward() { _compose(ComposeMode::forward); }

    // formatFileSize of an attachment's size (-1 or absent: unknown, "").
    Q_INVOKABLE QString sizeText(const QVariant &size) const;
    // The body text of a thread card's body value.
    Q_INVOKABLE bool hasTextOf(QObject *bodyValue) const;
    Q_INVOKABLE QString textOf(QObject *bodyValue) const;

Q_SIGNALS:
    void referenceChanged();
    void readerPaneChanged();
    void changed();
    void bodyChanged();
    void flagsChanged();

private:
    void _rebind();
    void _onItem();
    void _onThread();
    void _markThreadOnce();
    void _updateCards();
    void _compose(ComposeMode mode);
    void _runAction(MessageAction action, bool removal);
    void _attachment(const QString &key, const QVariant &message, const QVariantMap &attachment, bool open);
    QSet<QString> _ownAddresses() const;

    MessageRef _ref;
    QPointer<ReaderPaneScope> _pane;
    MessageItemValue *_itemValue = nullptr;
    MessageBodyValue *_bodyValue = nullptr;
    ThreadValue *_threadValue = nullptr;
    std::optional<MessageItem> _shown;
    ThreadCardsModel *_earlier;
    ThreadCardsModel *_later;
    ReadMarker _reads;
    AttachmentDownloads *_downloads;
    QSet<QString> _expanded;
    QSet<QString> _quoteShown;
};

} // namespace velmo
