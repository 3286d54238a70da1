#pragma once

// The actions sheet's state: its heading, the categories it offers, the note and the action tiles
// for the messages it was opened with. The runner is made with the model, before the sheet shows,
// so the chosen action runs even after the sheet and the screen under it have gone.

#include "features/mail/domain/message_item.h"
#include "features/mail/presentation/message_action.h"
#include "ui/screen_model.h"

#include <QJSValue>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace velmo {

class MessageActionRunner;

class MessageActionsSheetModel : public ScreenModel {
    Q_OBJECT
    QML_ELEMENT
    // messageItem values.
    Q_PROPERTY(QVariantList messages READ qmlMessages WRITE setQmlMessages NOTIFY messagesChanged)
    Q_PROPERTY(int count READ count NOTIFY messagesChanged)
    // One message: its subject or "(без темы)"; several: "Выбрано: " and their number.
    Q_PROPERTY(QString title READ title NOTIFY messagesChanged)
    // One message: the sender's address; several: empty.
    Q_PROPERTY(QString senderEmail READ senderEmail NOTIFY messagesChanged)
    // Category indexes to offer under "Переложить в".
    Q_PROPERTY(QVariantList categories READ categories NOTIFY messagesChanged)
    Q_PROPERTY(QString note READ note NOTIFY messagesChanged)
    // {action (a MessageAction), name, label, icon, destructive} per tile, top to bottom.
    Q_PROPERTY(QVariantList tiles READ tiles NOTIFY messagesChanged)
public:
    explicit MessageActionsSheetModel(QObject *parent = nullptr);
    ~MessageActionsSheetModel() override;

    void setMessages(QList<MessageItem> messages);
    const QList<MessageItem> &messages() const { return _messages; }
    QVariantList qmlMessages() const;
    void setQmlMessages(const QVariantList &messages);

    int count() const { return int(_messages.size()); }
    QString title() const;
    QString senderEmail() const;
    QVariantList categories() const;
    QString note() const;
    QVariantList tiles() const;

    // Starts the run (not waited for). `onRemoved` as in MessageActions.run.
    Q_INVOKABLE void runAction(velmo::message_action::MessageAction action, const QJSValue &onRemoved = QJSValue());
    Q_INVOKABLE void moveToCategory(int category);

Q_SIGNALS:
    void messagesChanged();

private:
    QList<MessageItem> _messages;
    std::shared_ptr<MessageActionRunner> _runner;
};

} // namespace velmo
