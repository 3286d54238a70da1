/*
 * Puts a code on the system clipboard and, when a snack bar messenger is registered, replaces the
 * bar on screen with a confirmation; the QML singleton looks that messenger up in the service
 * container.
 */
#include "features/mail/presentation/code_copy.h"

#include "core/container/service_container.h"
#include "ui/controls/snack_bar_messenger.h"

#include <QClipboard>
#include <QGuiApplication>

namespace velmo {

void copyCode(SnackBarMessenger *messenger, const QString &code)
{
    // An empty code changes neither the clipboard nor the bar.
    if (code.isEmpty())
        return;
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(code, QClipboard::Clipboard);
    if (!messenger)
        return;
    messenger->hideCurrent();
    messenger->showText(QStringLiteral("Код ") + code + QStringLiteral(" скопирован"));
}

void CodeCopy::copyCode(const QString &code) const
{
    ServiceContainer &container = ServiceContainer::instance();
    velmo::copyCode(container.has<SnackBarMessenger>() ? container.get<SnackBarMessenger>().get() : nullptr, code);
}

} // namespace velmo
