"""The private X server and what a window manager would do to the app's window."""

import os
import subprocess
import time

from Xlib import X, Xatom, display as xdisplay, error as xerror, protocol

from .processes import dies_with_us, read_line, stop_process


class Xvfb:
    """Xvfb on a display number it picks itself; -noreset keeps the keymap between clients."""

    def __init__(self, width=1280, height=800):
        self.size = (width, height)
        self.proc = None
        self.display = None

    def start(self):
        read_fd, write_fd = os.pipe()
        screen = "%dx%dx24" % self.size
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", screen, "-nolisten", "tcp",
                                      "-noreset"], pass_fds=(write_fd,), stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=dies_with_us)
        os.close(write_fd)
        with os.fdopen(read_fd, "rb") as pipe:
            line = read_line(pipe, 20.0)
        if not line or not line.strip().isdigit():
            self.stop()
            raise RuntimeError("Xvfb did not report its display")
        self.display = ":" + line.strip()
        return self

    def stop(self):
        stop_process(self.proc)
        self.proc = None


# Russian letters on fixed keycodes: Xvfb has none, and remapping on the fly loses letters.
def cyrillic_keymap():
    lines = []
    code = 210
    for cp in range(0x0430, 0x0450):
        lines.append("keycode %d = U%04X U%04X" % (code, cp, cp - 0x20))
        code += 1
    lines.append("keycode %d = U0451 U0401" % code)
    return "\n".join(lines) + "\n"


def load_cyrillic_keymap(display):
    subprocess.run(["xmodmap", "-"], input=cyrillic_keymap().encode(), env=dict(os.environ, DISPLAY=display),
                   check=True, timeout=20)


class Screen:
    """An X client looking at the app's window from outside."""

    def __init__(self, display):
        self.name = display
        self.d = xdisplay.Display(display)
        self.root = self.d.screen().root
        self._pid_atom = self.d.intern_atom("_NET_WM_PID")

    def close(self):
        self.d.close()

    def window_of(self, pid):
        """The top-level window of `pid` that has a WM_CLASS (Qt's helper windows have none)."""
        try:
            children = self.root.query_tree().children
        except xerror.XError:
            return None
        for w in children:
            try:
                prop = w.get_full_property(self._pid_atom, Xatom.CARDINAL)
                if prop and prop.value and int(prop.value[0]) == pid and w.get_wm_class():
                    return w
            except xerror.XError:
                continue
        return None

    def windows_of_class(self, name):
        """The top-level windows whose WM_CLASS instance is `name`."""
        found = []
        for w in self.root.query_tree().children:
            try:
                wm_class = w.get_wm_class()
            except xerror.XError:
                continue
            if wm_class and wm_class[0] == name:
                found.append(w)
        return found

    def wait_window(self, pid, timeout=20.0, alive=None):
        """The window once it is mapped, else None."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            w = self.window_of(pid)
            if w is not None:
                try:
                    if w.get_attributes().map_state == X.IsViewable:
                        return w
                except xerror.XError:
                    pass
            if alive is not None and not alive():
                return None
            time.sleep(0.05)
        return None

    def geometry(self, window):
        g = window.get_geometry()
        t = window.translate_coords(self.root, 0, 0)
        return (-t.x, -t.y, g.width, g.height)

    def resize(self, window, width, height):
        window.configure(width=width, height=height)
        self.d.sync()

    def request_close(self, window):
        """What a window manager sends when the user clicks the close button."""
        protocols = self.d.intern_atom("WM_PROTOCOLS")
        delete = self.d.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event, event_mask=X.NoEventMask)
        self.d.sync()

    def focus(self, window):
        window.set_input_focus(X.RevertToParent, X.CurrentTime)
        self.d.sync()

    def shot(self, path, window=None):
        """A PNG of the screen (or of one window) as the X server composed it."""
        target = "root" if window is None else hex(window.id)
        subprocess.run(["import", "-window", target, path], env=dict(os.environ, DISPLAY=self.name), check=True,
                       timeout=30, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return path
