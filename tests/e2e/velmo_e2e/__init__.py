"""End-to-end flows: the real velmo under Xvfb, driven over AT-SPI. See tests/e2e/README.md."""

import os
import sys
import time
import unittest

from . import paths
from .app import App, Profile, in_test_system
from .driver import Element, Ui
from .screen_reader import ScreenReader
from .world import World

__all__ = ["App", "Element", "Flow", "Profile", "ScreenReader", "Ui", "World", "in_test_system", "main", "paths"]


class Flow(unittest.TestCase):
    """One flow a test method. The world (X server, buses, Dovecot, SMTP) is shared by the flows of
    a file; each flow gets a fresh profile. On a failure the screen, the accessible tree and the
    app's log go to <build>/test-artifacts/e2e/."""

    world_options = {}
    world = None
    # Orca listens to the world's desktop (`self.reader`, a ScreenReader).
    screen_reader = False
    reader = None

    @classmethod
    def setUpClass(cls):
        started = time.monotonic()
        cls.world = World(**cls.world_options).start()
        if cls.screen_reader:
            try:
                cls.reader = ScreenReader(cls.world).start()
            except BaseException:
                cls.world.stop()
                raise
        sys.stderr.write("world ready in %.1f s\n" % (time.monotonic() - started))

    @classmethod
    def tearDownClass(cls):
        if cls.reader:
            cls.reader.stop()
            cls.reader = None
        if cls.world:
            cls.world.stop()
            cls.world = None

    def setUp(self):
        self._started = time.monotonic()
        self.apps = []
        self.profile = Profile(self.world, self.id().rsplit(".", 1)[-1])

    def new_profile(self, name="other"):
        return Profile(self.world, name)

    def launch(self, profile=None, args=(), program=None):
        """Starts velmo on the profile (the flow's own by default) and waits for its window."""
        app = App(self.world, profile or self.profile, args, program)
        self.apps.append(app)
        started = time.monotonic()
        app.start()
        sys.stderr.write("window shown in %.2f s\n" % (time.monotonic() - started))
        return app

    def _failed(self):
        outcome = getattr(self, "_outcome", None)
        result = getattr(outcome, "result", None)
        if result is None:
            return False
        return any(test is self for test, _ in list(result.failures) + list(result.errors))

    def tearDown(self):
        if self._failed():
            self._keep_artifacts()
        for app in self.apps:
            app.stop()
        sys.stderr.write("(%.1f s) " % (time.monotonic() - self._started))

    def _keep_artifacts(self):
        base = os.path.join(paths.artifacts(), self.id().replace("__main__.", ""))
        for i, app in enumerate(self.apps):
            suffix = "" if i == 0 else "-%d" % i
            try:
                if app.running():
                    app.shot(base + suffix + ".png")
                    with open(base + suffix + ".tree.txt", "w", encoding="utf-8") as f:
                        f.write(app.ui.tree() if app.ui else "")
            except Exception as e:  # noqa: BLE001
                sys.stderr.write("no screenshot: %s\n" % e)
            log = app.log()
            with open(base + suffix + ".log", "w", encoding="utf-8") as f:
                f.write(log)
            sys.stderr.write("---- velmo's output%s ----\n%s\n" % (suffix, log[-4000:]))
        if self.reader:
            with open(base + ".spoken.txt", "w", encoding="utf-8") as f:
                f.write("\n".join(self.reader.spoken()))
        sys.stderr.write("artifacts: %s*\n" % base)


def main():
    unittest.main(module="__main__", verbosity=2)
