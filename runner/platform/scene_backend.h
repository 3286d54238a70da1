#pragma once

#include <QByteArrayList>

namespace velmo::platform {

// Who draws the window's scene.
enum class SceneBackend {
    graphicsCard, // Qt Quick's default: OpenGL (or what QSG_RHI_BACKEND names)
    software, // Qt Quick's own software renderer
};

// What the display and the environment say about drawing.
struct DisplayFacts {
    bool x11 = false;
    // The X server's extensions among DRI3, DRI2 and NV-GLX: direct rendering on a graphics card.
    QByteArrayList directRendering;
    bool userChoice = false; // QT_QUICK_BACKEND or QSG_RHI_BACKEND set
    bool softwareOpenGL = false; // LIBGL_ALWAYS_SOFTWARE set
};

// On a display without direct rendering OpenGL is only emulated on the processor (Mesa's
// llvmpipe), which maps LLVM and its own threads and textures: some 90 MB for a window. Qt
// Quick's software renderer draws the same scene there (the app uses no shader effects) for a
// fraction of it. A user's own choice of backend stands.
SceneBackend sceneBackendFor(const DisplayFacts &facts);

// The facts of the application's display (call after the QGuiApplication exists).
DisplayFacts currentDisplayFacts();

// Sets the backend for every window to come (before the first one is made); answers the choice.
SceneBackend chooseSceneBackend();

} // namespace velmo::platform
