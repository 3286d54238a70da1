/*
 * Drives the app's Quick window through its accessibility tree. Elements are found by walking the
 * showing accessible children and matching name and role, then acted on with synthetic mouse,
 * wheel and key events sent to the window at the element's centre. Each action ends in settle,
 * which keeps requesting frames until some time has passed and two frames were swapped, so the
 * next lookup sees the result. find polls findAll until a timeout and reports the showing tree
 * when it gives up. screenSteps is the fixed list of named steps that runStep matches a row's step
 * text against.
 */
#include "screen_driver.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeySequence>
#include <QQuickWindow>
#include <QTest>
#include <QWheelEvent>

#include <atomic>
#include <memory>
#include <stdexcept>

namespace velmo::screens {

namespace {

bool showing(QAccessibleInterface *a)
{
    const QAccessible::State s = a->state();
    return !s.invisible && !s.offscreen;
}

// Depth-first, parents before children, so the list is in tree order. A child that is hidden or
// offscreen is skipped together with its whole subtree. The depth cap of 200 bounds the recursion
// on a very deep or looping tree.
void collect(QAccessibleInterface *a, QList<QAccessibleInterface *> &out, int depth = 0)
{
    if (!a || depth > 200)
        return;
    for (int i = 0; i < a->childCount(); ++i) {
        QAccessibleInterface *c = a->child(i);
        if (!c || !c->isValid() || !showing(c))
            continue;
        out.append(c);
        collect(c, out, depth + 1);
    }
}

// The name a screen reader announces. Without a platform accessibility bridge (offscreen, or no
// accessibility bus) Qt Quick's controls leave their accessible name empty and the bridge would
// read their text instead; so do we.
QString nameOf(QAccessibleInterface *a)
{
    const QString name = a->text(QAccessible::Name);
    if (!name.isEmpty() || !a->object())
        return name;
    const QVariant text = a->object()->property("text");
    return text.typeId() == QMetaType::QString ? text.toString() : QString();
}

QString roleName(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::Button:
        return QStringLiteral("button");
    case QAccessible::CheckBox:
        return QStringLiteral("check box");
    case QAccessible::RadioButton:
        return QStringLiteral("radio button");
    case QAccessible::EditableText:
        return QStringLiteral("text");
    case QAccessible::StaticText:
        return QStringLiteral("label");
    case QAccessible::ListItem:
        return QStringLiteral("list item");
    case QAccessible::List:
        return QStringLiteral("list");
    case QAccessible::PageTab:
        return QStringLiteral("page tab");
    case QAccessible::Heading:
        return QStringLiteral("heading");
    case QAccessible::Link:
        return QStringLiteral("link");
    case QAccessible::MenuItem:
        return QStringLiteral("menu item");
    case QAccessible::Pane:
        return QStringLiteral("pane");
    case QAccessible::Graphic:
        return QStringLiteral("image");
    default:
        // Roles without a word of their own print their number, for example "role 42", so an error
        // message still tells them apart.
        return QStringLiteral("role %1").arg(int(role));
    }
}

} // namespace

// Only a reference to the window is kept, so the window must outlive the driver.
ScreenDriver::ScreenDriver(QQuickWindow &window, std::function<void(const QString &, bool)> navigate)
    : _window(window), _navigate(std::move(navigate))
{
}

QList<QAccessibleInterface *> ScreenDriver::findAll(const QString &name, std::optional<QAccessible::Role> role)
{
    QList<QAccessibleInterface *> all;
    collect(QAccessible::queryAccessibleInterface(&_window), all);
    QList<QAccessibleInterface *> out;
    // A control whose name goes on with its count ("Входящие, 5 непрочитанных") is found by the
    // name alone where nothing has exactly that name.
    QList<QAccessibleInterface *> counted;
    // An empty name skips the name test, so any showing element of the role matches; with no role
    // either, every showing element does.
    for (QAccessibleInterface *a : all) {
        if (role && a->role() != *role)
            continue;
        if (!name.isEmpty() && nameOf(a) != name) {
            // Example: for "Inbox", an element named "Inbox, 5 unread" is kept aside, while one
            // named "Inboxes" matches neither way.
            if (nameOf(a).startsWith(name + QStringLiteral(", ")))
                counted.append(a);
            continue;
        }
        out.append(a);
    }
    // Exact matches win outright; prefix matches are returned only when there is no exact one.
    return out.isEmpty() ? counted : out;
}

