#pragma once

// QmlMessageActions, MessageActions in QML: the message actions' face there. Every call makes its
// own MessageActionRunner from the app's container, so the call outlives the page, bar or sheet
// that made it. Messages are messageItem values (a list model's item, the selection's items) or
// MessageRef keys, which are looked up in the cache (a key no longer cached is left out).
//
//   MessageActions.run(MailScreenState.selection.items, MessageAction.Archive)
//   MessageActions.showMessageActions(root, [message.item], null, () => root.close())

#include "features/mail/presentation/message_action.h"
#include "quillbase/classify/mail_category.h"

#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class QQuickItem;

namespace velmo {

class QmlMessageActions : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(MessageActions)
    QML_SINGLETON
public:
    explicit QmlMessageActions(QObject *parent = nullptr);

    // `onRemoved` runs before the first operation of a removal.
    Q_INVOKABLE void run(const QVariantList &messages, velmo::message_action::MessageAction action,
                         const QJSValue &onRemoved = QJSValue());
    // `category`: a MailCategory index.
    Q_INVOKABLE void moveToCategory(const QVariantList &messages, int category);

    // OfferedActions of messageItem values: {seen, flag (MessageAction values), canArchive,
    // canMoveToInbox, deletesForever, areSpam, onlyRestore, commonCategory (index, -1 none)}.
    Q_INVOKABLE QVariantMap actionsFor(const QVariantList &messages) const;
    // An action's look (lookOf): the name of its buttons, its caption, the app bar's caption, its icon.
    Q_INVOKABLE QString name(velmo::message_action::MessageAction action) const;
    Q_INVOKABLE QString label(velmo::message_action::MessageAction action) const;
    Q_INVOKABLE QString tooltip(velmo::message_action::MessageAction action) const;
    Q_INVOKABLE QString icon(velmo::message_action::MessageAction action) const;
    // removalText of a PendingRemoval kind.
    Q_INVOKABLE QString removalText(int kind) const;

    // The actions sheet over the window of `context`, for messageItem values. `onAction` runs when
    // an action or a category is chosen (after the sheet closed, before the action starts),
    // `onRemoved` as in run(). Returns the sheet (it destroys itself once closed), null when
    // there is nothing to show it for.
    Q_INVOKABLE QObject *showMessageActions(QQuickItem *context, const QVariantList &messages,
                                            const QJSValue &onAction = QJSValue(),
                                            const QJSValue &onRemoved = QJSValue());
    // The category picker of one message; choosing another category files the message there.
    Q_INVOKABLE QObject *showCategoryPicker(QQuickItem *context, const QVariant &message);

private:
    QObject *_openSheet(QQuickItem *context, const QString &type, const QVariantMap &properties);
};

} // namespace velmo
