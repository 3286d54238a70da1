"""Orca, the GNOME screen reader, listening to the world's desktop as a blind user's would: its
speech server is off (there is no audio device), and what it would say goes to its debug file as
"SPEECH OUTPUT: '…'" lines, which a flow reads back."""

import os
import re
import shutil
import subprocess
import tempfile
import time

from .driver import TIME_FACTOR
from .processes import dies_with_us, stop_process

_HERE = os.path.dirname(os.path.abspath(__file__))
_CUSTOMIZATIONS = os.path.join(_HERE, "orca", "orca-customizations.py")
_SPOKEN = re.compile(r" - SPEECH OUTPUT: '(.*)'(?:\{.*\})?\s*$")
# Orca's event queue as its debug file tells it: what it queued, took out, and dropped in a flood.
_QUEUED = " - EVENT MANAGER: Queueing "
_DEQUEUED = " - EVENT MANAGER: Dequeued "
_PRUNED = re.compile(r" - EVENT MANAGER: (\d+) events pruned")
# Orca says this once its scripts are loaded and it listens to the desktop.
_READY = "SPEECH OUTPUT:"


class ScreenReader:
    def __init__(self, world):
        self.world = world
        self.proc = None
        self.dir = None
        self.log_path = None

    def start(self, timeout=30.0):
        self.dir = tempfile.mkdtemp(prefix="orca-", dir=self.world.dir)
        prefs = os.path.join(self.dir, "prefs")
        os.makedirs(prefs)
        shutil.copy(_CUSTOMIZATIONS, os.path.join(prefs, "orca-customizations.py"))
        runtime = os.path.join(self.dir, "runtime")
        os.makedirs(runtime, mode=0o700)
        self.log_path = os.path.join(self.dir, "orca-debug.txt")
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.dir,
            "XDG_RUNTIME_DIR": runtime,
            "XDG_CONFIG_HOME": os.path.join(self.dir, "config"),
            "XDG_DATA_HOME": os.path.join(self.dir, "data"),
            "DISPLAY": self.world.xvfb.display,
            "DBUS_SESSION_BUS_ADDRESS": self.world.bus.info["address"],
            "LANGUAGE": "ru",
            "LANG": "C.UTF-8",
        }
        with open(os.path.join(self.dir, "orca.stderr"), "ab") as errors:
            self.proc = subprocess.Popen(["orca", "--user-prefs", prefs, "--debug-file", self.log_path, "--replace"],
                                         env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=errors,
                                         preexec_fn=dies_with_us)
        deadline = time.monotonic() + timeout * TIME_FACTOR
        while _READY not in self._read():
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("Orca did not start:\n%s" % self._read()[-3000:])
            time.sleep(0.1)
        return self

    def stop(self):
        stop_process(self.proc)
        self.proc = None

    def _read(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def spoken(self):
        """Everything Orca said so far, one utterance a line, in order."""
        out = []
        for line in self._read().splitlines():
            m = _SPOKEN.search(line)
            if m:
                out.append(m.group(1))
        return out

    def queue_size(self):
        """How many of the app's events Orca has queued and not yet taken up."""
        queued = dequeued = pruned = 0
        for line in self._read().splitlines():
            if _QUEUED in line:
                queued += 1
            elif _DEQUEUED in line:
                dequeued += 1
            else:
                m = _PRUNED.search(line)
                if m:
                    pruned += int(m.group(1))
        return queued - dequeued - pruned

    def wait_idle(self, timeout=30.0):
        """Until Orca has taken up every event it queued (twice in a row, 0.2 s apart). Orca drops
        an appearing notification when it is more than 50 events behind (its flood guard): a step
        that checks what it says waits for it first, as a listening user does."""
        deadline = time.monotonic() + timeout * TIME_FACTOR
        calm = 0
        while calm < 2:
            calm = calm + 1 if self.queue_size() <= 0 else 0
            if time.monotonic() >= deadline:
                raise AssertionError("Orca still has %d events queued" % self.queue_size())
            time.sleep(0.2)

    def mark(self):
        """A point to read from: spoken(since=mark) leaves out what was said before it."""
        return len(self.spoken())

    def since(self, mark):
        return self.spoken()[mark:]

    def wait_spoken(self, wanted, since=0, timeout=15.0):
        """The first utterance after `since` that holds `wanted` (a text or a compiled pattern);
        fails with what was said meanwhile."""
        deadline = time.monotonic() + timeout * TIME_FACTOR
        while True:
            for said in self.since(since):
                if (wanted.search(said) if isinstance(wanted, re.Pattern) else wanted in said):
                    return said
            if time.monotonic() >= deadline:
                raise AssertionError("Orca never said %r; it said:\n%s" % (
                    wanted.pattern if isinstance(wanted, re.Pattern) else wanted, "\n".join(self.since(since))))
            time.sleep(0.1)
