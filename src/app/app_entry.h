#pragma once

#include <QtGlobal>

class QQmlEngine;
class QQuickItem;

// The one function the runner calls after loading the app library. It starts the app code in `engine`
// and returns the app's root item: the runner places it in its window, keeps it filling the window,
// owns it and deletes it before the engine. `argv` holds the arguments after the program name in
// UTF-8; the app does not read them. Null when the root item could not be created.
extern "C" Q_DECL_EXPORT QQuickItem *velmo_app_main(QQmlEngine *engine, int argc, const char *const *argv);
using VelmoAppMain = QQuickItem *(*)(QQmlEngine *engine, int argc, const char *const *argv);

// Why the last velmo_app_main gave no root item, for the user: Russian, UTF-8, valid until the next
// call of velmo_app_main; "" when it gave one. The runner shows it before it exits.
extern "C" Q_DECL_EXPORT const char *velmo_app_start_error();
using VelmoAppStartError = const char *(*)();
