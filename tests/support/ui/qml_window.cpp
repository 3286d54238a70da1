/*
 * Hosts one QML snippet in a real QQuickWindow and gives tests a hand-stepped animation clock.
 * load() builds the root item from text, places it in a new window, and waits until the window is
 * exposed. find(), grab() and centre() then work on that window. setDark() switches the Velmo
 * theme through the engine that the constructor prepared. StepDriver moves time only when run() is
 * called.
 */
#include "qml_window.h"

#include "app/ui_module.h"
#include "ui/theme/sorel_theme.h"

#include <QCoreApplication>
#include <QQmlComponent>
#include <QTest>

namespace velmo::test {

// Example: run(40) with the default frame of 16 advances three frames of 16, 16 and 8 ms, adding
// 40 to the clock.
void StepDriver::run(int ms, int frame)
{
    while (ms > 0) {
        const int step = std::min(ms, frame);
        // Animations started since the last frame register through a queued call, as they would
        // between two frames of a running app.
        QCoreApplication::processEvents();
        _elapsed += step;
        ms -= step;
        advance();
    }
}

void StepDriver::start()
{
    // Records the clock at each start, so elapsed() counts from zero after a restart instead of
    // reporting all the time already stepped.
    _startedAt = _elapsed;
    QAnimationDriver::start();
}

QmlWindow::QmlWindow()
{
    // The module is registered before any load(), because snippets import Velmo.
    useVelmoModule(_engine);
}

QmlWindow::~QmlWindow()
{
    // The destructor body runs before the members are destroyed, so the root item is deleted while
    // its window still exists.
    delete _root;
}

bool QmlWindow::load(const QByteArray &qml, QSize size, const std::function<void(QQuickWindow *)> &beforeShow)
{
    QQmlComponent component(&_engine);
    // The URL is the base for relative imports and names the snippet in error messages.
    component.setData(qml, QUrl(QStringLiteral("qrc:/test/Snippet.qml")));
    QObject *object = component.create();
    _root = qobject_cast<QQuickItem *>(object);
    if (!_root) {
        _error = component.errorString();
        delete object;
        return false;
    }
    // The window is created only once the root has been built as an item.
    _window = std::make_unique<QQuickWindow>();
    _window->resize(size);
    _root->setParentItem(_window->contentItem());
    _root->setSize(size);
    // Runs before show(), so connections made here see the first frames.
    if (beforeShow)
        beforeShow(_window.get());
    _window->show();
    if (!QTest::qWaitForWindowExposed(_window.get())) {
        _error = QStringLiteral("the window was not exposed");
        return false;
    }
    _window->requestActivate();
    return true;
}

namespace {

// By the visual tree: list delegates have no QObject parent.
QQuickItem *findItem(QQuickItem *item, const QString &objectName)
{
    // Depth first and the item itself first, so the first match in tree order wins.
    if (item->objectName() == objectName)
        return item;
    const auto children = item->childItems();
    for (QQuickItem *child : children)
        if (QQuickItem *found = findItem(child, objectName))
            return found;
    return nullptr;
}

} // namespace

QQuickItem *QmlWindow::find(const QString &objectName) const
{
    return _root ? findItem(_root, objectName) : nullptr;
}

void QmlWindow::setDark(bool dark)
{
    // The mode stays unanimated after the switch, unlike setThemeMode of the Quick Test setup.
    auto *theme = _engine.singletonInstance<SorelTheme *>(qmlTypeId("Velmo", 1, 0, "SorelTheme"));
    theme->setAnimated(false);
    theme->setMode(dark ? 2 : 1);
}

QImage QmlWindow::grab()
{
    return _window->grabWindow();
}

QPoint QmlWindow::centre(const QQuickItem *item)
{
    // Example: a 100×40 item at scene position (10, 20) gives (60, 40); toPoint() rounds
    // half-pixel centres.
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

} // namespace velmo::test
