/*
 * Runs the message page's actions on its one message: a removal goes through removeAndClose, which
 * awaits the runner's checked run and closes the page only when it reports success, while any
 * other action is the runner's plain run, each started as held work under one label.
 */
#include "features/mail/presentation/message_page_actions.h"

#include "core/async/guarded.h"
#include "core/async/held_work.h"
#include "core/container/service_container.h"
#include "features/mail/presentation/inbox_pager.h"
#include "features/mail/presentation/message_action_runner.h"

#include <QPointer>

namespace velmo {

namespace {

QCoro::Task<> removeAndClose(QPointer<QObject> owner, std::shared_ptr<MessageActionRunner> runner, MessageItem message,
                             MessageAction action, std::function<void()> close)
{
    // The boolean from runChecked alone decides whether the page closes; false leaves it open.
    QCoro::Task<bool> removal = runner->runChecked({message}, action);
    const bool removed = co_await guarded(owner, std::move(removal));
    if (removed)
        close();
}

} // namespace

void runPageAction(QObject *owner, const MessageItem &message, MessageAction action, bool removal,
                   std::function<void()> close)
{
    // The runner is fetched anew on each call; the shared_ptr passed by value into the coroutine
    // keeps it alive through the removal's whole wait.
    std::shared_ptr<MessageActionRunner> runner = MessageActionRunner::of(ServiceContainer::instance());
    if (removal) {
        startHeld(removeAndClose(owner, runner, message, action, std::move(close)), lcScreens(),
                  QStringLiteral("действие с письмом"));
        return;
    }
    startHeld(runner->run({message}, action), lcScreens(), QStringLiteral("действие с письмом"));
}

} // namespace velmo
