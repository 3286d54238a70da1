#pragma once

// MessageListModel: the rows of a message list (message_rows.h) for a ListView, applied as keyed
// changes (insert, remove, move, dataChanged), never a reset, so a sync moves neither the list nor
// the current row nor the selection. The selection and the reading pane touch only the `selecting`,
// `selected` and `active` roles.
//
// It shows the user's intent over the cache's rows, as PendingActions says: messages whose removal
// is on its way stay away (and show again when it is undone or refused), read and flag marks on
// their way show as made. It keeps the threads the user opened. It acts on mail through
// MessageActionRunner: a swipe on one conversation, Delete on the current one.
//
// With a reading pane, a message open there that the user removes (from the list, the pane or a
// selection) gives its place to the conversation after it (the one before it at the end).
//
//   MessageListModel { id: rows; source: inboxValue; showCategory: true; readerPane: pane.readerPane }
//   ListView { model: rows; delegate: … model.kind, model.key, model.message, model.title … }

#include "features/mail/domain/message_item.h"
#include "features/mail/presentation/mail_values.h"
#include "features/mail/presentation/message_action_runner.h"
#include "features/mail/presentation/message_rows.h"
#include "features/mail/presentation/reader_pane_scope.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QDate>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimeZone>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace velmo {

class Timer;
class MessageSelection;
class PendingActions;

class MessageListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    // The messages (newest first), followed as they change; or give them with setMessages().
    Q_PROPERTY(velmo::MessageListValue *source READ source WRITE setSource NOTIFY sourceChanged)
    // Tiles show their category mark.
    Q_PROPERTY(bool showCategory READ showCategory WRITE setShowCategory NOTIFY showCategoryChanged)
    // The pane messages open in; null (narrow, or no two-pane) opens them on their own page.
    Q_PROPERTY(velmo::ReaderPaneScope *readerPane READ readerPane WRITE setReaderPane NOTIFY readerPaneChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // How many messages the list was given (hidden ones included).
    Q_PROPERTY(int messageCount READ messageCount NOTIFY messagesChanged)
    // Every message the list holds, folded into a conversation or swiped away too (messageItem
    // values): what "Выбрать все" selects.
    Q_PROPERTY(QVariantList allMessages READ allMessages NOTIFY messagesChanged)
    // Something is selected anywhere in the app.
    Q_PROPERTY(bool selecting READ selecting NOTIFY selectingChanged)

public:
    enum Role {
        KindRole = Qt::UserRole + 1, // "day", "conversation", "thread"
        KeyRole,
        DayTextRole,
        MessageRole, // the conversation's first message (messageItem)
        TitleRole, // "Кому: …", "Без получателя" or the sender
        SubjectRole, // "(без темы)" for an empty one
        PreviewRole,
        DateRole, // shortMailDate
        UnreadRole,
        OutgoingRole,
        AvatarNameRole,
        AvatarAddressRole,
        AccountLabelRole, // empty with a single mailbox
        CategoryRole, // MailCategory index
        CodeRole, // empty without a code
        HasAttachmentsRole,
        FlaggedRole,
        ThreadSizeRole,
        ExpandableRole, // the thread has other messages to show
        ExpandedRole,
        RestoresRole, // the first message is in the archive or trash: the removal brings it back
        SelectingRole,
        SelectedRole,
        ActiveRole, // the reading pane shows this message
        MessageCountRole, // listed messages of the conversation
        SentOrDraftRole, // the first message is in a sent or drafts folder: no category is shown
    };
    Q_ENUM(Role)

    explicit MessageListModel(QObject *parent = nullptr);
    ~MessageListModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    MessageListValue *source() const { return _source; }
    void setSource(MessageListValue *source);
    bool showCategory() const { return _showCategory; }
    void setShowCategory(bool show);
    ReaderPaneScope *readerPane() const { return _pane; }
    void setReaderPane(ReaderPaneScope *pane);
    int count() const { return int(_rows.size()); }
    int messageCount() const { return int(_messages.size()); }
    QVariantList allMessages() const;
    bool selecting() const;

    void setMessages(QList<MessageItem> messages);
    const QList<MessageItem> &messages() const { return _messages; }
    const QList<MessageRow> &rows() const { return _rows; }
    const QSet<QString> &hiddenKeys() const { return _hidden; }

    Q_INVOKABLE int rowOfKey(const QString &key) const;
    Q_INVOKABLE QString keyAt(int row) const;
    // The first message of a conversation row (or of the conversation a thread row belongs to).
    Q_INVOKABLE QVariant itemAt(int row) const;
    // Every listed message of the row's conversation.
    Q_INVOKABLE QVariantList messagesAt(int row) const;
    // The next conversation row `step` conversations away (negative: up), stopping at the ends;
    // -1 when there is none. From -1 it starts before the first.
    Q_INVOKABLE int nextConversation(int row, int step) const;
    Q_INVOKABLE bool isConversation(int row) const;

    // Opens or closes the rest of the row's thread under it.
    Q_INVOKABLE void toggleThread(int row);
    // Selects the conversation's first message; deselects the whole conversation when that one
    // is selected.
    Q_INVOKABLE void toggleSelection(int row);
    // Adds the first messages of every conversation from one row to the other (either order).
    Q_INVOKABLE void selectRange(int fromRow, int toRow);
    // Every message the list holds; "Снять все" is the selection's clear.
    Q_INVOKABLE void selectAll();

    // The swipe actions, by the conversation's key. Read: every message whose state differs from
    // the opposite of the first one's. Removal: the conversation leaves the list at once; each
    // message is archived, or brought back when the first one is in the archive or trash, as the
    // runner decides for it; those that were not removed show again.
    Q_INVOKABLE void swipeRead(const QString &key);
    Q_INVOKABLE void swipeRemove(const QString &key);
    // "Удалить" of one conversation (Delete without a selection).
    Q_INVOKABLE void trashConversation(const QString &key);
    // The user's own message as a thread's row shows it ("Вы").
    Q_INVOKABLE bool isOwn(const QVariant &message) const;
    // shortMailDate of a messageItem, on the app's clock.
    Q_INVOKABLE QString shortDate(const QVariant &message) const;

Q_SIGNALS:
    void sourceChanged();
    void showCategoryChanged();
    void readerPaneChanged();
    void countChanged();
    void messagesChanged();
    void selectingChanged();
    // A removal started here has finished (whatever its outcome).
    void removalFinished();

private:
    void _followSelection();
    void _followAccounts();
    void _selectionChanged(const QStringList &keys);
    void _openChanged();
    void _rebuild();
    void _apply(QList<MessageRow> next);
    void _scheduleMidnight();
    void _followPending();
    void _remove(const QString &key, MessageAction action, bool swiped);
    // `swiped`: one message after another, stopping at the first failure, and nothing shown for a
    // read change (the runner's swipe); otherwise the runner's run.
    QCoro::Task<> _run(QList<MessageItem> messages, MessageAction action, bool swiped);
    MessageSelection *_selection() const;
    // The conversation row listing the message of that key; -1 when none does.
    int _conversationRowOf(const QString &messageKey) const;
    // The first message of the conversation that stands at `row` once the one listing `gone` left
    // (the next one, else the one before it).
    std::optional<MessageRef> _successorAt(int row, const QString &gone) const;
    std::optional<MessageRef> _successorOf(const QString &messageKey) const;
    // The user is removing the message (from this list, or a removal waiting to commit).
    bool _removedByUser(const QString &messageKey) const;
    // Row by key, rebuilt after the rows changed.
    const QHash<QString, int> &_keyIndex() const;
    QList<MessageItem> _conversation(const QString &key) const;

    QPointer<MessageListValue> _source;
    QMetaObject::Connection _sourceWatch;
    QPointer<ReaderPaneScope> _pane;
    QMetaObject::Connection _paneWatch;
    QPointer<MessageSelection> _watchedSelection;
    bool _showCategory = false;
    bool _selecting = false;
    QString _activeKey;

    QList<MessageItem> _messages;
    QList<MessageRow> _rows;
    mutable QHash<QString, int> _rowIndex;
    mutable bool _rowIndexDirty = true;
    std::weak_ptr<PendingActions> _pending;
    // Messages whose removal is on its way, as the last build found them.
    QSet<QString> _hidden;
    QSet<QString> _expanded;
    QHash<QString, QString> _accountLabels;
    QSet<QString> _ownAddresses;
    // What the rows were built for: a build on the same day with the same labels and addresses
    // may take unchanged conversations' rows as they are.
    QDate _rowsDay;
    QTimeZone _rowsZone;
    int _rowsInputs = -1;
    int _inputs = 0;
    std::unique_ptr<Timer> _midnight;
};

} // namespace velmo
