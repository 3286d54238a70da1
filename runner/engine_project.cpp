/*
 * Derives the app's data folder and library path from the runner's folder; entrypointArguments
 * stays empty.
 */
#include "engine_project.h"

#include <QDir>

namespace velmo {

EngineProject EngineProject::fromRunnerDir(const QString &runnerDir)
{
    EngineProject project;
    project.dataDir = QDir(runnerDir).filePath(QStringLiteral("data"));
    project.appLibrary = QDir(project.dataDir).filePath(QStringLiteral("app.so"));
    return project;
}

} // namespace velmo
