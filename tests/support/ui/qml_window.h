#pragma once

// A real QQuickWindow (offscreen in the tests) showing one QML snippet that imports Velmo, with a
// hand-stepped animation clock, for tests that drive elements with real mouse events.

#include <QAnimationDriver>
#include <QByteArray>
#include <QImage>

#include <QPoint>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <functional>

#include <memory>

namespace velmo::test {

// Animations advance only when a test steps this clock.
class StepDriver : public QAnimationDriver {
public:
    // Advances the clock by `ms` in frames of at most `frame` ms.
    void run(int ms, int frame = 16);
    // Time since the animation system last started the driver: it adds this to its own clock.
    qint64 elapsed() const override { return _elapsed - _startedAt; }

protected:
    void start() override;

private:
    qint64 _elapsed = 0;
    qint64 _startedAt = 0;
};

class QmlWindow {
public:
    QmlWindow();
    ~QmlWindow();

    // Creates `qml` (its root an Item) in a shown window of `size`; false with error() on failure.
    // `beforeShow` gets the window before it is shown (to watch its first frames).
    bool load(const QByteArray &qml, QSize size = {400, 480},
              const std::function<void(QQuickWindow *)> &beforeShow = {});
    QString error() const { return _error; }
    QQuickWindow *window() const { return _window.get(); }
    QQuickItem *root() const { return _root; }
    QQmlEngine &engine() { return _engine; }
    QQuickItem *find(const QString &objectName) const;
    // The light or the dark theme, without the cross-fade.
    void setDark(bool dark);
    QImage grab();

    // The centre of `item` in window coordinates.
    static QPoint centre(const QQuickItem *item);

private:
    QQmlEngine _engine;
    std::unique_ptr<QQuickWindow> _window;
    QQuickItem *_root = nullptr;
    QString _error;
};

} // namespace velmo::test
