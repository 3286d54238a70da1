// ui_preview: shows one QML page that imports Velmo, at a size and in a theme, in a window or as a PNG.
//
//   ui_preview (--page FILE.qml | --type TypeName) [--prop name=json]... [--size WxH] [--fit-height]
//              [--theme light|dark] [--png out.png] [--strict]
//
//   --page        a QML file whose root is an Item
//   --type        a type of the Velmo module, made with the --prop values as initial properties
//   --size        the window's size in logical pixels (default 1180x780)
//   --fit-height  grows the window to the page's implicit height (galleries, long pages)
//   --theme       light (default) or dark, without the cross-fade
//   --png         renders one settled frame into the file and exits; without it the window stays open
//   --strict      exits with 3 when QML printed any warning (binding errors, missing icons, …)
//
// Without a display and without QT_QPA_PLATFORM, --png renders offscreen.

#include "app/ui_module.h"
#include "ui/theme/sorel_theme.h"

#include <QAnimationDriver>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <QVariantAnimation>

#include <cmath>
#include <cstdio>

namespace {

int g_warnings = 0;
QtMessageHandler g_previous = nullptr;

// Warnings that come from QML or from the app's own code count; Qt's platform chatter does not.
bool counts(QtMsgType type, const QMessageLogContext &context)
{
    if (type != QtWarningMsg && type != QtCriticalMsg && type != QtFatalMsg)
        return false;
    const QByteArray category = context.category ? QByteArray(context.category) : QByteArray("default");
    return category == "default" || category == "qml" || category == "js" || category.startsWith("qt.qml")
        || category.startsWith("qt.quick") || category.startsWith("velmo");
}

void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (counts(type, context))
        ++g_warnings;
    if (g_previous)
        g_previous(type, context, message);
}

bool parseSize(const QString &text, QSize *size)
{
    static const QRegularExpression pattern(QStringLiteral("^(\\d+)x(\\d+)$"));
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        return false;
    *size = QSize(match.captured(1).toInt(), match.captured(2).toInt());
    return size->width() > 0 && size->height() > 0;
}

int fail(const QString &message, int code)
{
    std::fprintf(stderr, "ui_preview: %s\n", qPrintable(message));
    return code;
}

// Lays out positioners and layouts before the page is in a window, children first, so that its
// implicit size is final when the window is sized.
void polishTree(QQuickItem *item)
{
    const auto children = item->childItems();
    for (QQuickItem *child : children)
        polishTree(child);
    item->ensurePolished();
}

// The animation clock of a PNG: it moves only when stepped, so the picture shows the page after a
// fixed stretch of animation time however slowly the machine draws (a wall clock, or the render
// loop's one step per frame, left big pages mid-fade under load).
class StepClock : public QAnimationDriver {
public:
    qint64 elapsed() const override { return _elapsed - _startedAt; }
    // `ms` of animation time in 16 ms frames, the events of each frame delivered before it.
    void run(int ms)
    {
        for (; ms > 0; ms -= 16) {
            QCoreApplication::processEvents();
            _elapsed += 16;
            advance();
        }
        QCoreApplication::processEvents();
    }

protected:
    void start() override
    {
        _startedAt = _elapsed;
        QAnimationDriver::start();
    }

private:
    qint64 _elapsed = 0;
    qint64 _startedAt = 0;
};

// Lets the page settle: the window shown and drawn once, then a second of animation time (opening
// animations take 240 ms and less; spinners stop at a fixed phase).
void settle(QQuickWindow &window, StepClock &clock)
{
    QElapsedTimer timer;
    timer.start();
    bool drawn = false;
    auto connection = QObject::connect(&window, &QQuickWindow::frameSwapped, [&] { drawn = true; });
    window.update();
    while (!drawn && timer.elapsed() < 8000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QObject::disconnect(connection);
    // Keeps the clock in charge while it runs: with only pauses running (a page's Timers), Qt would
    // wait for them on a wall-clock timer instead.
    QVariantAnimation keepAlive;
    keepAlive.setDuration(2000);
    keepAlive.setStartValue(0.0);
    keepAlive.setEndValue(1.0);
    keepAlive.start();
    clock.run(1000);
    keepAlive.stop();
}

} // namespace

