/*
 * Decides whether Qt Quick draws with the graphics card or with its software renderer.
 * currentDisplayFacts() reads the environment and asks the X server which direct-rendering
 * extensions it has. sceneBackendFor() turns those facts into a choice, and chooseSceneBackend()
 * applies a software choice process-wide and logs it.
 */
#include "platform/scene_backend.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQuickWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <vector>

Q_LOGGING_CATEGORY(lcSceneBackend, "velmo.runner.scene")

namespace velmo::platform {

SceneBackend sceneBackendFor(const DisplayFacts &facts)
{
    // Off X11 or with a user's setting nothing is forced: graphicsCard leaves Qt's own choice in
    // place.
    if (facts.userChoice || !facts.x11)
        return SceneBackend::graphicsCard;
    if (facts.softwareOpenGL || facts.directRendering.isEmpty())
        return SceneBackend::software;
    return SceneBackend::graphicsCard;
}

DisplayFacts currentDisplayFacts()
{
    DisplayFacts facts;
    facts.userChoice =
        !qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") || !qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND");
    // A set LIBGL_ALWAYS_SOFTWARE counts unless its value is "0".
    facts.softwareOpenGL = !qEnvironmentVariableIsEmpty("LIBGL_ALWAYS_SOFTWARE")
        && qEnvironmentVariable("LIBGL_ALWAYS_SOFTWARE") != QLatin1String("0");
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return facts;
    facts.x11 = true;
    xcb_connection_t *connection = x11->connection();
    const QByteArrayList names{QByteArrayLiteral("DRI3"), QByteArrayLiteral("DRI2"), QByteArrayLiteral("NV-GLX")};
    // All queries are sent before any reply is awaited, so the three round trips overlap.
    std::vector<xcb_query_extension_cookie_t> cookies;
    for (const QByteArray &name : names)
        cookies.push_back(xcb_query_extension(connection, uint16_t(name.size()), name.constData()));
    for (size_t i = 0; i < cookies.size(); ++i) {
        xcb_query_extension_reply_t *reply = xcb_query_extension_reply(connection, cookies[i], nullptr);
        if (reply && reply->present)
            facts.directRendering.append(names[qsizetype(i)]);
        // xcb replies are allocated with malloc, and free() on a null reply does nothing.
        std::free(reply);
    }
    return facts;
}

SceneBackend chooseSceneBackend()
{
    const DisplayFacts facts = currentDisplayFacts();
    const SceneBackend backend = sceneBackendFor(facts);
    if (backend == SceneBackend::software) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        qCDebug(lcSceneBackend) << "no direct rendering on this display: Qt Quick's software renderer draws";
    } else if (facts.x11) {
        qCDebug(lcSceneBackend) << "direct rendering:" << facts.directRendering << "user's choice:" << facts.userChoice;
    }
    return backend;
}

} // namespace velmo::platform
