#include "runner_main.h"

#include "core/platform/app_paths.h"
#include "engine_project.h"
#include "host_window.h"
#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/process_limits.h"
#include "platform/scene_backend.h"
#include "platform/window_activation.h"
#include "single_instance.h"
#include "start_failure_dialog.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace velmo {

namespace {

QtMessageHandler previousHandler = nullptr;
bool startingToolkit = false;

// The toolkit treats a display it cannot open as fatal while it starts. For the runner that means the
// window cannot be created: exit code 1, after the toolkit's own message, instead of an abort.
void startupMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (previousHandler)
        previousHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(message));
    if (type == QtFatalMsg && startingToolkit) {
        std::fflush(stderr);
        std::_Exit(1);
    }
}

} // namespace

int runVelmo(int argc, char **argv)
{
    // Before anything secret is in memory.
    platform::disableCoreDumps();
    platform::raiseOpenFileLimit();
    if (!platform::attachParentConsole() && platform::debuggerPresent())
        platform::attachDebugConsole();
    // Read before the toolkit takes its own options out of argv.
    std::vector<std::string> arguments = platform::commandLineArgumentsUtf8(argc, argv);
    // The toolkit takes it out of the environment as it starts.
    const QByteArray launchToken = platform::launchTokenFromEnvironment();

    previousHandler = qInstallMessageHandler(startupMessageHandler);
    startingToolkit = true;
    QGuiApplication application(argc, argv);
    startingToolkit = false;
    QGuiApplication::setApplicationName(QStringLiteral("Velmo"));
    QGuiApplication::setDesktopFileName(QStringLiteral("ru.dovra.velmo"));
    // The main window decides when the loop ends.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // The log's format is the app library's: it installs it when it starts.
    // Before any window: without direct rendering the scene is drawn by Qt Quick itself.
    platform::chooseSceneBackend();

    // Before the app opens the profile: a second start on it only brings the running window up.
    SingleInstance instance(AppPaths::supportDir());
    switch (instance.claim(launchToken)) {
    case SingleInstance::Start::handedOver:
        return 0;
    case SingleInstance::Start::unanswered:
        showStartFailure(QStringLiteral("Velmo уже открыт, но не отвечает. Закройте его и запустите снова."));
        return 1;
    case SingleInstance::Start::first:
        break;
    }

    EngineProject project = EngineProject::fromRunnerDir(QCoreApplication::applicationDirPath());
    project.entrypointArguments = std::move(arguments);

    auto window = std::make_unique<HostWindow>(std::move(project));
    instance.setActivation([&window](const QByteArray &token) { return window && window->bringToFront(token); });
    int exitCode = 1;
    if (window->openWindow(QStringLiteral("Velmo"), QPoint(10, 10), QSize(1180, 780))) {
        window->setExitOnClose(true);
        QGuiApplication::exec();
        exitCode = 0;
    }
    QString failure = exitCode ? window->startFailure() : QString();
    window.reset();
    // The reason is in the log too; the user, who started it from a menu, reads it here.
    if (exitCode) {
        if (failure.isEmpty())
            failure = QStringLiteral("Окно Velmo не создалось.");
        showStartFailure(failure);
    }
    return exitCode;
}

} // namespace velmo
