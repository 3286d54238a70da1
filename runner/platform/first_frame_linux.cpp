/*
 * Toggles window opacity only on the xcb platform; on any other platform both calls do nothing.
 */
#include "platform/first_frame.h"

#include <QGuiApplication>
#include <QWindow>

namespace velmo::platform {

namespace {

bool onX11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

} // namespace

void holdUntilFirstFrame(QWindow *window)
{
    if (onX11())
        window->setOpacity(0.0);
}

void releaseAfterFirstFrame(QWindow *window)
{
    if (onX11())
        window->setOpacity(1.0);
}

} // namespace velmo::platform
