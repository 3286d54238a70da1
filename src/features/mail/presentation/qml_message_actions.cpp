/*
 * Turns QML requests into message work: values from QML are sorted into messageItem values and
 * MessageRef keys, keys are looked up in MailCache, and the resulting items go to a
 * MessageActionRunner inside a coroutine handed to startHeld. The runner is taken from the
 * container before the coroutine starts, and the coroutine holds it and its own copy of the
 * values. The look getters map any number QML passes to a known action's look, or to an empty
 * string. The two sheets are built from a one-line QML document, put in the window's content item
 * and given to the JavaScript engine to own.
 */
#include "features/mail/presentation/qml_message_actions.h"

#include "core/async/held_work.h"

#include "core/async/async.h"
#include "core/container/service_container.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/presentation/inbox_pager.h"
#include "features/mail/presentation/message_action_runner.h"
#include "features/mail/presentation/offered_actions.h"
#include "features/mail/presentation/qml_message_item.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

namespace velmo {

namespace {

// The items among `values`, and the references among them still to be looked up.
struct Given {
    QList<MessageItem> items;
    QList<MessageRef> refs;
};

// Each value is tried first as a messageItem, then its string form as a key; a value that is
// neither is dropped. Example: [item, "a|INBOX|5", 42] gives one item and one reference, because
// "42" has no "|".
Given sort(const QVariantList &values)
{
    Given given;
    for (const QVariant &value : values) {
        if (auto item = messageItemFrom(value))
            given.items.append(*item);
        else if (auto ref = messageRefFromKey(value.toString()))
            given.refs.append(*ref);
    }
    return given;
}

// Items first, then the cached messages of the references, in the order given.
QCoro::Task<QList<MessageItem>> resolve(ServiceContainer &container, const QVariantList &values)
{
    Given given = sort(values);
    // With no references, the items are already in the caller's order, so the cache is not
    // touched.
    if (given.refs.isEmpty())
        co_return given.items;
    // Keep the order the caller gave: look every value up in turn.
    std::shared_ptr<MailCache> cache = container.get<MailCache>();
    QList<MessageItem> items;
    // A second pass over the values, instead of joining given.items and given.refs, keeps items
    // and looked-up messages in the order passed. Example: [ref A, item B] yields A then B, not B
    // then A. A reference the cache no longer holds is skipped.
    for (const QVariant &value : values) {
        if (auto item = messageItemFrom(value)) {
            items.append(*item);
        } else if (auto ref = messageRefFromKey(value.toString())) {
            const std::optional<MessageItem> cached = co_await cache->message(*ref);
            if (cached)
                items.append(*cached);
        }
    }
    co_return items;
}

QCoro::Task<> runWith(std::shared_ptr<MessageActionRunner> runner, ServiceContainer &container, QVariantList values,
                      MessageAction action, MessageActionRunner::OnRemoved onRemoved)
{
    // The lookup finishes before the runner starts, so the runner gets the whole list at once.
    QCoro::Task<QList<MessageItem>> lookup = resolve(container, values);
    const QList<MessageItem> items = co_await std::move(lookup);
    QCoro::Task<> run = runner->run(items, action, std::move(onRemoved));
    co_await std::move(run);
}

QCoro::Task<> moveWith(std::shared_ptr<MessageActionRunner> runner, ServiceContainer &container, QVariantList values,
                       MailCategory category)
{
    QCoro::Task<QList<MessageItem>> lookup = resolve(container, values);
    const QList<MessageItem> items = co_await std::move(lookup);
    QCoro::Task<> move = runner->moveToCategory(items, category);
    co_await std::move(move);
}

// QML may pass any number for an action.
const MessageActionLook *lookFrom(MessageAction action)
{
    // The round trip through int checks the number against the known actions. An unknown number
    // gives nullptr, which each getter below turns into an empty string.
    const std::optional<MessageAction> known = messageActionFrom(int(action));
    return known ? &lookOf(*known) : nullptr;
}

MessageActionRunner::OnRemoved callback(const QJSValue &fn)
{
    // A value that cannot be called, such as the default undefined QJSValue or null, gives an
    // empty OnRemoved.
    if (!fn.isCallable())
        return {};
    // The callback holds its own copy of the QJSValue, and the function's return value is ignored.
    return [fn]() mutable { fn.call(); };
}

} // namespace

QmlMessageActions::QmlMessageActions(QObject *parent) : QObject(parent)
{
}

void QmlMessageActions::run(const QVariantList &messages, MessageAction given, const QJSValue &onRemoved)
{
    // QML can pass any number. An unknown one logs a warning and nothing runs.
    const std::optional<MessageAction> action = messageActionFrom(int(given));
    if (!action) {
        qCWarning(lcScreens, "unknown message action %d", int(given));
        return;
    }
    ServiceContainer &container = ServiceContainer::instance();
    // Taken before anything is awaited: the caller may go meanwhile.
    std::shared_ptr<MessageActionRunner> runner = MessageActionRunner::of(container);
    startHeld(runWith(runner, container, messages, *action, callback(onRemoved)), lcScreens(),
              QStringLiteral("действие с письмами"));
}

void QmlMessageActions::moveToCategory(const QVariantList &messages, int category)
{
    // The category must index allMailCategories. Out-of-range values return silently, without the
    // warning that run gives.
    if (category < 0 || category >= int(allMailCategories.size()))
        return;
    ServiceContainer &container = ServiceContainer::instance();
    std::shared_ptr<MessageActionRunner> runner = MessageActionRunner::of(container);
    startHeld(moveWith(runner, container, messages, MailCategory(category)), lcScreens(),
              QStringLiteral("перенос в категорию"));
}

QVariantMap QmlMessageActions::actionsFor(const QVariantList &messages) const
{
    // Only messageItem values count here. Keys are ignored because this call is synchronous and
    // does no cache lookup.
    const OfferedActions answers(sort(messages).items);
    const std::optional<MailCategory> common = answers.commonCategory();
    // seen and flag go out as ints so QML can compare them with MessageAction values.
    // commonCategory is -1 when the items share none.
    return QVariantMap{{QStringLiteral("seen"), int(answers.seen())},
                       {QStringLiteral("flag"), int(answers.flag())},
                       {QStringLiteral("canArchive"), answers.canArchive()},
                       {QStringLiteral("canMoveToInbox"), answers.canMoveToInbox()},
                       {QStringLiteral("deletesForever"), answers.deletesForever()},
                       {QStringLiteral("areSpam"), answers.areSpam()},
                       {QStringLiteral("onlyRestore"), answers.onlyRestore()},
                       {QStringLiteral("commonCategory"), common ? int(*common) : -1}};
}

QString QmlMessageActions::name(MessageAction action) const
{
    const MessageActionLook *look = lookFrom(action);
    return look ? QString::fromLatin1(look->name) : QString();
}

QString QmlMessageActions::label(MessageAction action) const
{
    const MessageActionLook *look = lookFrom(action);
    return look ? QString::fromUtf8(look->label) : QString();
}

QString QmlMessageActions::tooltip(MessageAction action) const
{
    const MessageActionLook *look = lookFrom(action);
    // Falls back to the label when the look has no tooltip.
    return look ? QString::fromUtf8(look->tooltip ? look->tooltip : look->label) : QString();
}

QString QmlMessageActions::icon(MessageAction action) const
{
    const MessageActionLook *look = lookFrom(action);
    return look ? QString::fromLatin1(look->icon) : QString();
}

QString QmlMessageActions::removalText(int kind) const
{
    // Kinds outside archive through toInbox give an empty string.
    if (kind < int(RemovalKind::archive) || kind > int(RemovalKind::toInbox))
        return {};
    return velmo::removalText(RemovalKind(kind));
}

QObject *QmlMessageActions::showMessageActions(QQuickItem *context, const QVariantList &messages,
                                               const QJSValue &onAction, const QJSValue &onRemoved)
{
    // Keys are filtered out: only messageItem values reach the sheet, passed on as the original
    // QVariants. When none remain, no sheet opens.
    QVariantList items;
    for (const QVariant &value : messages) {
        if (messageItemFrom(value))
            items.append(value);
    }
    if (items.isEmpty())
        return nullptr;
    return _openSheet(context, QStringLiteral("MessageActionsSheet"),
                      {{QStringLiteral("messages"), items},
                       {QStringLiteral("onAction"), QVariant::fromValue(onAction)},
                       {QStringLiteral("onRemoved"), QVariant::fromValue(onRemoved)}});
}

QObject *QmlMessageActions::showCategoryPicker(QQuickItem *context, const QVariant &message)
{
    if (!messageItemFrom(message))
        return nullptr;
    return _openSheet(context, QStringLiteral("CategoryPickerSheet"), {{QStringLiteral("message"), message}});
}

QObject *QmlMessageActions::_openSheet(QQuickItem *context, const QString &type, const QVariantMap &properties)
{
    // qmlEngine only finds an engine for an item made by QML. A null context, an item without an
    // engine, or one not in a window logs a warning and returns null.
    QQmlEngine *engine = context ? qmlEngine(context) : nullptr;
    if (!engine || !context->window()) {
        qCWarning(lcScreens, "%s needs an item in a window", qPrintable(type));
        return nullptr;
    }
    QQmlComponent component(engine);
    // For example, the type MessageActionsSheet becomes "import Velmo\nMessageActionsSheet {
    // destroyOnClose: true }" with the URL qrc:/Velmo/MessageActionsSheetHost.qml, which serves as
    // the document's base and appears in error messages.
    component.setData(QByteArrayLiteral("import Velmo\n") + type.toUtf8()
                          + QByteArrayLiteral(" { destroyOnClose: true }"),
                      QUrl(QStringLiteral("qrc:/Velmo/") + type + QStringLiteral("Host.qml")));
    QVariantMap initial = properties;
    // The sheet sits in the window's content item from creation and is made in the context item's
    // QML context.
    initial.insert(QStringLiteral("parent"), QVariant::fromValue(context->window()->contentItem()));
    QObject *sheet = component.createWithInitialProperties(initial, qmlContext(context));
    if (!sheet) {
        qCWarning(lcScreens).noquote() << component.errorString();
        return nullptr;
    }
    // It is owned by JavaScript and also has the content item as its QObject parent.
    QQmlEngine::setObjectOwnership(sheet, QQmlEngine::JavaScriptOwnership);
    sheet->setParent(context->window()->contentItem());
    // open is invoked by name, and whether the call succeeded is not checked.
    QMetaObject::invokeMethod(sheet, "open");
    return sheet;
}

} // namespace velmo
