#pragma once

class QQmlEngine;

namespace velmo {

// Makes the "Velmo" QML module (types, QML files, fonts) available to `engine`. The module lives in a
// static library, so whoever loads it (the app library, a screen test, the preview tool) calls this
// first.
void useVelmoModule(QQmlEngine &engine);

} // namespace velmo
