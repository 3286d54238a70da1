#pragma once

#include <QtGlobal>

class QQuickView;

// The one function the runner calls after loading the app library: it starts the app code and puts
// the root screen into `view`. `argv` holds the arguments after the program name in UTF-8; the app
// does not read them. Returns false when the root screen could not be created.
extern "C" Q_DECL_EXPORT bool velmo_app_main(QQuickView *view, int argc, const char *const *argv);
using VelmoAppMain = bool (*)(QQuickView *view, int argc, const char *const *argv);
