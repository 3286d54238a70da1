#include "app_loader.h"

#include <QGuiApplication>
#include <QQuickView>

#include <cstdio>
#include <vector>

int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Velmo"));
    QGuiApplication::setDesktopFileName(QStringLiteral("ru.dovra.velmo"));

    AppLoader loader(QCoreApplication::applicationDirPath());
    if (!loader.load()) {
        std::fprintf(stderr, "velmo: cannot load %s: %s\n", qPrintable(loader.libraryPath()),
                     qPrintable(loader.errorString()));
        return 1;
    }

    auto *view = new QQuickView;
    view->setTitle(QStringLiteral("Velmo"));
    view->setGeometry(10, 10, 1180, 780);
    const std::vector<const char *> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (!loader.entry()(view, int(args.size()), args.data())) {
        delete view;
        return 1;
    }
    view->show();
    const int rc = application.exec();
    delete view;
    return rc;
}
