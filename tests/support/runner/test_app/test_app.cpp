// A stand-in for the app library in the runner's tests: a plain coloured root item whose look and
// behaviour the tests choose through the environment.
//   VELMO_TEST_APP_FAIL=1           no root item (the runner must give up with exit code 1)
//   VELMO_TEST_APP_ARGS=<file>      writes the entry-point arguments there, one hex line each
//   VELMO_TEST_APP_SLOW_FRAME_MS=n  the first frame takes n ms longer to draw
//   VELMO_TEST_APP_START_MS=n       the entry runs the event loop for n ms before it gives its root
//                                   item (as the app does while it opens its stores)
//   VELMO_TEST_APP_CLOSE_LATE_MS=n  a close hides the window, which closes n ms later (as the app
//                                   does while it sends its outbox before it ends)

#include "app/app_entry.h"

#include <QColor>
#include <QEventLoop>
#include <QFile>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGSimpleRectNode>
#include <QThread>
#include <QTimer>

namespace {

class SlowFirstFrame : public QQuickItem {
public:
    SlowFirstFrame(QQuickItem *parent, int delayMs) : QQuickItem(parent), _delayMs(delayMs)
    {
        setFlag(ItemHasContents);
    }

protected:
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *) override
    {
        auto *node = static_cast<QSGSimpleRectNode *>(old);
        if (!node) {
            QThread::msleep(_delayMs);
            node = new QSGSimpleRectNode(boundingRect(), QColor(0x2e, 0x7d, 0x5b));
        }
        node->setRect(boundingRect());
        return node;
    }

private:
    int _delayMs;
};

class ColouredRoot : public QQuickItem {
public:
    ColouredRoot() { setFlag(ItemHasContents); }

protected:
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *) override
    {
        auto *node = static_cast<QSGSimpleRectNode *>(old);
        if (!node)
            node = new QSGSimpleRectNode(boundingRect(), QColor(0x2e, 0x7d, 0x5b));
        node->setRect(boundingRect());
        return node;
    }

    void geometryChange(const QRectF &now, const QRectF &before) override
    {
        QQuickItem::geometryChange(now, before);
        for (QQuickItem *child : childItems())
            child->setSize(now.size());
        update();
    }
};

class LateClose : public QObject {
public:
    LateClose(QObject *parent, int delayMs) : QObject(parent), _delayMs(delayMs) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Close || _closing)
            return false;
        _closing = true;
        auto *window = static_cast<QWindow *>(watched);
        window->hide();
        QTimer::singleShot(_delayMs, window, [window] { window->close(); });
        event->ignore();
        return true;
    }

private:
    int _delayMs;
    bool _closing = false;
};

} // namespace

QQuickItem *velmo_app_main(QQmlEngine *engine, int argc, const char *const *argv)
{
    Q_UNUSED(engine);
    if (qEnvironmentVariableIntValue("VELMO_TEST_APP_FAIL") == 1)
        return nullptr;
    if (const int ms = qEnvironmentVariableIntValue("VELMO_TEST_APP_START_MS"); ms > 0) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (const QString path = qEnvironmentVariable("VELMO_TEST_APP_ARGS"); !path.isEmpty()) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            for (int i = 0; i < argc; ++i)
                file.write(QByteArray(argv[i]).toHex() + '\n');
        }
    }
    auto *root = new ColouredRoot;
    if (const int delay = qEnvironmentVariableIntValue("VELMO_TEST_APP_SLOW_FRAME_MS"); delay > 0)
        new SlowFirstFrame(root, delay);
    if (const int delay = qEnvironmentVariableIntValue("VELMO_TEST_APP_CLOSE_LATE_MS"); delay > 0) {
        auto *filter = new LateClose(root, delay);
        QObject::connect(root, &QQuickItem::windowChanged, filter, [filter](QQuickWindow *window) {
            if (window)
                window->installEventFilter(filter);
        });
    }
    return root;
}

// What a failed start gives as its reason (VELMO_TEST_APP_FAIL).
const char *velmo_app_start_error()
{
    return "Почтовая база не открылась.";
}
