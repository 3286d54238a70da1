#include "runner_main.h"

#include "core/logging/log.h"
#include "engine_project.h"
#include "host_window.h"
#include "platform/command_line.h"
#include "platform/console.h"

#include <QGuiApplication>

#include <memory>

namespace velmo {

int runVelmo(int argc, char **argv)
{
    if (!platform::attachParentConsole() && platform::debuggerPresent())
        platform::attachDebugConsole();
    // Read before the toolkit takes its own options out of argv.
    std::vector<std::string> arguments = platform::commandLineArgumentsUtf8(argc, argv);

    QGuiApplication application(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Velmo"));
    QGuiApplication::setDesktopFileName(QStringLiteral("ru.dovra.velmo"));
    // The main window decides when the loop ends.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    installLogHandler();

    EngineProject project = EngineProject::fromRunnerDir(QCoreApplication::applicationDirPath());
    project.entrypointArguments = std::move(arguments);

    auto window = std::make_unique<HostWindow>(std::move(project));
    int exitCode = 1;
    if (window->openWindow(QStringLiteral("Velmo"), QPoint(10, 10), QSize(1180, 780))) {
        window->setExitOnClose(true);
        QGuiApplication::exec();
        exitCode = 0;
    }
    window.reset();
    return exitCode;
}

} // namespace velmo