QAccessibleInterface *ScreenDriver::find(const QString &name, std::optional<QAccessible::Role> role, int nth)
{
    // nth counts from zero: nth 1 waits until at least two matches show.
    QDeadlineTimer deadline(_timeoutMs);
    while (true) {
        const auto found = findAll(name, role);
        if (found.size() > nth)
            return found[nth];
        if (deadline.hasExpired()) {
            throw std::runtime_error(
                QStringLiteral("nothing showing named \"%1\"%2; the window shows:\n%3")
                    .arg(name, role ? QStringLiteral(" with role ") + roleName(*role) : QString(), tree())
                    .toStdString());
        }
        // qWait runs the event loop, so the window keeps loading and drawing between polls.
        QTest::qWait(50);
    }
}

QPoint ScreenDriver::centreOf(QAccessibleInterface *element)
{
    const QRect r = element->rect();
    if (r.isEmpty())
        throw std::runtime_error("the element has no area on screen");
    // The accessible rect is in screen coordinates; QTest expects window coordinates.
    return _window.mapFromGlobal(r.center());
}

void ScreenDriver::click(QAccessibleInterface *element, Qt::MouseButton button)
{
    QTest::mouseClick(&_window, button, {}, centreOf(element));
    settle();
}

void ScreenDriver::longPress(QAccessibleInterface *element)
{
    const QPoint p = centreOf(element);
    QTest::mousePress(&_window, Qt::LeftButton, {}, p);
    // The press is held for 900 ms, long enough for a press-and-hold handler to fire before
    // release.
    QTest::qWait(900);
    QTest::mouseRelease(&_window, Qt::LeftButton, {}, p);
    settle();
}

void ScreenDriver::hover(QAccessibleInterface *element)
{
    QTest::mouseMove(&_window, centreOf(element));
    settle(300);
}

