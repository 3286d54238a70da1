#pragma once

// A real offscreen window holding one QML item that imports Velmo, for QTests with real mouse and key
// events; and an animation driver that moves animations only when told, for tests where timing
// matters.

#include "app/ui_module.h"

#include <QAnimationDriver>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace velmo::test {

class ControlWindow {
public:
    explicit ControlWindow(QSize size = {800, 600})
    {
        useVelmoModule(_engine);
        _window.resize(size);
    }
    ~ControlWindow() { _item.reset(); }

    QQmlEngine &engine() { return _engine; }
    QQuickWindow &window() { return _window; }
    QQuickItem *item() const { return _item.get(); }

    // Creates `qml` (inline text, or the file at `url` when given) with `properties` set before it
    // completes, and lays it over the whole window. Null (with the errors printed) on failure.
    QQuickItem *load(const QByteArray &qml, const QVariantMap &properties = {}, const QUrl &url = {})
    {
        QQmlComponent component(&_engine);
        if (qml.isEmpty())
            component.loadUrl(url);
        else
            component.setData(qml, url.isEmpty() ? QUrl(QStringLiteral("inline.qml")) : url);
        if (component.isError()) {
            qWarning().noquote() << component.errorString();
            return nullptr;
        }
        QObject *object = component.createWithInitialProperties(properties);
        auto *item = qobject_cast<QQuickItem *>(object);
        if (!item) {
            qWarning().noquote() << component.errorString();
            delete object;
            return nullptr;
        }
        _item.reset(item);
        item->setParentItem(_window.contentItem());
        item->setSize(_window.size());
        return item;
    }
    QQuickItem *loadFile(const QString &path, const QVariantMap &properties = {})
    {
        return load({}, properties, QUrl::fromLocalFile(path));
    }

    // Shows the window and waits until it is exposed and active.
    bool show()
    {
        _window.show();
        if (!QTest::qWaitForWindowExposed(&_window))
            return false;
        _window.requestActivate();
        return QTest::qWaitForWindowActive(&_window);
    }

    // The object named `objectName` in the loaded item's tree (its pop-ups included) or elsewhere in
    // the window.
    template<typename T = QQuickItem>
    T *find(const QString &objectName) const
    {
        if (_item) {
            if (auto *self = qobject_cast<T *>(_item.get()); self && _item->objectName() == objectName)
                return self;
            if (T *found = _item->findChild<T *>(objectName))
                return found;
        }
        return _window.contentItem()->findChild<T *>(objectName);
    }

    QPoint centreOf(const QQuickItem *item) const
    {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }
    void click(const QQuickItem *item, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mouseClick(&_window, button, {}, centreOf(item));
    }

private:
    QQmlEngine _engine;
    QQuickWindow _window;
    std::unique_ptr<QQuickItem> _item;
};

// Animations advance only through step(); install it before the animations under test start.
class StepAnimationDriver : public QAnimationDriver {
public:
    // Moves every running animation `ms` forward in frames of 16 ms. Pending events are handled first
    // and between frames: new Qt Quick animations register with the timer by a queued call.
    void step(int ms)
    {
        QCoreApplication::processEvents();
        for (int done = 0; done < ms; done += 16) {
            _elapsed += std::min(16, ms - done);
            advance();
            QCoreApplication::processEvents();
        }
    }
    qint64 elapsed() const override { return _elapsed; }

private:
    qint64 _elapsed = 0;
};

// Every item below `root` (depth first), the window's overlay with its pop-ups included when `root`
// is the window's content item.
inline void forEachItem(QQuickItem *root, const std::function<void(QQuickItem *)> &fn)
{
    fn(root);
    for (QQuickItem *child : root->childItems())
        forEachItem(child, fn);
}

} // namespace velmo::test
