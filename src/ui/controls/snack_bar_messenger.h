#pragma once

// The app-wide snack bar: one bar on screen at a time, above every page (SnackBarHost.qml draws it).
// Each new bar hides the one shown; timed bars hide by themselves (4 s unless told); persistent bars
// stay until hidden, replaced or their action is used. Ids let callers hide their own bar only.

#include "core/async/clock.h"

#include <QCoroTask>
#include <QHash>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QQmlComponent>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace velmo {

class ServiceContainer;

class SnackBarMessenger : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the app has one messenger; screens reach it through their view model")
    // The bar on screen: 0 when none.
    Q_PROPERTY(int currentId READ currentId NOTIFY currentChanged)
    Q_PROPERTY(QString text READ text NOTIFY currentChanged)
    Q_PROPERTY(QString actionText READ actionText NOTIFY currentChanged)
    // Custom content drawn in place of the text (the outbox countdown), with its properties.
    Q_PROPERTY(QQmlComponent *content READ content NOTIFY currentChanged)
    Q_PROPERTY(QVariantMap contentProperties READ contentProperties NOTIFY currentChanged)
    // Ctrl+Z takes back what the bar announces (see Bar::undo).
    Q_PROPERTY(bool canUndo READ canUndo NOTIFY currentChanged)
    // Space kept free under the bar: the larger of the one set here (the shell's bottom bar) and
    // every clearance a page asks for (its own bar of controls at the bottom).
    Q_PROPERTY(double bottomInset READ bottomInset WRITE setBottomInset NOTIFY bottomInsetChanged)

public:
    static constexpr qint64 kDefaultDurationMs = 4000;

    struct Bar {
        QString text;
        QPointer<QQmlComponent> content;
        QVariantMap contentProperties;
        QString actionText;
        std::function<void()> action;
        // What Ctrl+Z does while the bar shows: takes back what the bar announces (a removal, a
        // message on its way). None: the action when it reads "Отменить", else nothing.
        std::function<void()> undo;
        // None: persistent.
        std::optional<qint64> durationMs = kDefaultDurationMs;
        // When set, the bar hides once the owner is destroyed, and its action never runs after that.
        QPointer<QObject> owner;
        bool hasOwner = false;
    };

    explicit SnackBarMessenger(Clock &clock = Clock::system(), QObject *parent = nullptr);
    ~SnackBarMessenger() override;

    // Shows `bar` in place of the one on screen; gives its id (never 0).
    int show(Bar bar);
    // A plain timed text bar.
    int showText(const QString &text, qint64 durationMs = kDefaultDurationMs);
    void hideCurrent();
    // Hides bar `id` only while it is the one on screen.
    void hide(int id);
    bool isShown(int id) const { return id != 0 && id == _currentId; }

    int currentId() const { return _currentId; }
    QString text() const { return _current ? _current->text : QString(); }
    QString actionText() const { return _current ? _current->actionText : QString(); }
    QQmlComponent *content() const { return _current ? _current->content.data() : nullptr; }
    QVariantMap contentProperties() const { return _current ? _current->contentProperties : QVariantMap(); }
    bool canUndo() const;
    double bottomInset() const;
    void setBottomInset(double inset);
    // A page's controls at the window's bottom that the bar must not cover, `height` high (0: none),
    // until the owner changes it or goes (SnackBarClearance.qml).
    Q_INVOKABLE void keepClear(QObject *owner, double height);

    // The host's action button: hides the bar, then runs its action.
    Q_INVOKABLE void triggerAction();
    // Ctrl+Z: hides the bar, then runs its undo; nothing when it has none.
    Q_INVOKABLE void undo();
    // The host's close gesture or Esc.
    Q_INVOKABLE void dismiss() { hideCurrent(); }

Q_SIGNALS:
    void currentChanged();
    // Bar `id` left the screen (hidden, replaced, timed out or its action used).
    void hidden(int id);
    void bottomInsetChanged();

private:
    void clear();

    Clock &_clock;
    int _nextId = 1;
    int _currentId = 0;
    std::optional<Bar> _current;
    std::unique_ptr<Timer> _timer;
    QMetaObject::Connection _ownerWatch;
    double _bottomInset = 0;
    QHash<QObject *, double> _clearances;
};

// Registers the app's messenger, timed on the container's clock (app_clock.h).
void provideSnackBarMessenger(ServiceContainer &container);

// Starts work the user asked for (a save, a removal, a switch) as held work; a failure is logged and
// also shown, describeMailError's text in a snack bar, so that nothing fails without a word.
void startHeldReported(QCoro::Task<> work, const QLoggingCategory &category, QString what);

} // namespace velmo