void ScreenDriver::wheelTo(const QString &name)
{
    // The room a page's bar and the window's bottom bar may take.
    constexpr int kTop = 120;
    constexpr int kFoot = 96;
    // The wheel always turns over the window's middle, so whatever scrolls there is what moves.
    const QPoint middle(_window.width() / 2, _window.height() / 2);
    for (int i = 0; i < 40; ++i) {
        // Out of view it is not showing yet: further down, as pages open at their top.
        const QList<QAccessibleInterface *> found = findAll(name);
        bool down = true;
        if (!found.isEmpty()) {
            const QRect r = found.first()->rect();
            const QRect inWindow(_window.mapFromGlobal(r.topLeft()), r.size());
            // Example: at 780 high the element must lie between y 120 and y 684 in the window;
            // anything else takes another notch.
            if (inWindow.top() >= kTop && inWindow.bottom() <= _window.height() - kFoot)
                return;
            // A partly hidden element above the middle scrolls up, one below it scrolls down.
            down = inWindow.center().y() > middle.y();
        }
        // A vertical angle delta of -120 is one notch scrolling down, +120 one notch up.
        QWheelEvent wheel(middle, _window.mapToGlobal(middle), QPoint(), QPoint(0, down ? -120 : 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        // Later than the event before, as a real wheel's notches are: Flickable ignores one that is not.
        QTest::lastMouseTimestamp += 50;
        wheel.setTimestamp(ulong(QTest::lastMouseTimestamp));
        QGuiApplication::sendEvent(&_window, &wheel);
        settle(250);
    }
    throw std::runtime_error(QStringLiteral("the wheel never brought \"%1\" into view").arg(name).toStdString());
}

void ScreenDriver::press(QAccessibleInterface *element)
{
    QAccessibleActionInterface *actions = element->actionInterface();
    // Checked first so a control without the action fails with a message instead of silently doing
    // nothing.
    if (!actions || !actions->actionNames().contains(QAccessibleActionInterface::pressAction()))
        throw std::runtime_error("the element has no press action");
    actions->doAction(QAccessibleActionInterface::pressAction());
    settle();
}

void ScreenDriver::type(const QString &text)
{
    for (const QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, &_window, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    settle();
}

void ScreenDriver::key(const QString &sequence)
{
    const QKeySequence keys(sequence, QKeySequence::PortableText);
    // Only the first key is tested for being unknown; an empty or unparsable string fails here
    // before any key is sent.
    if (keys.isEmpty() || keys[0].key() == Qt::Key_unknown)
        throw std::runtime_error(QStringLiteral("\"%1\" is not a key sequence").arg(sequence).toStdString());
    // A sequence of several combinations separated by commas is clicked in order, one combination
    // each.
    for (int i = 0; i < keys.count(); ++i)
        QTest::keyClick(&_window, keys[i].key(), keys[i].keyboardModifiers());
    settle();
}

void ScreenDriver::settle(int ms)
{
    QDeadlineTimer deadline(ms);
    // A window that is not drawn (hidden, or nothing changed) still ends the wait.
    QDeadlineTimer limit(ms + 2000);
    // Shared, not on this frame: a swap signalled from the render thread arrives queued, maybe after
    // the disconnect.
    auto frames = std::make_shared<int>(0);
    auto connection = QObject::connect(&_window, &QQuickWindow::frameSwapped, &_window, [frames] { ++*frames; });
    // Example: settle(150) returns after at least 150 ms and two swapped frames, and at most 2150
    // ms after it started.
    while ((!deadline.hasExpired() || *frames < 2) && !limit.hasExpired()) {
        // update() asks for a frame each pass so the two-frame condition can be met even when
        // nothing on screen changes.
        _window.update();
        QTest::qWait(16);
    }
    QObject::disconnect(connection);
}

bool ScreenDriver::waitUntilStill(int quietMs, int limitMs)
{
    // No update() here: a requested frame would count as movement. The frames are counted on the
    // render thread; shared, as a late queued call may outlive this wait.
    auto lastFrame = std::make_shared<std::atomic<qint64>>(0);
    QElapsedTimer clock;
    clock.start();
    auto connection = QObject::connect(
        &_window, &QQuickWindow::frameSwapped, &_window, [lastFrame, clock] { lastFrame->store(clock.elapsed()); },
        Qt::DirectConnection);
    QDeadlineTimer limit(limitMs);
    // lastFrame starts at zero, so a window that draws nothing is quiet once quietMs has passed
    // since the wait began.
    const auto quiet = [&] { return clock.elapsed() - lastFrame->load() >= quietMs; };
    while (!quiet() && !limit.hasExpired())
        QTest::qWait(10);
    QObject::disconnect(connection);
    // Checked once more after the loop so a wait that ran out on the limit while still drawing
    // returns false.
    return quiet();
}

QString ScreenDriver::tree()
{
    QStringList lines;
    std::function<void(QAccessibleInterface *, int)> visit = [&](QAccessibleInterface *a, int depth) {
        for (int i = 0; i < a->childCount(); ++i) {
            QAccessibleInterface *c = a->child(i);
            if (!c || !c->isValid() || !showing(c))
                continue;
            // Two spaces per depth, so the output shows nesting, for example "  button 'Send'".
            lines.append(
                QStringLiteral("%1%2 '%3'").arg(QString(depth * 2, QLatin1Char(' ')), roleName(c->role()), nameOf(c)));
            visit(c, depth + 1);
        }
    };
    visit(QAccessible::queryAccessibleInterface(&_window), 0);
    return lines.join(QLatin1Char('\n'));
}

const QList<ScreenStep> &screenSteps()
{
    // Built once on first call and shared by all later calls; runStep tries the entries in this
    // order.
    static const QList<ScreenStep> steps{
        {QStringLiteral("fresh profile"), false, QStringLiteral("shoot before any mailbox is added"),
         [](ScreenDriver &, const QString &) {}},
        // Before "wait", which would take "for …" as its argument.
        {QStringLiteral("wait for"), true,
         QStringLiteral("wait for <accessible name>: until it shows (a download, a page opening)"),
         [](ScreenDriver &d, const QString &name) {
             d.find(name);
             d.settle();
         }},
        {QStringLiteral("wait"), true, QStringLiteral("wait <ms>: let time pass (timers, animations)"),
         [](ScreenDriver &d, const QString &ms) {
             bool ok = false;
             const int value = ms.toInt(&ok);
             // Example: "wait 500" passes, while "wait abc", "wait -1" and "wait 70000" throw.
             if (!ok || value < 0 || value > 60000)
                 throw std::runtime_error("wait takes milliseconds (0 to 60000)");
             d.settle(value);
         }},
        {QStringLiteral("click"), true, QStringLiteral("click <accessible name>: a left click at its centre"),
         [](ScreenDriver &d, const QString &name) { d.click(d.find(name)); }},
        {QStringLiteral("right click"), true, QStringLiteral("right click <accessible name>"),
         [](ScreenDriver &d, const QString &name) { d.click(d.find(name), Qt::RightButton); }},
        {QStringLiteral("long press"), true, QStringLiteral("long press <accessible name>"),
         [](ScreenDriver &d, const QString &name) { d.longPress(d.find(name)); }},
        {QStringLiteral("hover"), true, QStringLiteral("hover <accessible name>: the mouse rests on it"),
         [](ScreenDriver &d, const QString &name) { d.hover(d.find(name)); }},
        {QStringLiteral("scroll to"), true,
         QStringLiteral("scroll to <accessible name>: the mouse wheel until it shows whole"),
         [](ScreenDriver &d, const QString &name) { d.wheelTo(name); }},
        {QStringLiteral("press"), true, QStringLiteral("press <accessible name>: its accessible press action"),
         [](ScreenDriver &d, const QString &name) { d.press(d.find(name)); }},
        {QStringLiteral("focus"), true, QStringLiteral("focus <accessible name>: a click into a field"),
         [](ScreenDriver &d, const QString &name) { d.click(d.find(name, QAccessible::EditableText)); }},
        {QStringLiteral("type"), true, QStringLiteral("type <text>: into the focused field"),
         [](ScreenDriver &d, const QString &text) { d.type(text); }},
        {QStringLiteral("key"), true, QStringLiteral("key <sequence>: Esc, Return, Alt+Left, Ctrl+A"),
         [](ScreenDriver &d, const QString &keys) { d.key(keys); }},
        {QStringLiteral("push"), true, QStringLiteral("push <location>: a page over the current one"),
         [](ScreenDriver &d, const QString &location) {
             d.navigate(location, true);
             d.settle(300);
         }},
        {QStringLiteral("open first message"), false, QStringLiteral("click the first row of the message list"),
         [](ScreenDriver &d, const QString &) { d.click(d.find({}, QAccessible::ListItem)); }},
        {QStringLiteral("select two rows"), false, QStringLiteral("long-press the first two rows of the list"),
         [](ScreenDriver &d, const QString &) {
             d.longPress(d.find({}, QAccessible::ListItem, 0));
             // Looked up again after the first long press, as that press may have changed what the
             // list shows.
             d.longPress(d.find({}, QAccessible::ListItem, 1));
         }},
    };
    return steps;
}

void runStep(ScreenDriver &driver, const QString &step)
{
    // The first entry that fits wins. Example: "wait 500" does not start with "wait for ", so it
    // reaches "wait" and runs with "500"; "wait for Inbox" stops at "wait for" with "Inbox".
    for (const ScreenStep &s : screenSteps()) {
        if (!s.takesArgument && step == s.name) {
            s.run(driver, {});
            return;
        }
        // The space after the name is required, so "clicking X" does not match "click".
        if (s.takesArgument && step.startsWith(s.name + QLatin1Char(' '))) {
            s.run(driver, step.mid(s.name.size() + 1).trimmed());
            return;
        }
    }
    throw std::runtime_error(QStringLiteral("unknown set-up step \"%1\"").arg(step).toStdString());
}

} // namespace velmo::screens