int main(int argc, char **argv)
{
    bool wantsPng = false;
    for (int i = 1; i < argc; ++i)
        wantsPng = wantsPng || QByteArray(argv[i]) == "--png";
    if (wantsPng && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A PNG's animations run on a stepped clock (StepClock); the threaded render loop brings an
    // animation driver of its own, so draw on the GUI thread.
    if (wantsPng && qEnvironmentVariableIsEmpty("QSG_RENDER_LOOP"))
        qputenv("QSG_RENDER_LOOP", "basic");
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("ui_preview"));
    g_previous = qInstallMessageHandler(handler);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Shows a QML page of the Velmo module."));
    parser.addHelpOption();
    const QCommandLineOption page(QStringLiteral("page"), QStringLiteral("QML file to show."), QStringLiteral("file"));
    const QCommandLineOption type(QStringLiteral("type"), QStringLiteral("Velmo type to show."),
                                  QStringLiteral("name"));
    const QCommandLineOption prop(QStringLiteral("prop"), QStringLiteral("Initial property of --type (JSON value)."),
                                  QStringLiteral("name=json"));
    const QCommandLineOption size(QStringLiteral("size"), QStringLiteral("Window size."), QStringLiteral("WxH"),
                                  QStringLiteral("1180x780"));
    const QCommandLineOption fit(QStringLiteral("fit-height"), QStringLiteral("Grow to the page's implicit height."));
    const QCommandLineOption theme(QStringLiteral("theme"), QStringLiteral("light or dark."), QStringLiteral("theme"),
                                   QStringLiteral("light"));
    const QCommandLineOption png(QStringLiteral("png"), QStringLiteral("Write a PNG and exit."),
                                 QStringLiteral("file"));
    const QCommandLineOption strict(QStringLiteral("strict"), QStringLiteral("Exit with 3 on any QML warning."));
    parser.addOptions({page, type, prop, size, fit, theme, png, strict});
    parser.process(app);

    if (parser.isSet(page) == parser.isSet(type))
        return fail(QStringLiteral("give exactly one of --page and --type"), 2);
    QSize windowSize;
    if (!parseSize(parser.value(size), &windowSize))
        return fail(QStringLiteral("--size wants WxH, e.g. 1180x780"), 2);
    const QString themeName = parser.value(theme);
    if (themeName != QLatin1String("light") && themeName != QLatin1String("dark"))
        return fail(QStringLiteral("--theme is light or dark"), 2);
    QVariantMap initial;
    for (const QString &entry : parser.values(prop)) {
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        if (eq <= 0)
            return fail(QStringLiteral("--prop wants name=json: ") + entry, 2);
        const QByteArray json = "[" + entry.mid(eq + 1).toUtf8() + "]";
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
        // A bare word that is not JSON is taken as a string.
        initial.insert(entry.left(eq),
                       error.error == QJsonParseError::NoError ? doc.array().at(0).toVariant()
                                                               : QVariant(entry.mid(eq + 1)));
    }

    // Installed before the page is made, so that the animations it starts at once run on it too.
    StepClock clock;
    if (parser.isSet(png))
        clock.install();

    QQmlEngine engine;
    velmo::useVelmoModule(engine);
    // The engine's warnings reach the message handler, which counts them.
    engine.setOutputWarningsToStandardError(true);

    auto *sorel = engine.singletonInstance<velmo::SorelTheme *>(qmlTypeId("Velmo", 1, 0, "SorelTheme"));
    if (!sorel)
        return fail(QStringLiteral("the Velmo module did not load"), 1);
    sorel->setAnimated(false);
    sorel->setMode(themeName == QLatin1String("dark") ? 2 : 1);

    QQmlComponent component(&engine);
    if (parser.isSet(page)) {
        const QFileInfo file(parser.value(page));
        if (!file.exists())
            return fail(QStringLiteral("no such file: ") + parser.value(page), 1);
        component.loadUrl(QUrl::fromLocalFile(file.absoluteFilePath()));
    } else {
        static const QRegularExpression name(QStringLiteral("^[A-Z][A-Za-z0-9_]*$"));
        if (!name.match(parser.value(type)).hasMatch())
            return fail(QStringLiteral("--type wants a type name"), 2);
        component.setData("import QtQuick\nimport Velmo\n" + parser.value(type).toUtf8() + " {}\n",
                          QUrl(QStringLiteral("ui_preview:/") + parser.value(type) + QStringLiteral(".qml")));
    }
    if (component.isError())
        return fail(component.errorString().trimmed(), 1);
    QObject *object = component.createWithInitialProperties(initial);
    auto *item = qobject_cast<QQuickItem *>(object);
    if (!item) {
        delete object;
        return fail(component.isError() ? component.errorString().trimmed()
                                        : QStringLiteral("the page's root is not an Item"),
                    1);
    }

    QQuickWindow window;
    window.setTitle(parser.isSet(page) ? QFileInfo(parser.value(page)).fileName() : parser.value(type));
    window.setColor(sorel->colors().surface);
    item->setParentItem(window.contentItem());
    if (parser.isSet(fit)) {
        // Pop-ups keep inside the window they open in: size the window before they open.
        item->setWidth(windowSize.width());
        for (int pass = 0; pass < 3; ++pass)
            polishTree(item);
    }
    auto layout = [&] {
        QSize s = windowSize;
        if (parser.isSet(fit))
            s.setHeight(std::max(s.height(), int(std::ceil(item->implicitHeight()))));
        item->setSize(s);
        window.resize(s);
    };
    layout();
    if (parser.isSet(fit))
        QObject::connect(item, &QQuickItem::implicitHeightChanged, &window, layout);
    QObject::connect(&window, &QQuickWindow::widthChanged, item, [&] { item->setWidth(window.width()); });
    QObject::connect(&window, &QQuickWindow::heightChanged, item, [&] { item->setHeight(window.height()); });
    window.show();

    if (!parser.isSet(png)) {
        const int code = app.exec();
        delete item;
        return parser.isSet(strict) && g_warnings > 0 ? 3 : code;
    }

    settle(window, clock);
    const QImage image = window.grabWindow();
    delete item;
    if (image.isNull())
        return fail(QStringLiteral("could not grab the window"), 1);
    if (!image.save(parser.value(png)))
        return fail(QStringLiteral("cannot write ") + parser.value(png), 1);
    if (parser.isSet(strict) && g_warnings > 0)
        return fail(QStringLiteral("%1 QML warning(s)").arg(g_warnings), 3);
    return 0;
}
