#pragma once

#include <QString>

#include <string>
#include <vector>

namespace velmo {

// What the runner tells the UI engine about the app: where the app library lies (in the "data" folder
// beside the runner) and the arguments for the app's entry point. The QML, images and fonts are
// compiled into the app library and Qt finds ICU through the system, so no asset folder or ICU data
// path is needed.
struct EngineProject {
    QString dataDir;
    QString appLibrary;
    std::vector<std::string> entrypointArguments;

    // The project for a runner living in `runnerDir`: "<runnerDir>/data" and "<runnerDir>/data/app.so".
    static EngineProject fromRunnerDir(const QString &runnerDir);
};

} // namespace velmo
