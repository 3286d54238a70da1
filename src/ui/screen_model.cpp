/*
 * Gives view models the app's snack bar, fetched from the container at each call, and shows an
 * error's text there, only logging it when no snack bar can be had.
 */
#include "ui/screen_model.h"

#include "core/logging/log.h"
#include "shared/domain/mail_errors.h"

namespace velmo {

ScreenModel::ScreenModel(QObject *parent) : QObject(parent)
{
}

std::shared_ptr<SnackBarMessenger> ScreenModel::messenger()
{
    return service<SnackBarMessenger>();
}

void ScreenModel::showError(const std::exception_ptr &error)
{
    const QString text = describeMailError(error);
    try {
        messenger()->showText(text);
    } catch (const std::exception &) {
        qCWarning(lcVelmo).noquote() << "no snack bar for:" << text;
    }
}

} // namespace velmo
