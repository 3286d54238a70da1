"""Driving the app as a user does, over AT-SPI: find what the screen shows by role and accessible
name, then click it with the mouse, press it, type into it or press keys.

    ui.find("Настройки")                       # any role, exact name, showing, waits up to 15 s
    ui.find("Настройки", role="push button")   # role names as AT-SPI spells them
    ui.find(re.compile("^Входящие"), role="label")
    ui.click("Настройки")                      # a real mouse click at the element's centre
    ui.press("Отменить")                       # its AT-SPI action, as a screen reader does
    ui.find("Кому", role="text").type("анна@example.ru")
    ui.key("Escape"); ui.key("alt+Left"); ui.back_button()
    ui.wait_gone("Отправляем…")
    ui.texts()                                 # every showing name and description
"""

import os
import re
import subprocess
import time

import pyatspi

# Generous: a wait ends as soon as its condition holds, and a loaded two-core machine is slow.
DEFAULT_TIMEOUT = 15.0
# Every wait is this many times longer (the sanitizer build runs the app about three times slower).
TIME_FACTOR = float(os.environ.get("VELMO_E2E_TIME_FACTOR", "1"))


def _matches(value, wanted):
    if wanted is None:
        return True
    if isinstance(wanted, re.Pattern):
        return value is not None and wanted.search(value) is not None
    if callable(wanted):
        return bool(wanted(value))
    return value == wanted


def _describe(wanted):
    return wanted.pattern if isinstance(wanted, re.Pattern) else repr(wanted)


class Element:
    """One accessible object of the app."""

    def __init__(self, ui, acc):
        self.ui = ui
        self.acc = acc

    def __repr__(self):
        return "<%s %r>" % (self.role, self.name)

    @property
    def name(self):
        return self.acc.name

    @property
    def role(self):
        return self.acc.getRoleName()

    @property
    def description(self):
        return self.acc.description

    @property
    def text(self):
        """The text a user reads: the Text interface's content, else the description, else the name."""
        try:
            t = self.acc.queryText()
            content = t.getText(0, t.characterCount)
            if content:
                return content
        except NotImplementedError:
            pass
        return self.acc.description or self.acc.name

    def state(self, state):
        return self.acc.getState().contains(state)

    @property
    def showing(self):
        return self.state(pyatspi.STATE_SHOWING)

    @property
    def focused(self):
        return self.state(pyatspi.STATE_FOCUSED)

    @property
    def checked(self):
        return self.state(pyatspi.STATE_CHECKED) or self.state(pyatspi.STATE_SELECTED)

    @property
    def enabled(self):
        return self.state(pyatspi.STATE_ENABLED)

    @property
    def extents(self):
        """(x, y, width, height) on the screen."""
        e = self.acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return (e.x, e.y, e.width, e.height)

    @property
    def centre(self):
        x, y, w, h = self.extents
        return (x + w // 2, y + h // 2)

    @property
    def children(self):
        return [Element(self.ui, c) for c in self.acc if c is not None]

    @property
    def parent(self):
        p = self.acc.parent
        return Element(self.ui, p) if p is not None else None

    def find(self, name=None, **kw):
        return self.ui.find(name, within=self, **kw)

    def find_all(self, name=None, **kw):
        return self.ui.find_all(name, within=self, **kw)

    def click(self, button=1):
        """A real mouse click at the element's centre."""
        x, y = self.centre
        self.ui.mouse_click(x, y, button)
        return self

    def hover(self):
        x, y = self.centre
        self.ui.move_pointer(x, y)
        return self

    def press(self):
        """The element's own action (AT-SPI "Press"), as a screen reader triggers it."""
        action = self.acc.queryAction()
        names = [action.getName(i).lower() for i in range(action.nActions)]
        for wanted in ("press", "click", "activate", "toggle"):
            if wanted in names:
                try:
                    action.doAction(names.index(wanted))
                except Exception as e:  # GLib.GError
                    # The app answers once the action's work is done (a page built under the
                    # sanitizers on a busy machine can outlast the bus's reply time-out); the
                    # action was delivered, and what the caller waits for next has its own wait.
                    if "Did not receive a reply" not in str(e):
                        raise
                return self
        raise AssertionError("%r has no press action (it has %s)" % (self, names))

    def focus(self):
        self.acc.queryComponent().grabFocus()
        return self

    def type(self, text):
        """Focus, then type `text` key by key."""
        self.focus()
        time.sleep(0.05)
        self.ui.type(text)
        return self


class Ui:
    def __init__(self, pid, screen=None, window=None, timeout=20.0):
        self.pid = pid
        self.screen = screen
        self.window = window
        self._app = None
        self._app_timeout = timeout

    # --- the application

    def application(self):
        if self._app is not None:
            try:
                if self._app.get_process_id() == self.pid:
                    return self._app
            except Exception:  # noqa: BLE001 - gone or replaced
                pass
            self._app = None
        deadline = time.monotonic() + self._app_timeout * TIME_FACTOR
        while time.monotonic() < deadline:
            desktop = pyatspi.Registry.getDesktop(0)
            for i in range(desktop.childCount):
                a = desktop.getChildAtIndex(i)
                try:
                    if a is not None and a.get_process_id() == self.pid:
                        self._app = a
                        return a
                except Exception:  # noqa: BLE001
                    continue
            time.sleep(0.1)
        raise AssertionError("the app (pid %d) never appeared on the accessibility bus" % self.pid)

    # --- finding

    def _walk(self, root, showing):
        """root's descendants in tree order (depth first, each node before its children, siblings
        in index order), as a screen reader reads them."""
        stack = [root]
        while stack:
            acc = stack.pop()
            if acc is not root:
                yield acc
            try:
                children = [acc.getChildAtIndex(i) for i in range(acc.childCount)]
            except Exception:  # noqa: BLE001 - the item went away meanwhile
                continue
            kept = []
            for c in children:
                if c is None:
                    continue
                if showing:
                    try:
                        if not c.getState().contains(pyatspi.STATE_SHOWING):
                            continue
                    except Exception:  # noqa: BLE001
                        continue
                kept.append(c)
            stack.extend(reversed(kept))

    def _search(self, name, role, description, within, showing):
        root = within.acc if within is not None else self.application()
        roles = None
        if role is not None:
            roles = {r.lower() for r in ([role] if isinstance(role, str) else role)}
        found = []
        for acc in self._walk(root, showing):
            try:
                if roles is not None and acc.getRoleName().lower() not in roles:
                    continue
                if not _matches(acc.name, name):
                    continue
                if description is not None and not _matches(acc.description, description):
                    continue
            except Exception:  # noqa: BLE001
                continue
            found.append(Element(self, acc))
        return found

    def find_all(self, name=None, role=None, *, description=None, within=None, showing=True):
        """Every matching element now, in tree order (no waiting)."""
        return self._search(name, role, description, within, showing)

    def find(self, name=None, role=None, *, description=None, within=None, showing=True, nth=0,
             timeout=DEFAULT_TIMEOUT):
        """The nth matching element, waiting up to `timeout` seconds for it."""
        deadline = time.monotonic() + timeout * TIME_FACTOR
        while True:
            found = self._search(name, role, description, within, showing)
            if len(found) > nth:
                return found[nth]
            if time.monotonic() >= deadline:
                raise AssertionError("nothing showing with name %s%s%s after %.1f s; the window shows:\n%s" % (
                    _describe(name), " and role %r" % (role,) if role else "",
                    " and description %s" % _describe(description) if description is not None else "",
                    timeout, self.tree()))
            time.sleep(0.1)

    def exists(self, name=None, role=None, **kw):
        return bool(self.find_all(name, role, **kw))

    def wait_gone(self, name=None, role=None, *, timeout=DEFAULT_TIMEOUT, **kw):
        deadline = time.monotonic() + timeout * TIME_FACTOR
        while self.find_all(name, role, **kw):
            if time.monotonic() >= deadline:
                raise AssertionError("%s is still showing after %.1f s" % (_describe(name), timeout))
            time.sleep(0.1)

    def wait_until(self, predicate, timeout=DEFAULT_TIMEOUT, what="the condition"):
        deadline = time.monotonic() + timeout * TIME_FACTOR
        while True:
            value = predicate()
            if value:
                return value
            if time.monotonic() >= deadline:
                raise AssertionError("%s did not hold within %.1f s; the window shows:\n%s" % (what, timeout,
                                                                                              self.tree()))
            time.sleep(0.1)

    def focused(self):
        """The element with the keyboard focus: the deepest focused one (Qt marks the focus scopes
        around it focused too), or None."""
        found = None
        for acc in self._walk(self.application(), True):
            try:
                if acc.getState().contains(pyatspi.STATE_FOCUSED):
                    found = acc
            except Exception:  # noqa: BLE001
                continue
        return Element(self, found) if found is not None else None

    def wait_focus(self, name=None, role=None, timeout=DEFAULT_TIMEOUT, what=None):
        """Waits until the focused element has that name and role; gives it."""
        roles = None if role is None else {r.lower() for r in ([role] if isinstance(role, str) else role)}

        def ok():
            f = self.focused()
            if f is None:
                return None
            if roles is not None and f.role.lower() not in roles:
                return None
            if name is not None and not _matches(f.name, name):
                return None
            return f

        return self.wait_until(ok, timeout=timeout, what=what or "the focus on %s%s (it is on %r)" % (
            _describe(name), " (%s)" % (role,) if role else "", self.focused()))

    def texts(self):
        """Every non-empty name and description that is showing."""
        out = []
        for acc in self._walk(self.application(), True):
            for t in (acc.name, acc.description):
                if t:
                    out.append(t)
        return out

    def tree(self, within=None, showing=True):
        """The showing tree as indented "role 'name' [description]" lines."""
        lines = []

        def visit(acc, depth):
            try:
                line = "%s%s %r" % ("  " * depth, acc.getRoleName(), acc.name)
                if acc.description:
                    line += " [%s]" % acc.description
                lines.append(line)
                for i in range(acc.childCount):
                    c = acc.getChildAtIndex(i)
                    if c is None:
                        continue
                    if showing and not c.getState().contains(pyatspi.STATE_SHOWING):
                        continue
                    visit(c, depth + 1)
            except Exception:  # noqa: BLE001
                pass

        try:
            visit(within.acc if within else self.application(), 0)
        except AssertionError as e:
            return str(e)
        return "\n".join(lines)

    # --- acting

    def click(self, name=None, role=None, **kw):
        return self.find(name, role, **kw).click()

    def press(self, name=None, role=None, **kw):
        return self.find(name, role, **kw).press()

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], check=True, timeout=20)

    def pointer(self):
        """Where the pointer stands now, (x, y) on the screen."""
        out = subprocess.run(["xdotool", "getmouselocation", "--shell"], check=True, timeout=20,
                             capture_output=True, text=True).stdout
        values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
        return int(values["X"]), int(values["Y"])

    def move_pointer(self, x, y):
        """Moves the pointer to (x, y) and waits until it is there. `mousemove --sync` waits for a
        motion event, and none comes when the pointer already stands there (it then stalls ~15 s)."""
        if self.pointer() != (x, y):
            self.xdotool("mousemove", "--sync", str(x), str(y))

    def mouse_click(self, x, y, button=1):
        self.move_pointer(x, y)
        self.xdotool("click", str(button))

    def back_button(self):
        """The mouse's back button (X button 8) over the window."""
        if self.screen is not None and self.window is not None:
            x, y, w, h = self.screen.geometry(self.window)
            self.move_pointer(x + w // 2, y + h // 2)
        self.xdotool("click", "8")

    def key(self, combo):
        """A key or chord as xdotool names it: "Return", "Escape", "alt+Left", "ctrl+a"."""
        self.xdotool("key", "--clearmodifiers", combo)

    def type(self, text):
        """Types into whatever has the keyboard focus, one key event a character (Cyrillic too)."""
        for ch in text:
            if ch == "\n":
                self.key("Return")
                continue
            cp = ord(ch)
            keysym = cp if cp < 0x100 else 0x01000000 + cp
            pyatspi.Registry.generateKeyboardEvent(keysym, None, pyatspi.KEY_SYM)
            time.sleep(0.01)
